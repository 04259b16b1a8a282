#include "core/analysis/calling.h"
#include "core/pipeline.h"
#include "core/status.h"
#include "support/expected_messages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace tamvero;

[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kData = QStringLiteral(TAMVERO_TEST_DATA "/analysis/");
const QString kName = QStringLiteral("Загружен файл %1\n\n");
const QString kAnalysed = QStringLiteral("Файл данных проанализирован.\n\n");

struct LoadedRun {
    RunState rs;
    StringPanes panes;
    RecordingQcTable table;
    int code = 0;
};

LoadedRun load_file(const QString& path) {
    LoadedRun o;
    o.panes.samples = "left over";
    o.panes.qc = "left over";
    o.code = load(o.rs, path, o.panes, o.table);
    return o;
}

// One well of an ABI 7500 export: its sample, its FAM target text and Cq, its IPC Cq.
struct Well {
    const char* sample;
    const char* target;
    const char* cq;
    const char* ipc = "26.0";
};

// Writes the wells as an ABI 7500 export (ids A1, A2, ... in the order given) and loads it.
class LoadRun : public ::testing::Test {
  protected:
    QString write(const std::vector<Well>& wells) {
        QString text = QStringLiteral("* Instrument Type = sds7500\n\n[Results]\n"
                                      "Well\tSample Name\tTarget Name\tTask\tReporter\tQuencher\tC\u0442\n");
        int i = 0;
        for (const Well& w : wells) {
            const QString id = QStringLiteral("%1%2").arg(QChar(u'A' + i / 12)).arg(i % 12 + 1);
            ++i;
            text +=
                QStringLiteral("%1\t%2\t%3\tUNKNOWN\tFAM\tNFQ-MGB\t%4\n").arg(id, w.sample, w.target, w.cq);
            text += QStringLiteral("%1\t%2\tIPC\tUNKNOWN\tVIC\tNFQ-MGB\t%3\n").arg(id, w.sample, w.ipc);
        }
        const QString path = dir.filePath(QStringLiteral("run%1.txt").arg(++files));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }

    // The panes hold the file-name piece, then these texts; the QC table is drawn only for a run
    // that passed.
    static void expect_panes(const LoadedRun& o, const QString& path, const QString& samples,
                             const QString& qc) {
        EXPECT_EQ(o.panes.samples, expected::file_loaded(path) + samples);
        EXPECT_EQ(o.panes.qc, qc);
        const bool passed = o.code == SUCCESS;
        EXPECT_EQ(o.table.state, passed ? RecordingQcTable::State::Result : RecordingQcTable::State::Clean);
    }

    QTemporaryDir dir;
    int files = 0;
};

// PKO, NTC and S1 on O, ex19 delX and L858R, all passing.
std::vector<Well> base() {
    return {
        {"PKO", "O", "24.0"},
        {"PKO", "O", "24.5"},
        {"PKO", "ex19 delX", "30.0"},
        {"PKO", "ex19 delX", "30.5"},
        {"PKO", "L858R", "31.0"},
        {"PKO", "L858R", "31.5"},
        {"NTC", "O", ""},
        {"NTC", "ex19 delX", ""},
        {"NTC", "L858R", ""},
        {"S1", "O", "25.0"},
        {"S1", "ex19 delX", "28.0"},
        {"S1", "L858R", "35.0"},
    };
}

std::vector<Well> with(std::vector<Well> wells, std::initializer_list<std::pair<int, Well>> changes) {
    for (const auto& [index, well] : changes) {
        if (index < 0) {
            wells.push_back(well);
        } else {
            wells[static_cast<std::size_t>(index)] = well;
        }
    }
    return wells;
}

} // namespace

