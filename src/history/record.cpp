/*
 * Turns a finished load into the record the history stores, and a stored record back into an
 * outcome, JSON or a fresh analysis. rerun_record ties the two directions together: it loads the
 * stored bytes again, makes a second record through record_of_load and compares the pair part by
 * part. Lists that vary in shape (notices, control failures, Cq values) travel as compact JSON
 * text and are parsed again on the way out. The functions share no changing state, and what could
 * not be read or was not kept stays an empty optional rather than an empty value.
 */
#include "history/record.h"

#include "core/file_check.h"
#include "core/file_name.h"
#include "core/load.h"
#include "core/source.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tamvero::history {

// Leaves id, kit_lot, later_lots and author at their defaults; a caller that needs them sets them
// afterwards.
AnalysisRecord record_of_load(const Outcome& o) {
    AnalysisRecord r;
    r.moment = o.loaded_at.isValid() ? o.loaded_at : QDateTime::currentDateTimeUtc();
    r.path = recorded_file_name(absolute_file_name(o.source.path));
    r.file_name = o.source.file_name;
    // The hash is the sign that the bytes were read. Without it size, sha256 and raw all stay
    // unset, and rerun_record later has nothing to analyse.
    if (o.source.sha256) {
        r.sha256 = o.source.sha256;
        r.size = o.source.bytes;
        r.raw = o.raw;
    }
    r.program_name = o.program.name;
    r.program_version = o.program.version;
    r.program_revision = o.program.revision;

    r.last_error = o.LAST_ERROR;
    r.samples_pane = o.samples_pane;
    r.qc_pane = o.qc_pane;
    r.qc_marks = o.qc_marks;
    r.no_ntc = o.no_ntc;
    r.no_repetitions_pko = o.no_repetitions_pko;
    r.sample_names = o.sample_names;
    // For an analysis that did not pass, the target lists stay unset. analysis_differences tells
    // that apart from a list that is set but empty.
    if (o.passed()) {
        r.good_targets = o.good_targets;
        r.poor_targets = o.poor_targets;
        r.result_targets = o.result_targets;
        r.result_rows = o.result_rows;
    }
    r.controls = o.controls;
    r.notices = compact_json(notices_json(o.notices));
    r.qc_failures = compact_json(qc_failures_json(o.qc_failures));
    return r;
}

// Not an exact inverse of record_of_load: unset optionals collapse to plain values (a missing size
// becomes -1, missing bytes an empty array), and the controls and qc_failures are not carried
// over. Code that must tell "not kept" from "none" has to ask the record itself, as analysis_json
// does.
Outcome outcome_of_record(const AnalysisRecord& r) {
    Outcome o;
    o.LAST_ERROR = r.last_error;
    o.source.path = r.path;
    o.source.file_name = r.file_name;
    o.source.sha256 = r.sha256;
    o.source.bytes = r.size.value_or(-1);
    o.loaded_at = r.moment;
    o.raw = r.raw.value_or(QByteArray());
    o.program = ProgramStamp{r.program_name, r.program_version, r.program_revision};
    o.samples_pane = r.samples_pane;
    o.qc_pane = r.qc_pane;
    o.qc_marks = r.qc_marks;
    o.no_ntc = r.no_ntc;
    o.no_repetitions_pko = r.no_repetitions_pko;
    o.good_targets = r.good_targets.value_or(QStringList());
    o.poor_targets = r.poor_targets.value_or(QStringList());
    o.sample_names = r.sample_names;
    o.result_targets = r.result_targets;
    o.result_rows = r.result_rows;
    o.notices = notices_from_json(notices_of(r));
    return o;
}

std::optional<Rerun> rerun_record(const AnalysisRecord& stored) {
    if (!stored.raw) {
        return std::nullopt;
    }
    LoadRequest request;
    request.path = stored.path;
    request.bytes = *stored.raw;
    Rerun rerun;
    rerun.outcome = load(request);
    // Must come before record_of_load, which copies this moment into the second record.
    rerun.outcome.loaded_at = stored.moment; // the same analysis, read again
    const AnalysisRecord again = record_of_load(rerun.outcome);
    rerun.differences = analysis_differences(stored, again);
    // Example: the stored notices are "[]" and a newer revision finds one. The name of that part
    // is first in differences, then moves to other_wording, and differences ends up empty. With
    // equal revisions it stays a difference.
    if (stored.program_revision != rerun.outcome.program.revision) {
        rerun.other_wording = explanation_differences(stored, again);
        for (const QString& part : rerun.other_wording) {
            // Removal goes by the text of the name. It works because analysis_differences takes
            // these names from the same explanation_differences.
            rerun.differences.removeAll(part);
        }
    }
    return rerun;
}

