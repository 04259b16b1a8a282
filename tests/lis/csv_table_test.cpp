// The CSV table: the protocol's rows, cells that no spreadsheet runs as formulas, RFC 4180
// quoting, UTF-8 with a byte-order mark, and a file written whole or not at all.
#include "lis_support.h"

#include "core/analysis/calling.h"
#include "core/catalogue.h"
#include "core/program_info.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace tamvero::testing {
namespace {

const QStringList kHeader = {
    QStringLiteral("Образец"),
    QStringLiteral("Мишень"),
    QStringLiteral("Результат"),
    QStringLiteral("Расшифровка"),
    QStringLiteral("Дата исследования"),
    QStringLiteral("Оператор"),
    QStringLiteral("Файл экспорта"),
    QStringLiteral("SHA-256 файла экспорта"),
    QStringLiteral("Версия программы"),
    QStringLiteral("Причина"),
    QStringLiteral("Замечания к данным файла"),
    QStringLiteral("Серия набора"),
    QStringLiteral("Голова цепочки истории"),
};

// The legend's texts, written out here.
QString legend(const QString& mark) {
    if (mark == QStringLiteral("M")) {
        return QStringLiteral("В образце выявлена мутация. Для ее идентификации необходимо провести "
                              "секвенирование по методу Сэнгера.");
    }
    if (mark == QStringLiteral("P")) {
        return QStringLiteral("В образце последовательность ДНК соответствует референсному геному человека.");
    }
    if (mark == QStringLiteral("\u041D/\u041E")) {
        return QStringLiteral("Образец проанализировать нельзя.");
    }
    return QStringLiteral("?");
}

// What a spreadsheet shows for a cell the program wrote for `text`.
QString neutralised(const QString& text) {
    static const QString formula_starts = QStringLiteral("=+-@\t\r'");
    return !text.isEmpty() && formula_starts.contains(text[0]) ? u'\'' + text : text;
}

// The rows the protocol prints, one per sample and analysed target, as the CSV must hold them in
// its first nine columns (the reason and the notices after them are checked on their own).
std::vector<QStringList> protocol_rows(const Loaded& l, const QString& operator_name,
                                       const QString& iso_date) {
    const QStringList targets = l.outcome.result_targets;
    std::vector<QStringList> rows;
    for (const ResultRow& row : l.outcome.result_rows) {
        for (qsizetype i = 0; i < targets.size(); ++i) {
            if (row.marks[i] == QStringLiteral("\u2014")) {
                continue;
            }
            rows.push_back({neutralised(row.name), targets_names_for_report(targets[i]), row.marks[i],
                            legend(row.marks[i]), iso_date, neutralised(operator_name),
                            l.outcome.source.file_name, *l.outcome.source.sha256,
                            QStringLiteral("%1 (%2)").arg(program_version(), program_revision())});
        }
    }
    return rows;
}

TEST(LisCsv, RowsAreTheProtocolsRowsInItsOrder) {
    struct Case {
        QString file;
        QString operator_name;
        QString date;
        QString iso_date;
    };
    const Case cases[] = {
        {kExample, QStringLiteral("Иванова А.А."), QStringLiteral("2024-5-14"), QStringLiteral("2024-05-14")},
        {kHostileNames, QStringLiteral("-Петров; \"П.\"\r\nП."), QStringLiteral("2024-05- 4"),
         QStringLiteral("2024-05-04")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const auto l = load_file(c.file);
        ASSERT_EQ(l->outcome.LAST_ERROR, SUCCESS) << l->outcome.samples_pane.toStdString();
        QString error;
        const std::optional<QByteArray> bytes =
            lis_csv(l->outcome, export_of(*l, c.operator_name, c.date), &error);
        ASSERT_TRUE(bytes) << error.toStdString();
        EXPECT_TRUE(bytes->startsWith("\xEF\xBB\xBF")) << "UTF-8 byte-order mark";
        const CsvRead read = read_csv(*bytes);
        EXPECT_TRUE(read.ok);
        ASSERT_FALSE(read.rows.empty());
        EXPECT_EQ(read.rows[0], kHeader);
        const std::vector<QStringList> expected = protocol_rows(*l, c.operator_name, c.iso_date);
        std::vector<QStringList> got;
        for (auto row = read.rows.begin() + 1; row != read.rows.end(); ++row) {
            ASSERT_EQ(row->size(), kHeader.size());
            got.push_back(row->first(9));
        }
        EXPECT_EQ(got, expected);
        EXPECT_GT(expected.size(), 10u);
    }
}

TEST(LisCsv, TheExampleHoldsEveryMarkOnceAndNoRowForUntestedTargets) {
    const auto l = load_file(kExample);
    const CsvRead read = read_csv(*lis_csv(l->outcome, export_of(*l)));
    std::map<QString, QString> mark_of;
    for (size_t i = 1; i < read.rows.size(); ++i) {
        const QStringList& r = read.rows[i];
        ASSERT_EQ(r.size(), kHeader.size());
        EXPECT_NE(r[2], QStringLiteral("\u2014"));
        EXPECT_TRUE(mark_of.emplace(r[0] + u'|' + r[1], r[2]).second)
            << "twice: " << r.join(u';').toStdString();
    }
    // As the example's README tells: mutations, a disagreement and a sample not analysed.
    EXPECT_EQ(mark_of[QStringLiteral("ОБР-01|EGFR ex19 delX")], QStringLiteral("M"));
    EXPECT_EQ(mark_of[QStringLiteral("ОБР-02|EGFR ex21 L858R")], QStringLiteral("M"));
    EXPECT_EQ(mark_of[QStringLiteral("ОБР-06|EGFR ex19 delX")], QStringLiteral("\u041D/\u041E"));
    for (const auto& [pair, mark] : mark_of) {
        if (pair.startsWith(QStringLiteral("ОБР-12|"))) {
            EXPECT_EQ(mark, QStringLiteral("\u041D/\u041E")) << pair.toStdString();
        }
    }
}

// The two last columns (fixtures cut from the example): why a pair is "Н/О" (the failed control
// of a target that failed the run's controls, so that the LIS can tell "repeat the run" from
// "re-test the sample", or the rule behind the sample's own "Н/О"; nothing for "M" and "P"), and
// the file's data notices, numbered, on every row. A clean file leaves the notices empty.
TEST(LisCsv, ReasonAndDataNoticesColumns) {
    const QString notices = QStringLiteral(TAMVERO_TEST_DATA "/notices/");
    const QString failed_l858r =
        QStringLiteral("Мишень не прошла контроль качества ПЦР (контроль NTC: Cq NTC не больше 45 (33,10)): "
                       "результата по ней нет, постановку нужно повторить.");
    const QString o_too_late_12 =
        QStringLiteral("Среднее Cq O образца (34,22) выше 33,5: образец не анализируется.");
    const QString o_too_late_s3 =
        QStringLiteral("Среднее Cq O образца (34,10) выше 33,5: образец не анализируется.");
    const QString no_ipc =
        QStringLiteral("Лунки образца по этой мишени не прошли контроль IPC (Cq VIC должен "
                       "быть больше 0 и не больше 30; Cq VIC: нет Cq).");
    struct Case {
        QString file;
        QString notices;                    // the last cell of every row
        std::map<QString, QString> reasons; // "sample|target" -> reason; every other pair: empty
        // "sample|target" (or "sample|*" for each of its rows) -> what leads the notices' cell there
        std::map<QString, QString> concerns = {};
    };
    const std::vector<Case> cases = {
        {kExample,
         {},
         {{"ОБР-05|EGFR ex21 L858R", no_ipc},
          {"ОБР-06|EGFR ex19 delX",
           "Повторы расходятся: ΔCq одного не выше ΔCq PKO (6,32), другого выше (ΔCq: 5,79; 6,74)."},
          {"ОБР-12|EGFR ex20 ins", o_too_late_12},
          {"ОБР-12|EGFR ex21 L858R", o_too_late_12}}},
        {notices + "ntc_on_l858r.txt",
         {},
         {{"ОБР-01|EGFR ex21 L858R", failed_l858r}, {"ОБР-02|EGFR ex21 L858R", failed_l858r}}},
        {notices + "cut_in_row.txt",
         "1) (может изменить результаты) Последняя строка файла (строка 79) оборвана: в ней нет конца строки "
         "и меньше ячеек, чем в строке заголовка, поэтому она не прочитана. Файл мог быть обрезан: строки "
         "после неё, если они были, программе неизвестны, и образцы из них в результаты не вошли. Лунка этой "
         "строки: C5 (образец «ОБР-02», мишень EGFR ex21 L858R). Образец «ОБР-02» остался без лунки этой "
         "строки.",
         {},
         {{"ОБР-02|EGFR ex21 L858R", "Этот результат может изменить замечание к данным файла 1."}}},
        {notices + "repeated_wells.txt",
         "1) Лунки заданы в файле более одного раза: B9 (FAM, строка 83), B9 (VIC, строка 84), B10 (FAM, "
         "строка 85), B10 (VIC, строка 86). Для каждой использована последняя строка, прежние отброшены. С "
         "прежними строками ни один результат и ни одна отметка контроля качества не меняются. 2) (может "
         "изменить результаты) Строки одной лунки называют разные образцы: B9: «ОБР-01» в первой строке, "
         "«ОБР-13» в строке 83 (FAM), B9: «ОБР-01» в первой строке, «ОБР-13» в строке 84 (VIC), B10: "
         "«ОБР-01» "
         "в первой строке, «ОБР-13» в строке 85 (FAM), B10: «ОБР-01» в первой строке, «ОБР-13» в строке 86 "
         "(VIC). Каждая лунка отнесена к образцу её первой строки; проверьте, к какому образцу она "
         "относится.",
         {},
         {{"ОБР-01|*", "Этот результат может изменить замечание к данным файла 2."}}},
        {notices + "broken_row.txt",
         "1) (может изменить результаты) Строки среди данных, в которых другое число ячеек, чем в строке "
         "заголовка, пропущены: 69, 70. Если это были строки лунок, результаты по ним отсутствуют или "
         "неполны. "
         "2) Результат опирается на меньшее число лунок, чем у других образцов: ОБР-01, EGFR ex21 L858R — "
         "«P»: лунок 1 из 2 (B11). Результат остаётся в силе: по правилу набора достаточно одного повтора.",
         {}},
        // Each rule of a sample's own "Н/О".
        {QStringLiteral(TAMVERO_TEST_DATA "/app/marks.txt"),
         "1) Результат опирается на меньшее число лунок, чем у других образцов: S5, EGFR ex19 delX — «M»: "
         "лунок 1 из 2 (C4); S2, EGFR ex21 L858R — «Н/О»: лунок 1 из 2 (B7); S4, EGFR ex21 L858R — «P»: "
         "лунок 1 из 2 (C2). Результат остаётся в силе: по правилу набора достаточно одного повтора.",
         {{"S2|EGFR ex19 delX",
           "Повторы расходятся: ΔCq одного не выше ΔCq PKO (5,95), другого выше (ΔCq: 2,00; 8,00)."},
          {"S2|EGFR ex21 L858R", "ΔCq повтора ниже −1 (ΔCq: -1,50)."},
          {"S3|EGFR ex19 delX", o_too_late_s3},
          {"S3|EGFR ex21 L858R", o_too_late_s3},
          {"S4|EGFR ex19 delX", no_ipc}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const auto l = load_file(c.file);
        ASSERT_EQ(l->outcome.LAST_ERROR, SUCCESS);
        const CsvRead read = read_csv(*lis_csv(l->outcome, export_of(*l)));
        ASSERT_TRUE(read.ok);
        ASSERT_GT(read.rows.size(), 1u);
        std::map<QString, QString> reasons;
        for (size_t i = 1; i < read.rows.size(); ++i) {
            const QStringList& r = read.rows[i];
            ASSERT_EQ(r.size(), kHeader.size());
            auto concern = c.concerns.find(r[0] + u'|' + r[1]);
            if (concern == c.concerns.end()) {
                concern = c.concerns.find(r[0] + QStringLiteral("|*"));
            }
            EXPECT_EQ(r[10], concern == c.concerns.end() ? c.notices : concern->second + u' ' + c.notices)
                << r[0].toStdString();
            if (!r[9].isEmpty()) {
                EXPECT_EQ(r[2], QStringLiteral("\u041D/\u041E")) << r[9].toStdString();
                reasons[r[0] + u'|' + r[1]] = r[9];
            }
        }
        EXPECT_EQ(reasons, c.reasons);
    }
}

// The last column: the history's chain when the export was written, with the whole hash; or why
// there is none.
TEST(LisCsv, TheLastColumnIsTheChainHeadOrWhyThereIsNone) {
    const auto l = load_file(kExample);
    const QString hash = QStringLiteral("0123456789abcdef") + QString(48, u'e');
    const struct {
        ChainAnchor anchor;
        QString cell;
    } cases[] = {
        {{ChainAnchor::State::Head, {12, hash}}, QStringLiteral("12:") + hash},
        {{ChainAnchor::State::NoHistory, {}}, QStringLiteral("История анализов не ведётся")},
        {{ChainAnchor::State::Unreachable, {}},
         QStringLiteral("Голова цепочки истории не указана: история анализов недоступна")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell.toStdString());
        LisExport e = export_of(*l);
        e.chain = c.anchor;
        const CsvRead read = read_csv(*lis_csv(l->outcome, e));
        ASSERT_GT(read.rows.size(), 1u);
        for (size_t i = 1; i < read.rows.size(); ++i) {
            ASSERT_EQ(read.rows[i].size(), kHeader.size());
            EXPECT_EQ(read.rows[i].back(), c.cell);
        }
    }
}

TEST(LisCsv, CellsThatLookLikeFormulasOrHoldDelimitersAreWrittenSafely) {
    struct Case {
        QString text;
        QString written;
    };
    const Case cases[] = {
        {QStringLiteral("=СУММ(A1:A9)"), QStringLiteral("'=СУММ(A1:A9)")},
        {QStringLiteral("+7 999"), QStringLiteral("'+7 999")},
        {QStringLiteral("-3"), QStringLiteral("'-3")},
        {QStringLiteral("@cmd"), QStringLiteral("'@cmd")},
        {QStringLiteral("\tx"), QStringLiteral("'\tx")},
        {QStringLiteral("\rx"), QStringLiteral("\"'\rx\"")},
        {QStringLiteral("a;b"), QStringLiteral("\"a;b\"")},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("Проба \"7\""), QStringLiteral("\"Проба \"\"7\"\"\"")},
        {QStringLiteral("две\nстроки"), QStringLiteral("\"две\nстроки\"")},
        {QStringLiteral("=1;2"), QStringLiteral("\"'=1;2\"")},
        // A text that already begins with ' is guarded too, or it could not be told from a
        // guarded formula.
        {QStringLiteral("'=1+1"), QStringLiteral("''=1+1")},
        {QStringLiteral("'ОБР"), QStringLiteral("''ОБР")},
        {QStringLiteral("'"), QStringLiteral("''")},
        {QStringLiteral("a=b-c"), QStringLiteral("a=b-c")},
        {QStringLiteral("\u2014"), QStringLiteral("\u2014")},
        {QStringLiteral("\u041D/\u041E"), QStringLiteral("\u041D/\u041E")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(csv_cell(c.text), c.written);
        // Read back as a spreadsheet would, the cell is the neutralised text.
        const CsvRead read = read_csv((csv_cell(c.text) + QStringLiteral(";x\r\n")).toUtf8());
        ASSERT_TRUE(read.ok);
        ASSERT_EQ(read.rows.size(), 1u);
        EXPECT_EQ(read.rows[0], (QStringList{neutralised(c.text), QStringLiteral("x")}));
        // The README's rule gives the text back: one leading ' off every cell that begins with '.
        const QString cell = read.rows[0][0];
        EXPECT_EQ(cell.startsWith(u'\'') ? cell.mid(1) : cell, c.text);
    }
}

TEST(LisCsv, AFailedWriteLeavesNothingAndKeepsAnOldFileWhole) {
    const auto l = load_file(kExample);
    const LisExport e = export_of(*l);
    QTemporaryDir dir;
    const QString old_path = dir.filePath(QStringLiteral("old.csv"));
    {
        QFile old(old_path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old export\r\n");
    }
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"a folder chosen as the file", dir.path()},
        {"a folder that is a file", dir.filePath(QStringLiteral("not-a-folder/export.csv"))},
        {"a folder that does not exist", dir.filePath(QStringLiteral("missing/export.json"))},
        {"no name", QStringLiteral("  ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (LisFormat f : {LisFormat::Fhir, LisFormat::Csv}) {
            const WriteOutcome w = write_lis_export(l->outcome, e, f, c.path);
            EXPECT_FALSE(w.ok);
            EXPECT_FALSE(w.error.isEmpty());
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("not-a-folder"), QStringLiteral("old.csv")}));

    // A disk that fills part-way through the writing: the old file stays as it was, in both
    // formats, and nothing is left beside it.
    for (LisFormat f : {LisFormat::Fhir, LisFormat::Csv}) {
        const tamvero::test::LimitedWrite w = tamvero::test::run_with_file_size_limit(
            64, [&] { return write_lis_export(l->outcome, e, f, old_path).ok; });
        EXPECT_EQ(w, tamvero::test::LimitedWrite::failed);
        QFile old(old_path);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("old export\r\n"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("not-a-folder"), QStringLiteral("old.csv")}));

    // A successful write replaces the old file whole.
    const WriteOutcome w = write_lis_export(l->outcome, e, LisFormat::Csv, old_path);
    ASSERT_TRUE(w.ok) << w.error.toStdString();
    QFile written(old_path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), *lis_csv(l->outcome, e));
}

} // namespace
} // namespace tamvero::testing