TEST(Load, OutcomeTable) {
    struct Case {
        const char* file;
        int code;
        QString samples; // after the file-name piece
        QString qc;
        RecordingQcTable::State table;
    };
    const QString qc_failed = "Контроль качества ПЦР не пройден.\n\n";
    const std::vector<Case> cases = {
        {"no_header.txt", NO_ALL_FIELDS_OR_WRONG_FILE_ERROR,
         "Неверно экспортированы данные или неверный формат файла. Отсутствуют данные по одному или "
         "нескольким "
         "обязательным полям: \"Лунка\" (Well), \"Флуорофор\" (Fluorophore/Reporter), \"Имя пробы\" (Sample "
         "Name), \"Имя мишени\" (Target Name), \"Cq\"/\"Cт\" .\n\n",
         "Контроль качества ПЦР не пройден. Убедитесь, что загружен верный файл.\nПовторите экспорт данных "
         "согласно инструкции по применению.\n\n",
         RecordingQcTable::State::Clean},
        {"undecodable.txt", NOT_YET_ANALYZED,
         "Ошибка чтения и/или разбора файла данных.\nНеверный формат файла данных.\n\n",
         "Контроль качества ПЦР не пройден. Убедитесь, что загружен верный файл.\n\n",
         RecordingQcTable::State::Clean},
        {"does_not_exist.txt", NOT_YET_ANALYZED,
         "Ошибка чтения и/или разбора файла данных.\nНеверный формат файла данных.\n\n",
         "Контроль качества ПЦР не пройден. Убедитесь, что загружен верный файл.\n\n",
         RecordingQcTable::State::Clean},
        {"only_o_no_pko.txt", QC_COMMON_ERROR,
         "Данные об анализируемых образцах внесены некорректно: в поле «Имя мишени» (Target Name) не указано "
         "название Мишени по анализируемому участку ДНК.\n\n"
         "Данные о контрольном образце \"PKO\" внесены некорректно: внесите названия контрольных образцов в "
         "ПЦР-файле в поле «Имя пробы» (Sample Name) согласно инструкции по применению.\n\n" +
             kAnalysed,
         "Контроль качества ПЦР не пройден. \n\n", RecordingQcTable::State::Clean},
        {"no_pko_on_o.txt", NO_PKO_FOR_TARGET_O_ERROR,
         "Данные о контрольном образце PKO внесены некорректно: внесите названия контрольных образцов в "
         "ПЦР-файле в поле «Имя пробы» (Sample Name) по Мишени \"\u041E\" согласно инструкции по "
         "применению.\n\n" +
             kAnalysed,
         qc_failed, RecordingQcTable::State::Clean},
        {"passing_run.txt", SUCCESS, kAnalysed,
         "Контроль качества ПЦР пройден по Мишеням: \"O\", \"EGFR ex19 delX\", \"EGFR ex21 L858R\". \n\n",
         RecordingQcTable::State::Result},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = kData + c.file;
        const LoadedRun o = load_file(path);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.rs.LAST_ERROR, c.code);
        EXPECT_EQ(o.panes.samples, kName.arg(path) + c.samples);
        EXPECT_EQ(o.panes.qc, c.qc);
        EXPECT_TRUE(o.panes.samples_read_only && o.panes.qc_read_only);
        EXPECT_EQ(o.table.state, c.table);
        if (c.table == RecordingQcTable::State::Clean) {
            EXPECT_EQ(o.table.marks, clean_qc_marks());
        }
    }
}

TEST(Load, PassingRunFillsTableAndResults) {
    const LoadedRun o = load_file(kData + "passing_run.txt");
    ASSERT_EQ(o.code, SUCCESS);
    const QString K = QC_DONE, D = QC_NOT_LOADED;
    const std::array<QString, 9> row = {K, D, K, D, D, D, D, K, D}; // O, ex19 delX, L858R
    EXPECT_EQ(o.table.marks[0], row);
    EXPECT_EQ(o.table.marks[1], row);
    EXPECT_EQ(o.rs.good_targets_list, (std::vector<QString>{"O", "EGFREX19DELX", "EGFREX21L858R"}));
    EXPECT_TRUE(o.rs.poor_targets_set.empty());
    EXPECT_FALSE(o.rs.NO_NTC_OCCURRED);
    EXPECT_FALSE(o.rs.NO_REPETITIONS_PKO_OCCURRED);

    const auto rows = result_rows(o.rs);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].marks, (QStringList{QC_MUT, QC_REF}));     // S1
    EXPECT_EQ(rows[1].marks, (QStringList{QC_REF, QC_MUT}));     // S2
    EXPECT_EQ(rows[2].marks, (QStringList{QC_FAILURE, QC_REF})); // S3: replicates disagree
}