// Makes one row for each target in the union of ntc_amplified and the keys of pko_cqs; accepted
// only sets a flag on such a row. With ntc_amplified {A} and pko_cqs {B: 24.5, 25.1} the rows are
// A with "[]" and B with "[24.5,25.1]".
std::vector<ControlRow> control_rows(const trend::RunControls& controls) {
    NameSet targets = controls.ntc_amplified;
    for (const auto& entry : controls.pko_cqs) {
        targets.insert(entry.first);
    }
    std::vector<ControlRow> out;
    for (const QString& target : targets) {
        ControlRow row;
        row.target = target;
        row.accepted = controls.accepted.count(target) != 0;
        row.ntc_amplified = controls.ntc_amplified.count(target) != 0;
        QJsonArray cqs;
        if (auto it = controls.pko_cqs.find(target); it != controls.pko_cqs.end()) {
            for (double cq : it->second) {
                cqs.push_back(cq);
            }
        }
        row.pko_cqs = QString::fromUtf8(QJsonDocument(cqs).toJson(QJsonDocument::Compact));
        out.push_back(std::move(row));
    }
    return out;
}

void add_control_row(trend::RunControls& controls, const ControlRow& row) {
    std::vector<double> cqs;
    for (const QJsonValue& v : QJsonDocument::fromJson(row.pko_cqs.toUtf8()).array()) {
        cqs.push_back(v.toDouble());
    }
    // An empty list adds no key, so a target known only for its amplified NTC does not come back
    // as one with PKO values. Text that does not parse as a JSON array counts as empty too.
    if (!cqs.empty()) {
        controls.pko_cqs[row.target] = std::move(cqs);
    }
    if (row.accepted) {
        controls.accepted.insert(row.target);
    }
    if (row.ntc_amplified) {
        controls.ntc_amplified.insert(row.target);
    }
}

QStringList analysis_differences(const AnalysisRecord& a, const AnalysisRecord& b) {
    QStringList out;
    auto differs = [&out](bool same, const char* what) {
        if (!same) {
            out.push_back(QString::fromUtf8(what));
        }
    };
    differs(a.last_error == b.last_error, "LAST_ERROR");
    differs(a.samples_pane == b.samples_pane, "панель «1.1. Анализ данных ПЦР»");
    differs(a.qc_pane == b.qc_pane, "панель «1.3. Результат контроля качества ПЦР»");
    differs(a.qc_marks == b.qc_marks, "таблица контроля качества");
    differs(a.no_ntc == b.no_ntc && a.no_repetitions_pko == b.no_repetitions_pko, "признаки NTC/PKO");
    differs(a.good_targets == b.good_targets && a.poor_targets == b.poor_targets, "мишени");
    differs(a.sample_names == b.sample_names, "образцы");
    // Equal sizes are settled first, since the loop indexes both vectors with the same i; it stops
    // at the first row that differs.
    bool rows_same = a.result_targets == b.result_targets && a.result_rows.size() == b.result_rows.size();
    for (std::size_t i = 0; rows_same && i < a.result_rows.size(); ++i) {
        rows_same = a.result_rows[i].name == b.result_rows[i].name &&
                    a.result_rows[i].marks == b.result_rows[i].marks;
    }
    differs(rows_same, "результаты");
    out += explanation_differences(a, b);
    return out;
}

// Compares the stored JSON as text without parsing it, so both sides need to be written the same
// way, by compact_json.
QStringList explanation_differences(const AnalysisRecord& a, const AnalysisRecord& b) {
    QStringList out;
    // Records made before the notices were kept hold none to compare.
    if (a.notices && b.notices && *a.notices != *b.notices) {
        out.push_back(QStringLiteral("замечания к данным"));
    }
    if (a.qc_failures && b.qc_failures && *a.qc_failures != *b.qc_failures) {
        out.push_back(QStringLiteral("мишени, не прошедшие контроль"));
    }
    return out;
}

bool same_analysis(const AnalysisRecord& a, const AnalysisRecord& b) {
    return analysis_differences(a, b).isEmpty();
}

// Success is tested first, and an unset or empty poor_targets counts as a full pass. Any code
// other than SUCCESS and NOT_YET_ANALYZED is "failed".
QString qc_outcome_key(const AnalysisRecord& r) {
    if (r.last_error == SUCCESS) {
        return r.poor_targets && !r.poor_targets->isEmpty() ? QStringLiteral("partially_passed")
                                                            : QStringLiteral("passed");
    }
    return r.last_error == NOT_YET_ANALYZED ? QStringLiteral("not_read") : QStringLiteral("failed");
}

