// "Экспорт для ЛИС…": the protocols' refusals, the save dialog with three types, the chosen type
// deciding the format, and a failed write told in a box.
#include "window_fixture.h"

#include "output/output.h"
#include "support/moved_moment.h"
#include "support/save_refusals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>

namespace tamvero::testing {
namespace {

const QString kFhirType = QStringLiteral("FHIR R4 (*.json)");
const QString kCsvType = QStringLiteral("CSV (*.csv)");
const QString kHl7Type = QStringLiteral("HL7 v2.5.1 ORU^R01 (*.hl7)");

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(WindowTest, LisExportIsAFileMenuCommandAboveExit) {
    const QList<QAction*> file = window->fileMenu()->actions();
    const qsizetype lis = file.indexOf(window->lisExportAction());
    ASSERT_GE(lis, 0);
    EXPECT_EQ(window->lisExportAction()->text(), QStringLiteral("&Экспорт для ЛИС…"));
    EXPECT_GT(lis, file.indexOf(window->loadAction()));
    EXPECT_LT(lis, file.indexOf(window->exitAction()));
}

TEST_F(WindowTest, LisExportRefusesLikeTheSummaryProtocol) {
    struct Case {
        const char* name;
        bool load;
        QString operator_name;
        QString date;
        QString refusal;
    };
    const Case cases[] = {
        {"before any load", false, QStringLiteral("Иванова"), QStringLiteral("2024-05-14"),
         expected::kNotAnalysed},
        {"empty operator", true, QStringLiteral("  "), QStringLiteral("2024-05-14"), expected::kEmptySummary},
        {"impossible date", true, QStringLiteral("Иванова"), QStringLiteral("2023-02-29"),
         expected::kBadDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWindow();
        if (c.load) {
            loadPassing();
        }
        fillFields(c.operator_name, c.date);
        window->lisExportAction()->trigger();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Сохранить результаты"));
        EXPECT_EQ(dialogs.boxes[0].text, c.refusal);
        EXPECT_TRUE(dialogs.saveDialogs.empty());
    }
}

TEST_F(WindowTest, TheChosenTypeDecidesTheFormat) {
    loadPassing();
    fillFields(QStringLiteral(" Иванова А.А. "), QStringLiteral("2024-5-14"));
    // The names say the opposite of the chosen types: the type decides.
    const QString json = tmp.filePath(QStringLiteral("chosen-fhir.csv"));
    const QString csv = tmp.filePath(QStringLiteral("chosen-csv.json"));
    const QString hl7 = tmp.filePath(QStringLiteral("chosen-hl7.json"));
    // The lab's settings: its specimen identifiers' system, the message's receiver and code page.
    QSettings settings;
    settings.setValue(QStringLiteral("lis/identifierSystem"),
                      QStringLiteral("https://lab.example.ru/specimen"));
    settings.setValue(QStringLiteral("lis/receivingApplication"), QStringLiteral("ЛИС"));
    settings.setValue(QStringLiteral("lis/hl7Charset"), QStringLiteral("windows-1251"));
    dialogs.saveAnswers = {json, csv, hl7};
    dialogs.saveTypes = {kFhirType, kCsvType, kHl7Type};
    window->lisExportAction()->trigger();
    window->lisExportAction()->trigger();
    window->lisExportAction()->trigger();
    settings.remove(QStringLiteral("lis"));
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    ASSERT_EQ(dialogs.saveDialogs.size(), 3u);
    EXPECT_EQ(dialogs.saveDialogs[0].filter,
              kFhirType + QStringLiteral(";;") + kCsvType + QStringLiteral(";;") + kHl7Type);
    const QByteArray message = readAll(hl7);
    EXPECT_TRUE(message.contains("|P|2.5.1||||||WINDOWS-1251\r")) << message.left(200).toStdString();
    // "ЛИС" in Windows-1251, the lab's system beside every specimen.
    EXPECT_TRUE(message.contains("||\xCB\xC8\xD1||")) << message.left(200).toStdString();
    EXPECT_TRUE(message.contains("^^^&https://lab.example.ru/specimen&URI\r"));
    EXPECT_TRUE(readAll(json).contains("https://lab.example.ru/specimen"));
    EXPECT_EQ(dialogs.saveDialogs[0].dir, fixture(QStringLiteral("passing_лис.json")))
        << "the first export dialog opens in the export's folder";
    EXPECT_EQ(dialogs.saveDialogs[1].dir, tmp.filePath(QStringLiteral("passing_лис.json")))
        << "the export dialog remembers its folder";

    const QJsonObject bundle = QJsonDocument::fromJson(readAll(json)).object();
    EXPECT_EQ(bundle[QStringLiteral("resourceType")].toString(), QStringLiteral("Bundle"));
    EXPECT_TRUE(readAll(json).contains(window->outcome().source.sha256->toUtf8()));
    const QByteArray table = readAll(csv);
    EXPECT_TRUE(table.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(table.contains(";2024-05-14;Иванова А.А.;")) << table.left(400).toStdString();
    // The protocols' save folder is theirs alone.
    EXPECT_EQ(window->memory().save_dir, QStringLiteral("./"));
}

// A folder an LIS watches picks up *.json and *.csv: a name typed without an extension gets the
// chosen type's; one typed with an extension keeps it. The next dialog suggests the type chosen
// last, with its extension.
TEST_F(WindowTest, ExportNamesGetTheChosenTypesExtension) {
    loadPassing();
    fillFields(QStringLiteral("Иванова"), QStringLiteral("2024-05-14"));
    struct Case {
        QString type;
        QString typed;
        QString written;
        QString suggestedNext;
    };
    const Case cases[] = {
        {kFhirType, QStringLiteral("ex_lis"), QStringLiteral("ex_lis.json"),
         QStringLiteral("passing_лис.json")},
        {kCsvType, QStringLiteral("ex_lis"), QStringLiteral("ex_lis.csv"), QStringLiteral("passing_лис.csv")},
        {kCsvType, QStringLiteral("итог.txt"), QStringLiteral("итог.txt"), QStringLiteral("passing_лис.csv")},
        {kFhirType, QStringLiteral("v1.2/bundle"), QStringLiteral("v1.2/bundle.json"),
         QStringLiteral("v1.2/passing_лис.json")},
        {kHl7Type, QStringLiteral("ex_lis"), QStringLiteral("ex_lis.hl7"), QStringLiteral("passing_лис.hl7")},
    };
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("v1.2")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        dialogs.saveAnswers = {tmp.filePath(c.typed)};
        dialogs.saveTypes = {c.type};
        window->lisExportAction()->trigger();
        ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
        EXPECT_TRUE(QFile::exists(tmp.filePath(c.written)));
        EXPECT_EQ(window->statusBar()->currentMessage(),
                  QStringLiteral("Экспорт для ЛИС сохранён: ") + tmp.filePath(c.written));
        dialogs.saveAnswers = {QString()};
        window->lisExportAction()->trigger();
        EXPECT_EQ(dialogs.saveDialogs.back().dir, tmp.filePath(c.suggestedNext));
    }
    EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("ex_lis"))));
}

