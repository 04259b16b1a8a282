// What the LIS export tests share: a loaded export file, an export request with fixed moment and
// identifier, the FHIR schema check and a reader of the CSV the program writes.
#pragma once

#include "core/load.h"
#include "core/panes.h"
#include "core/qc_table.h"
#include "core/run_state.h"
#include "lis/lis_export.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tamvero::testing {

inline const QString kExample = QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt");
inline const QString kHostileNames = QStringLiteral(TAMVERO_TEST_DATA "/lis/hostile_names.txt");
inline const QString kFailing = QStringLiteral(TAMVERO_TEST_DATA "/app/no_header.txt");
inline const QString kSchema = QStringLiteral(TAMVERO_TEST_DATA "/fhir/fhir.schema.json");
inline const QString kSchemaCheck = QStringLiteral(TAMVERO_SOURCE_DIR "/tests/lis/fhir_schema_check.py");

struct Loaded {
    Outcome outcome;
};

inline std::unique_ptr<Loaded> load_file(const QString& path) {
    auto l = std::make_unique<Loaded>();
    l->outcome = load(LoadRequest{path, {}, false});
    return l;
}

// The moment of every export in these tests: 2024-05-14 16:50:00 at UTC+3.
inline QDateTime export_moment() {
    return QDateTime(QDate(2024, 5, 14), QTime(16, 50, 0), QTimeZone(3 * 3600));
}

inline LisExport export_of(const Loaded& l, const QString& operator_name = QStringLiteral("Иванова А.А."),
                           const QString& date = QStringLiteral("2024-5-14")) {
    LisExport e;
    e.operator_name = operator_name;
    e.date_exp = date;
    e.source = l.outcome.source;
    e.exported_at = export_moment();
    e.analysis_id = QUuid(QStringLiteral("{5b0f4c1e-3d2a-4c7b-9f10-2a6e8d1c4b33}"));
    return e;
}

// Runs the official FHIR R4 JSON schema over the bundle (python3-jsonschema); the report says
// what is wrong when it is not valid.
inline ::testing::AssertionResult valid_fhir(const QJsonObject& bundle) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bundle.json"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(bundle).toJson()) < 0) {
        return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
    }
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("python3"), {kSchemaCheck, kSchema, path});
    if (!p.waitForFinished(120000)) {
        return ::testing::AssertionFailure()
               << "the schema check did not finish: " << p.errorString().toStdString();
    }
    const QString out = QString::fromUtf8(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return ::testing::AssertionFailure() << out.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The CSV as a spreadsheet reads it: RFC 4180 fields, ';' between them, CRLF between rows.
// The byte-order mark is expected and removed; ok is false when the text breaks the rules.
struct CsvRead {
    bool bom = false;
    bool ok = true;
    std::vector<QStringList> rows;
};

inline CsvRead read_csv(const QByteArray& bytes) {
    CsvRead out;
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF")) {
        out.bom = true;
        body = body.mid(3);
    }
    const QString text = QString::fromUtf8(body);
    QStringList row;
    QString field;
    bool quoted = false;
    bool was_quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'"') {
            if (!field.isEmpty() || was_quoted) {
                out.ok = false; // a quote inside an unquoted field
            }
            quoted = true;
            was_quoted = true;
        } else if (c == u';') {
            row.push_back(field);
            field.clear();
            was_quoted = false;
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row.push_back(field);
            out.rows.push_back(row);
            row.clear();
            field.clear();
            was_quoted = false;
            ++i;
        } else if (c == u'\r' || c == u'\n') {
            out.ok = false; // a bare line break outside quotes
            field += c;
        } else {
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !row.isEmpty()) {
        out.ok = false; // an unclosed quote, or a last row without its CRLF
    }
    return out;
}

} // namespace tamvero::testing
