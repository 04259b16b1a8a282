// What the reader says beside its refusals: small exports in the shapes of the instruments' own
// (QuantStudio's results with a Latin "CT", StepOnePlus and CFX runs of other kits) and a copy of
// a good export saved with ";". The refusal in the pane stays word for word; the notice says what
// is wrong and the way out.
#include "core/notices.h"
#include "core/pipeline.h"
#include "core/reader_notices.h"
#include "core/status.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tamvero;

namespace {

const QString kFixtures = QStringLiteral(TAMVERO_TEST_DATA "/reader_notices/");

struct Loaded {
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
    int code = 0;
};

void load_into(Loaded& l, const QString& path) {
    l.code = load(l.rs, path, l.panes, l.table);
}

const QString kNoHeader =
    QStringLiteral("Неверно экспортированы данные или неверный формат файла. Отсутствуют "
                   "данные по одному или нескольким обязательным полям: \"Лунка\" (Well), "
                   "\"Флуорофор\" (Fluorophore/Reporter), \"Имя пробы\" (Sample Name), "
                   "\"Имя мишени\" (Target Name), \"Cq\"/\"Cт\" .");

TEST(ReaderNotices, RefusedExportsOfOtherInstrumentsAndKitsSayWhatIsWrong) {
    struct Case {
        const char* file;
        const char* code;
        std::vector<qint64> lines;
        QStringList says; // parts of the notice's text
        QString refusal;  // a part of the samples pane, as the reader always said it
    };
    const std::vector<Case> cases = {
        // Every column but Cq is there; the instrument wrote "CT" with a Latin T.
        {"quantstudio_results_ct.txt",
         NOTICE_HEADER_FIELDS_MISSING,
         {8},
         {QStringLiteral("Строка 8 похожа на строку заголовка, но в ней не найден столбец \"Cq\"/\"Cт\"; "
                         "вместо него в ней: «Well Position», «Omit», «Task», «Quencher», «CT», «Ct Mean», "
                         "«Ct SD».")},
         kNoHeader},
        // A StepOnePlus run of a fish eDNA assay: its header is read, its target is none of ours.
        {"stepone_other_kit.csv",
         NOTICE_OTHER_KIT_EXPORT,
         {},
         {QStringLiteral("(в файле: «S.trutta»)"),
          QStringLiteral("экспорт запуска другого набора реагентов")},
         QStringLiteral("указано \"S.trutta\"")},
        // CFX runs: SYBR (no row on this kit's channels at all) and a FAM target with its IPC.
        {"cfx_sybr_other_kit.csv",
         NOTICE_OTHER_KIT_EXPORT,
         {},
         {QStringLiteral("(в файле: «ACTB», «GAPDH»)")},
         QStringLiteral("не указано название Мишени")},
        {"cfx_duplex_other_kit.csv",
         NOTICE_OTHER_KIT_EXPORT,
         {},
         {QStringLiteral("(в файле: «IPC», «TGFb»)")},
         QStringLiteral("указано \"TGFb\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded l;
        load_into(l, kFixtures + QString::fromUtf8(c.file));
        EXPECT_NE(l.code, SUCCESS);
        EXPECT_TRUE(l.panes.samples.contains(c.refusal)) << l.panes.samples.toStdString();
        ASSERT_EQ(l.rs.data_notices.size(), 1u);
        const DataNotice& n = l.rs.data_notices.front();
        EXPECT_EQ(n.code, QString::fromLatin1(c.code));
        EXPECT_EQ(n.lines, c.lines);
        for (const QString& part : c.says) {
            EXPECT_TRUE(n.text.contains(part)) << n.text.toStdString();
        }
        EXPECT_FALSE(l.panes.samples.contains(n.text));
    }
}

// A good export saved again by a spreadsheet with the Russian list separator.
TEST(ReaderNotices, ASemicolonSeparatedCopyIsNamedAsSuchWithTheWayOut) {
    QFile good(QStringLiteral(TAMVERO_TEST_DATA "/reader/cfx96_english.csv"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    QByteArray bytes = good.readAll();
    ASSERT_FALSE(bytes.contains(';'));
    bytes.replace(',', ';');
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("cfx96_english.csv"));
    {
        QFile out(copy);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    Loaded original;
    load_into(original, good.fileName());
    EXPECT_TRUE(original.rs.data_notices.empty());

    Loaded l;
    load_into(l, copy);
    EXPECT_EQ(l.code, NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
    EXPECT_TRUE(l.panes.samples.contains(kNoHeader)) << l.panes.samples.toStdString();
    ASSERT_EQ(l.rs.data_notices.size(), 1u);
    const DataNotice& n = l.rs.data_notices.front();
    EXPECT_EQ(n.code, QString::fromLatin1(NOTICE_SEMICOLON_SEPARATED));
    EXPECT_EQ(n.lines, std::vector<qint64>{1});
    EXPECT_TRUE(n.text.contains(QStringLiteral("разделены точкой с запятой («;»")));
    EXPECT_TRUE(n.text.contains(QStringLiteral("Сохраните файл с разделителем «,» (CSV) или как текст с "
                                               "разделителями-табуляциями (.txt)")));
}

} // namespace