TEST_F(WindowTest, ACancelledExportWritesNothingAndAFailedOneSaysWhy) {
    loadPassing();
    fillFields(QStringLiteral("Иванова"), QStringLiteral("2024-05-14"));
    dialogs.saveAnswers = {QString()};
    window->lisExportAction()->trigger();
    EXPECT_TRUE(dialogs.boxes.empty());

    const QString target = tmp.filePath(QStringLiteral("missing/export.json"));
    dialogs.saveAnswers = {target};
    window->lisExportAction()->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("export.json")))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(target));
}

// A link of the chain whose moment lies ahead (a clock set forward, then back) moves the moment of
// the next analysis recorded to that link's: the export the window writes at the load names what
// an export written from the record does.
TEST_F(WindowTest, AnExportAtTheLoadNamesWhatOneFromTheRecordNamesWhenTheMomentWasMoved) {
    const QString h = historyDir.filePath(QStringLiteral("history.sqlite"));
    const QDateTime ahead = record_analysis_ahead(h, fixture(QStringLiteral("passing.txt")));
    ASSERT_TRUE(ahead.isValid());
    loadPassing();
    waitForHistory();
    ASSERT_EQ(window->historySide()->lastHistoryId(), 2);
    fillFields(QStringLiteral("Иванова А.А."), QStringLiteral("2024-05-14"));
    const QString atLoad = tmp.filePath(QStringLiteral("at-load.json"));
    dialogs.saveAnswers = {atLoad};
    dialogs.saveTypes = {kFhirType};
    window->lisExportAction()->trigger();
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();

    // Written again from the record: the analysis run over its stored bytes.
    const auto record = recorded_analysis(h, 2);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->moment, ahead) << "the fixture must move the record's moment";
    const auto rerun = history::rerun_record(*record);
    ASSERT_TRUE(rerun);
    const QString fromRecord = tmp.filePath(QStringLiteral("from-record.json"));
    ASSERT_TRUE(output::write(rerun->outcome, {output::Kind::Fhir, fromRecord, QStringLiteral("Иванова А.А."),
                                               QStringLiteral("2024-05-14")})
                    .ok);

    const QStringList first = bundle_names(atLoad);
    ASSERT_GT(first.size(), 2);
    EXPECT_FALSE(first.front().isEmpty());
    EXPECT_EQ(bundle_names(fromRecord), first);
}

} // namespace
} // namespace tamvero::testing