// Starts from the outcome's JSON and then inserts over it; insert replaces a key already there.
// This lets the record's own notices decide: stored "[]" prints as an empty array, unset as null,
// a distinction the outcome has lost.
QJsonObject analysis_json(const AnalysisRecord& r) {
    QJsonObject json = outcome_json(outcome_of_record(r));
    json.insert(QStringLiteral("id"), r.id);
    json.insert(QStringLiteral("recorded_at"), moment_text(r.moment));
    // As `analyze --json` names them; null for a record made before they were kept.
    json.insert(QStringLiteral("notices"),
                r.notices ? QJsonValue(notices_of(r)) : QJsonValue(QJsonValue::Null));
    json.insert(QStringLiteral("qc_failures"),
                r.qc_failures ? QJsonValue(qc_failures_of(r)) : QJsonValue(QJsonValue::Null));
    // The analysis's kit lot (null when none was given), and the lots given after the load.
    const QString lot = lot_of(r);
    json.insert(QStringLiteral("kit_lot"), lot.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(lot));
    QJsonArray later;
    for (const LotRecord& l : r.later_lots) {
        later.push_back(QJsonObject{{QStringLiteral("kit_lot"), l.kit_lot},
                                    {QStringLiteral("recorded_at"), moment_text(l.moment)}});
    }
    json.insert(QStringLiteral("kit_lot_given_later"), later);
    return json;
}

// Relies on later_lots being oldest first.
QString lot_of(const AnalysisRecord& record) {
    return record.later_lots.empty() ? record.kit_lot : record.later_lots.back().kit_lot;
}

QString compact_json(const QJsonArray& array) {
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Returns an empty array both for unset notices and for text that does not parse.
QJsonArray notices_of(const AnalysisRecord& record) {
    return record.notices ? QJsonDocument::fromJson(record.notices->toUtf8()).array() : QJsonArray();
}

QJsonArray qc_failures_of(const AnalysisRecord& record) {
    return record.qc_failures ? QJsonDocument::fromJson(record.qc_failures->toUtf8()).array() : QJsonArray();
}

// Call it once the file is completely written, and signed if it is to be: the hash is taken from
// the bytes on disk at this moment, and a later change to the file would no longer match it.
std::optional<WrittenFile> written_file_of(qint64 analysis_id, const QString& kind, const QString& path,
                                           const QString& operator_name, const QString& test_date,
                                           std::optional<qint64> reissue_of,
                                           const std::optional<FileSigner>& signer) {
    const std::optional<QByteArray> bytes = read_whole_file(path);
    if (!bytes) {
        return std::nullopt;
    }
    WrittenFile f;
    f.analysis_id = analysis_id;
    f.kind = kind;
    f.path = recorded_file_name(absolute_file_name(path));
    f.sha256 = sha256_hex(*bytes);
    f.operator_name = operator_name;
    f.test_date = test_date;
    f.moment = QDateTime::currentDateTimeUtc();
    f.reissue_of = reissue_of;
    if (signer) {
        f.signer_sha256 = signer->sha256;
        f.signer_subject = signer->subject;
    }
    return f;
}

// Converting to UTC before formatting makes the closing Z true: 05:31:22.123 at UTC+3 is written
// as 02:31:22.123Z.
QString moment_text(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Checks the shape only, where d stands for a digit and other characters for themselves. Month 13
// passes here; moment_from_text checks the ranges.
bool moment_as_written(const QString& text) {
    static const QString shape = QStringLiteral("dddd-dd-ddTdd:dd:dd.dddZ");
    // Equal length also keeps text[i] within bounds in the loop below.
    if (text.size() != shape.size()) {
        return false;
    }
    for (qsizetype i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9');
        if (shape[i] == QLatin1Char('d') ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

QDateTime moment_from_text(const QString& text) {
    // A moment as moment_text writes it is read field by field, in UTC throughout: the general
    // parser reads it as a local time first, and each local time asks the C library's time zone
    // (a lock that every thread reading moments would wait on).
    if (moment_as_written(text)) {
        // Reads digits at a fixed offset without checks, which moment_as_written has already made.
        // For "2026-12-16T…" number(5, 2) gives 1, then 1 * 10 + 2 = 12.
        auto number = [&text](qsizetype at, qsizetype digits) {
            int n = 0;
            for (qsizetype i = at; i < at + digits; ++i) {
                n = n * 10 + (text[i].unicode() - u'0');
            }
            return n;
        };
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
        // A well-shaped text with an impossible date or time falls through to the general parser,
        // which yields an invalid moment.
        if (date.isValid() && time.isValid()) {
            return QDateTime(date, time, Qt::UTC);
        }
    }
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    // Relabels the parsed clock reading as UTC without shifting it; a conversion such as toUTC
    // would move it by the local offset.
    t.setTimeSpec(Qt::UTC);
    return t;
}

} // namespace tamvero::history
