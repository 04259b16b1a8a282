// The one road out, on real files in a folder of their own: what it refuses to replace whichever
// way a path reaches it, what it writes for each kind, and when it tells the history.
#include "output/output.h"

#include "core/load.h"
#include "support/file_size_limit.h"
#include "support/save_refusals.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tamvero::output {
namespace {

const QString kExample = QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt");
const QString kFailing = QStringLiteral(TAMVERO_TEST_DATA "/app/no_header.txt");

// The refusals as the user reads them.
QString folder_refusal(const QString& path) {
    return QStringLiteral("Файл %1 не записан: это папка, а не файл.").arg(path);
}
QString special_refusal(const QString& path) {
    return QStringLiteral(
               "Файл %1 не записан: по этому пути находится не обычный файл, а устройство, канал или "
               "сокет.")
        .arg(path);
}
QString kept_refusal(const QString& path, const QString& what, const QString& kept) {
    return QStringLiteral("Файл %1 не записан: это %2 (%3).").arg(path, what, kept);
}

const QString kAnalysed = QStringLiteral("исходный файл анализа");
const QString kHistory = QStringLiteral("файл истории анализов");
const QString kOtherOutput = QStringLiteral("файл, в который записывается и --fhir");

QByteArray bytes_of(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The text of a PDF as poppler reads it; nothing without pdftotext.
std::optional<QString> pdf_text(const QString& path) {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (exe.isEmpty()) {
        return std::nullopt;
    }
    QProcess p;
    p.start(exe, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A folder holding the analysed export (in.txt), loaded.
struct Folder {
    QTemporaryDir dir;
    Outcome outcome;

    explicit Folder(const QString& export_file = kExample) {
        EXPECT_TRUE(dir.isValid());
        EXPECT_TRUE(QFile::copy(export_file, at("in.txt")));
        outcome = load(LoadRequest{at("in.txt"), {}, false});
    }
    QString at(const QString& name) const { return dir.filePath(name); }
    QStringList entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
};

// What the history was told, and the file as it lay on disk at that moment: the history hashes
// what it finds there.
struct Told {
    QString history_name;
    QString path;
    SaveRequest request;
    QByteArray bytes;
};

Recorder recorder(std::vector<Told>& told) {
    return [&told](const QString& name, const QString& path, const SaveRequest& request,
                   const std::optional<sign::CertificateInfo>&) {
        told.push_back({name, path, request, bytes_of(path)});
    };
}

bool make_socket(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return bound;
}

TEST(TargetRefusal, WhatWouldDestroyDataIsRefusedWhicheverWayThePathReachesIt) {
    Folder f;
    const auto at = [&f](const char* name) { return f.at(QString::fromUtf8(name)); };
    QFile old(at("old.pdf"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    QFile history(at("h.sqlite"));
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.close();
    ASSERT_TRUE(QDir(f.dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QDir(f.dir.path()).mkdir(QStringLiteral("a\nb")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(make_socket(at("sock")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), at("null")));
    ASSERT_TRUE(QFile::link(at("in.txt"), at("link-to-in")));
    ASSERT_EQ(
        ::link(QFile::encodeName(at("in.txt")).constData(), QFile::encodeName(at("hard-in")).constData()), 0);
    ASSERT_TRUE(QFile::link(f.dir.path(), at("alias")));
    // Links to files that are not there yet: writing through them makes the file they name.
    ASSERT_TRUE(QFile::link(at("h.sqlite-wal"), at("to-wal")));
    ASSERT_EQ(::symlink("out.json", QFile::encodeName(at("to-out")).constData()), 0);

    std::vector<Kept> keep = history_files(at("h.sqlite"));
    keep.push_back({at("in.txt"), kAnalysed});
    keep.push_back({at("out.json"), kOtherOutput}); // another output of the same command
    const QStringList before = f.entries();

    struct Case {
        const char* name;
        QString path;
        std::optional<QString> refusal;
    };
    const Case cases[] = {
        {"a new file", at("new.pdf"), std::nullopt},
        {"an earlier output, replaced", at("old.pdf"), std::nullopt},
        {"in a folder that does not exist (the write says so)", at("missing/new.pdf"), std::nullopt},
        {"a folder", at("folder"), folder_refusal(at("folder"))},
        {"a link to a folder", at("alias"), folder_refusal(at("alias"))},
        {"a folder named with a line feed, shown visibly", at("a\nb"), folder_refusal(at("a\\x0Ab"))},
        {"a device", QStringLiteral("/dev/null"), special_refusal(QStringLiteral("/dev/null"))},
        {"a device behind a link", at("null"), special_refusal(at("null"))},
        {"a named pipe", at("pipe"), special_refusal(at("pipe"))},
        {"a socket", at("sock"), special_refusal(at("sock"))},
        {"the analysed file", at("in.txt"), kept_refusal(at("in.txt"), kAnalysed, at("in.txt"))},
        {"the analysed file behind a link", at("link-to-in"),
         kept_refusal(at("link-to-in"), kAnalysed, at("in.txt"))},
        {"a hard link to the analysed file", at("hard-in"),
         kept_refusal(at("hard-in"), kAnalysed, at("in.txt"))},
        {"the analysed file through a linked folder", at("alias/in.txt"),
         kept_refusal(at("alias/in.txt"), kAnalysed, at("in.txt"))},
        {"the analysed file by way of ..", at("folder/../in.txt"),
         kept_refusal(at("folder/../in.txt"), kAnalysed, at("in.txt"))},
        {"the history", at("h.sqlite"), kept_refusal(at("h.sqlite"), kHistory, at("h.sqlite"))},
        {"its write-ahead log, not there yet", at("h.sqlite-wal"),
         kept_refusal(at("h.sqlite-wal"), kHistory, at("h.sqlite-wal"))},
        {"its shared memory through a linked folder", at("alias/h.sqlite-shm"),
         kept_refusal(at("alias/h.sqlite-shm"), kHistory, at("h.sqlite-shm"))},
        {"its rollback journal", at("h.sqlite-journal"),
         kept_refusal(at("h.sqlite-journal"), kHistory, at("h.sqlite-journal"))},
        {"a link to its log, not there yet", at("to-wal"),
         kept_refusal(at("to-wal"), kHistory, at("h.sqlite-wal"))},
        {"another output", at("out.json"), kept_refusal(at("out.json"), kOtherOutput, at("out.json"))},
        {"another output through a linked folder", at("alias/out.json"),
         kept_refusal(at("alias/out.json"), kOtherOutput, at("out.json"))},
        {"a relative link to another output, not written yet", at("to-out"),
         kept_refusal(at("to-out"), kOtherOutput, at("out.json"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(target_refusal(c.path, keep), c.refusal);
    }
    EXPECT_EQ(f.entries(), before) << "looking changes nothing";
}

struct KindCase {
    Kind kind;
    const char* file;
    const char* history_name; // as histories already hold it
};
const KindCase kKinds[] = {
    {Kind::SummaryPdf, "summary.pdf", "summary_pdf"},
    {Kind::PerSamplePdf, "per_sample.pdf", "per_sample_pdf"},
    {Kind::Fhir, "bundle.json", "fhir"},
    {Kind::Csv, "results.csv", "csv"},
    {Kind::Hl7, "results.hl7", "hl7"},
};

// Every identifier and full URL of a bundle: what a receiving LIS keys what it stores by.
QStringList identities_of(const QByteArray& bundle_json) {
    QStringList out;
    const QJsonObject bundle = QJsonDocument::fromJson(bundle_json).object();
    out.push_back(bundle[QStringLiteral("identifier")][QStringLiteral("value")].toString());
    for (const QJsonValue& entry : bundle[QStringLiteral("entry")].toArray()) {
        out.push_back(entry[QStringLiteral("fullUrl")].toString());
        const QJsonObject resource = entry[QStringLiteral("resource")].toObject();
        const QString type = resource[QStringLiteral("resourceType")].toString();
        if (type == QLatin1String("DiagnosticReport") || type == QLatin1String("Observation")) {
            out.push_back(resource[QStringLiteral("identifier")][0][QStringLiteral("value")].toString());
        }
    }
    return out;
}

// An LIS that gets the same analysis twice (another test date, another operator, a later moment)
// updates what it keeps; another load of the same file is another analysis and shares nothing.
TEST(Write, EveryExportOfOneAnalysisNamesTheSameResourcesAndAnotherAnalysisNone) {
    Folder f;
    const auto bundle = [&](const Outcome& outcome, const QString& name, const QString& date) {
        const Prepared p = prepare(outcome, {Kind::Fhir, f.at(name), QStringLiteral("Иванова А.А."), date});
        EXPECT_TRUE(p.checked.ok) << p.checked.error.toStdString();
        return identities_of(p.bytes);
    };
    const QStringList first = bundle(f.outcome, QStringLiteral("a.json"), QStringLiteral("2024-05-14"));
    ASSERT_EQ(first.size(), 1 + 51 + 12 + 24); // the bundle; 51 entries; 12 reports, 24 Observations
    EXPECT_EQ(QSet<QString>(first.begin(), first.end()).size(), 1 + 51)
        << "a report's and an Observation's identifier is its full URL; nothing else repeats";
    EXPECT_EQ(bundle(f.outcome, QStringLiteral("b.json"), QStringLiteral("2024-05-15")), first);

    const Outcome again = load(LoadRequest{f.outcome.source.path, {}, false});
    const QStringList other = bundle(again, QStringLiteral("c.json"), QStringLiteral("2024-05-14"));
    for (const QString& id : other) {
        EXPECT_FALSE(first.contains(id)) << id.toStdString();
    }
}

TEST(Write, EveryKindIsWrittenWholeAndOnlyThenToldToTheHistory) {
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.history_name);
        Folder f;
        const QString path = f.at(QString::fromUtf8(k.file));
        std::vector<Told> told;
        const Written w = write(
            f.outcome, {k.kind, path, QStringLiteral("  Иванова А.А.\u3000"), QStringLiteral(" 2024-05-14 ")},
            recorder(told));
        ASSERT_TRUE(w.ok) << w.error.toStdString();
        EXPECT_FALSE(w.refusal.has_value());
        EXPECT_TRUE(w.error.isEmpty());
        EXPECT_EQ(w.request.name_oper, QStringLiteral("Иванова А.А."));
        EXPECT_EQ(w.request.date_exp, QStringLiteral("2024-05-14"));
        ASSERT_EQ(told.size(), 1U);
        EXPECT_EQ(told[0].history_name, QString::fromUtf8(k.history_name));
        EXPECT_EQ(told[0].path, path);
        EXPECT_EQ(told[0].request.name_oper, QStringLiteral("Иванова А.А."));
        EXPECT_EQ(told[0].request.date_exp, QStringLiteral("2024-05-14"));
        // The history was told once the file lay there whole, as it stays.
        const QByteArray bytes = bytes_of(path);
        EXPECT_EQ(told[0].bytes, bytes);
        QStringList files = {QString::fromUtf8(k.file), QStringLiteral("in.txt")};
        files.sort();
        EXPECT_EQ(f.entries(), files);

        if (info(k.kind).painted) {
            EXPECT_TRUE(bytes.startsWith("%PDF-"));
            EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
            if (const std::optional<QString> text = pdf_text(path)) {
                EXPECT_TRUE(text->contains(QStringLiteral("Иванова А.А."))) << text->toStdString();
                EXPECT_TRUE(text->contains(QStringLiteral("2024-05-14"))) << text->toStdString();
            }
        } else if (k.kind == Kind::Fhir) {
            EXPECT_EQ(
                QJsonDocument::fromJson(bytes).object().value(QStringLiteral("resourceType")).toString(),
                QStringLiteral("Bundle"));
        } else {
            EXPECT_TRUE(QString::fromUtf8(bytes).contains(QStringLiteral("Иванова А.А.")));
        }
    }
}

TEST(Write, ARefusedOutputBuildsNothingWritesNothingAndTellsNoOne) {
    struct Case {
        const char* name;
        QString export_file;
        Kind kind;
        const char* operator_name;
        const char* target; // in the case's folder
        bool keep_history;
        // The refusal, given the folder.
        std::function<QString(const Folder&)> refusal;
    };
    const auto fixed = [](const QString& text) { return [text](const Folder&) { return text; }; };
    const Case cases[] = {
        {"a failed analysis: the save checks come before the target", kFailing, Kind::Csv, "Иванова",
         "folder", false, fixed(expected::kNotAnalysed)},
        {"no operator, per sample", kExample, Kind::PerSamplePdf, " ", "out.pdf", false,
         fixed(expected::kEmptyPerSample)},
        {"no operator, an export: the summary's text", kExample, Kind::Fhir, "", "out.json", false,
         fixed(expected::kEmptySummary)},
        {"the analysed file, kept without being asked", kExample, Kind::Csv, "Иванова", "in.txt", false,
         [](const Folder& f) { return kept_refusal(f.at("in.txt"), kAnalysed, f.at("in.txt")); }},
        {"the history's journal, kept by the request", kExample, Kind::SummaryPdf, "Иванова",
         "h.sqlite-journal", true,
         [](const Folder& f) {
             return kept_refusal(f.at("h.sqlite-journal"), kHistory, f.at("h.sqlite-journal"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f(c.export_file);
        ASSERT_TRUE(QDir(f.dir.path()).mkdir(QStringLiteral("folder")));
        const QByteArray analysed = bytes_of(f.at("in.txt"));
        const QStringList before = f.entries();
        Request request{c.kind, f.at(QString::fromUtf8(c.target)), QString::fromUtf8(c.operator_name),
                        QStringLiteral("2024-05-14")};
        if (c.keep_history) {
            request.keep = history_files(f.at("h.sqlite"));
        }
        std::vector<Told> told;
        const Written w = write(f.outcome, request, recorder(told));
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.refusal, c.refusal(f));
        EXPECT_TRUE(w.error.isEmpty());
        EXPECT_TRUE(told.empty());
        EXPECT_EQ(f.entries(), before);
        EXPECT_EQ(bytes_of(f.at("in.txt")), analysed);
    }
}

TEST(Write, AWriteThatFailsKeepsTheOldFileWholeAndTellsNoOne) {
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.history_name);
        Folder f;
        const Request request{k.kind, f.at(QStringLiteral("out")), QStringLiteral("Иванова"),
                              QStringLiteral("2024-05-14")};
        // A folder that is not there: told as an error of the writing, not a refusal.
        std::vector<Told> told;
        const Written missing =
            write(f.outcome,
                  {k.kind, f.at(QStringLiteral("missing/out")), request.operator_name, request.date_field},
                  recorder(told));
        EXPECT_FALSE(missing.ok);
        EXPECT_FALSE(missing.refusal.has_value());
        EXPECT_TRUE(missing.error.startsWith(QStringLiteral("Не удалось сохранить ")))
            << missing.error.toStdString();
        EXPECT_TRUE(missing.error.contains(QStringLiteral("папка не существует")))
            << missing.error.toStdString();

        // A disk that fills part-way: the old file stays as it was, nothing is left beside it, and
        // the history hears of nothing (the writer in the child reports true if it was told).
        QFile old(request.path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier file");
        old.close();
        const auto cut_short = [&] {
            std::vector<Told> in_child;
            const Written w = write(f.outcome, request, recorder(in_child));
            return w.ok || !in_child.empty() || w.error.isEmpty();
        };
        EXPECT_EQ(test::run_with_file_size_limit(64, cut_short), test::LimitedWrite::failed);
        EXPECT_EQ(bytes_of(request.path), QByteArray("an earlier file"));
        EXPECT_EQ(f.entries(), (QStringList{QStringLiteral("in.txt"), QStringLiteral("out")}));
        EXPECT_TRUE(told.empty());
    }
}

TEST(WriteTrendReport, IsCheckedLikeEveryOutputAndWrittenWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString history = dir.filePath(QStringLiteral("h.sqlite"));
    const auto report = [&](const QString& path) {
        return write_trend_report({}, {path, history, {}, history_files(history)});
    };
    const QString folder = dir.filePath(QStringLiteral("folder"));
    EXPECT_EQ(report(folder).refusal, folder_refusal(folder));
    const QString wal = dir.filePath(QStringLiteral("h.sqlite-wal"));
    EXPECT_EQ(report(wal).refusal, kept_refusal(wal, kHistory, wal));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"folder"});

    const QString pdf = dir.filePath(QStringLiteral("trend.pdf"));
    const Written w = report(pdf);
    ASSERT_TRUE(w.ok) << w.error.toStdString();
    EXPECT_TRUE(bytes_of(pdf).startsWith("%PDF-"));
    if (const std::optional<QString> text = pdf_text(pdf)) {
        EXPECT_TRUE(text->contains(QStringLiteral("Контроль качества во времени"))) << text->toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("folder"), QStringLiteral("trend.pdf")}));
}

} // namespace
} // namespace tamvero::output