TEST(Load, LoadDirAndASecondLoadStartFresh) {
    LoadedRun o = load_file(kData + "passing_run.txt");
    EXPECT_EQ(o.rs.load_dir, QStringLiteral(TAMVERO_TEST_DATA "/analysis"));
    const QString samples = o.panes.samples;
    const auto wells = o.rs.d_res.keys();
    EXPECT_EQ(load(o.rs, kData + "passing_run.txt", o.panes, o.table), SUCCESS);
    EXPECT_EQ(o.panes.samples, samples);
    EXPECT_EQ(o.rs.d_res.keys(), wells);

    // A path without a folder part remembers "./".
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(kData));
    EXPECT_EQ(load(o.rs, "no_header.txt", o.panes, o.table), NO_ALL_FIELDS_OR_WRONG_FILE_ERROR);
    EXPECT_EQ(o.rs.load_dir, "./");
    QDir::setCurrent(cwd);
}

TEST_F(LoadRun, Code34FiresAtTheFailedControlWellAfterOneOnO) {
    // Failed control wells in file order: NTC ex19 delX, PKO O, NTC L858R. The third fires.
    const QString path = write({
        {"NTC", "ex19 delX", "", "0"},
        {"PKO", "O", "24.0", "Undetermined"},
        {"NTC", "L858R", "", "31"},
        {"PKO", "O", "24.5"},
        {"PKO", "ex19 delX", "30.0"},
        {"PKO", "L858R", "31.0"},
        {"NTC", "O", ""},
        {"S1", "O", "25.0", "-2"},
        {"S1", "ex19 delX", "28.0"},
        {"S1", "L858R", "35.0"},
    });
    const LoadedRun o = load_file(path);
    EXPECT_EQ(o.code, PURE_O_BY_IPC_ERROR);
    // No warning 35 or 37 comes before it.
    expect_panes(o, path,
                 "Контроль качества по Мишени \"O\" не пройден: контрольный образец \"NTC\" не соответствует "
                 "норме по Мишени \"IPC\". Анализ исследуемых образцов по Мишени \"O\", \"EGFR ex19 delX\", "
                 "\"EGFR ex21 L858R\" невозможен.\n\n" +
                     expected::kAnalysed,
                 expected::kQcFailed);
}

TEST_F(LoadRun, SingleFailedPkoWellOnOWarns35ThenEndsWith500) {
    const QString path = write(with(base(), {{1, {"PKO", "O", "24.5", "30.5"}}}));
    const LoadedRun o = load_file(path);
    EXPECT_EQ(o.code, QC_COMMON_ERROR);
    expect_panes(o, path,
                 "Контроль качества по Мишени \"O\" не пройден: контрольный образец \"PKO\" не соответствует "
                 "норме по Мишени \"IPC\". Анализ исследуемых образцов по Мишени \"O\" невозможен.\n\n" +
                     expected::kAnalysed,
                 expected::kQcFailedSpace);
}

TEST_F(LoadRun, NtcFailingOnOEndsWith49Only) {
    const QString path = write(with(base(), {{6, {"NTC", "O", "38.2"}}, {7, {"NTC", "ex19 delX", "44.9"}}}));
    const LoadedRun o = load_file(path);
    EXPECT_EQ(o.code, PURE_O_BY_NTC_ERROR);
    // The О between the quotes is Cyrillic; this failure alone closes with "Анализ данных завершен."
    expect_panes(o, path,
                 "Контрольный образец NTC не соответствует норме по Мишени \"\u041E\". Анализ результатов по "
                 "Мишени \"EGFR ex19 delX\", \"EGFR ex21 L858R\" невозможен.\n\nАнализ данных завершен.\n\n",
                 expected::kQcFailedSpace);
}

TEST_F(LoadRun, Warning40ListsTargetsWithoutPkoUnquotedAndTheRunGoesOn) {
    const QString path = write(with(
        base(), {{-1, {"NTC", "T790M", ""}}, {-1, {"S1", "T790M", "30.0"}}, {-1, {"NTC", "G719X", ""}}}));
    const LoadedRun o = load_file(path);
    EXPECT_EQ(o.code, SUCCESS);
    expect_panes(o, path,
                 "Данные о контрольном образце \"PKO\" внесены некорректно: внесите названия контрольных "
                 "образцов в ПЦР-файле в поле «Имя пробы» (Sample Name) по Мишени EGFR ex18 G719X, EGFR ex20 "
                 "T790M согласно инструкции по применению.\n\n" +
                     expected::kAnalysed,
                 expected::failed_targets("\"EGFR ex18 G719X\", \"EGFR ex20 T790M\"") +
                     expected::passed("\"O\", \"EGFR ex19 delX\", \"EGFR ex21 L858R\""));
    // S1's T790M wells went with the target; its mark stays the reader's.
    EXPECT_EQ(o.rs.sample_target_result_dict.at("S1").at("EGFREX20T790M"), QC_FAILURE);
}

TEST_F(LoadRun, Warning51InCodePointOrderAndAMissingPkoReplicate) {
    const QString path = write(with(base(), {{5, {"S0", "L858R", "30.0"}},
                                             {-1, {"S2", "O", "33.6"}},
                                             {-1, {"S2", "ex19 delX", "36.0"}},
                                             {-1, {"S10", "O", "34.0"}},
                                             {-1, {"S10", "L858R", "36.0"}}}));
    const LoadedRun o = load_file(path);
    EXPECT_EQ(o.code, SUCCESS);
    // A narrow no-break space follows the sample list of 22.
    expect_panes(o, path,
                 "По Мишени \"O\" отсутствуют данные об исследуемом образце. Образец(ы) "
                 "\"S0\"\u202Fпроанализировать нельзя.\n\n"
                 "Анализ исследуемого образца \"S10\", \"S2\" невозможен. Допущена ошибка в разведении "
                 "исследуемого образца или выполнении протокола.\n\n" +
                     expected::kAnalysed,
                 expected::kNoPkoRepeats +
                     expected::passed("\"O\", \"EGFR ex19 delX\", \"EGFR ex21 L858R\""));
    EXPECT_TRUE(o.rs.NO_REPETITIONS_PKO_OCCURRED);
    EXPECT_EQ(o.table.state, RecordingQcTable::State::Result);
}

// The identity a load reports is that of the bytes it analysed, and the same bytes loaded from
// memory (a stored export re-run) give the same panes, table and results.
TEST(Load, SideCarriesTheAnalysedBytesAndTheirReRunAgrees) {
    const QString path = kData + "passing_run.txt";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();

    LoadedRun first;
    LoadSide side;
    side.keep_raw = true;
    first.code = load(first.rs, path, first.panes, first.table, &side);
    ASSERT_EQ(first.code, SUCCESS);
    EXPECT_EQ(side.source.path, path);
    EXPECT_EQ(side.source.file_name, QStringLiteral("passing_run.txt"));
    EXPECT_EQ(side.source.bytes, bytes.size());
    ASSERT_TRUE(side.source.sha256.has_value());
    EXPECT_EQ(*side.source.sha256,
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(side.raw, bytes);

    LoadedRun again;
    LoadSide again_side;
    again.code = load_bytes(again.rs, path, side.raw, again.panes, again.table, &again_side);
    EXPECT_EQ(again.code, first.code);
    EXPECT_EQ(again.panes.samples, first.panes.samples);
    EXPECT_EQ(again.panes.qc, first.panes.qc);
    EXPECT_EQ(again.table.marks, first.table.marks);
    ASSERT_EQ(result_rows(again.rs).size(), result_rows(first.rs).size());
    EXPECT_EQ(again_side.source.sha256, side.source.sha256);
    EXPECT_TRUE(again_side.raw.isEmpty()); // kept only when asked for

    // A file that cannot be read has no hash, and a reused side forgets the previous file.
    LoadedRun missing;
    load(missing.rs, kData + "no such file.txt", missing.panes, missing.table, &side);
    EXPECT_FALSE(side.source.sha256.has_value());
    EXPECT_EQ(side.source.bytes, -1);
    EXPECT_TRUE(side.raw.isEmpty());
}
