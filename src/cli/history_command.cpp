// The history commands of the command line, and the recording of files written by `analyze`.
#include "cli/cli.h"

#include "core/catalogue.h"
#include "core/chain_head.h"
#include "core/file_name.h"
#include "history/file_recording.h"
#include "history/history.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <set>

namespace tamvero::cli {

namespace {

QString or_dash(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("—");
}

QString record_text(const history::AnalysisRecord& r, const std::vector<history::WrittenFile>& files) {
    QString out;
    out += QStringLiteral("== № %1\n").arg(r.id);
    out += QStringLiteral("Записано (UTC): %1\n").arg(history::moment_text(r.moment));
    out += QStringLiteral("Файл: %1\n").arg(visible_controls(r.path));
    out += QStringLiteral("Размер: %1\n").arg(r.size ? QString::number(*r.size) : QStringLiteral("—"));
    out += QStringLiteral("SHA-256: %1\n").arg(or_dash(r.sha256));
    out +=
        QStringLiteral("Программа: %1 %2 (%3)\n").arg(r.program_name, r.program_version, r.program_revision);
    out += QStringLiteral("LAST_ERROR: %1\n").arg(r.last_error);
    const QString lot = lot_of(r);
    out += QStringLiteral("Серия набора: %1\n")
               .arg(lot.isEmpty() ? QStringLiteral("не указана") : visible_controls(lot));
    for (const history::LotRecord& l : r.later_lots) {
        out += QStringLiteral("Серия набора указана после загрузки (UTC %1): %2\n")
                   .arg(history::moment_text(l.moment), visible_controls(l.kit_lot));
    }
    out += analysis_text(r.samples_pane, r.qc_pane, r.qc_marks, r.last_error == SUCCESS, r.result_targets,
                         r.result_rows);
    // Kept since schema version 4: a record made before has neither section.
    if (r.notices) {
        out += QStringLiteral("-- Замечания к данным\n");
        const QJsonArray notices = history::notices_of(r);
        for (const QJsonValue& n : notices) {
            out +=
                visible_controls(n.toObject().value(QStringLiteral("text")).toString()) + QLatin1Char('\n');
        }
        if (notices.isEmpty()) {
            out += QStringLiteral("нет\n");
        }
    }
    if (r.qc_failures) {
        out += QStringLiteral("-- Мишени, не прошедшие контроль\n");
        const QJsonArray failures = history::qc_failures_of(r);
        for (const QJsonValue& v : failures) {
            const QJsonObject f = v.toObject();
            QStringList values;
            for (const QJsonValue& value : f.value(QStringLiteral("values")).toArray()) {
                values.push_back(
                    QString::number(value.toDouble(), 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')));
            }
            out +=
                QStringLiteral("%1\tконтроль %2: %3%4\n")
                    .arg(f.value(QStringLiteral("target")).toString(),
                         f.value(QStringLiteral("control")).toString(),
                         f.value(QStringLiteral("rule")).toString(),
                         values.isEmpty() ? QString()
                                          : QStringLiteral(" (%1)").arg(values.join(QStringLiteral("; "))));
        }
        if (failures.isEmpty()) {
            out += QStringLiteral("нет\n");
        }
    }
    if (!files.empty()) {
        out += QStringLiteral("-- Записанные файлы\n");
        for (const history::WrittenFile& f : files) {
            out += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                       .arg(history::moment_text(f.moment), f.kind, visible_controls(f.path), f.sha256,
                            visible_controls(f.operator_name), f.test_date);
            // A reissue says so after the fields every file has: a reissue of this analysis, as
            // the program marks one; any other mark is not repeated as if it held.
            if (f.reissue_of && *f.reissue_of == r.id) {
                out += QStringLiteral("\tповторная выдача по анализу № %1").arg(*f.reissue_of);
            } else if (f.reissue_of) {
                out += QStringLiteral("\tотметка о повторной выдаче не сходится с анализом (№ %1): "
                                      "проверьте историю (history verify)")
                           .arg(*f.reissue_of);
            }
            if (f.signer_sha256) {
                out += QStringLiteral("\tподписан: %1 (сертификат SHA-256 %2)")
                           .arg(visible_controls(f.signer_subject.value_or(QString())), *f.signer_sha256);
            }
            out += QLatin1Char('\n');
        }
    }
    return out;
}

QJsonObject written_file_json(const history::WrittenFile& f) {
    QJsonObject json;
    json.insert(QStringLiteral("id"), f.id);
    json.insert(QStringLiteral("kind"), f.kind);
    json.insert(QStringLiteral("path"), f.path);
    json.insert(QStringLiteral("sha256"), f.sha256);
    json.insert(QStringLiteral("operator"), f.operator_name);
    json.insert(QStringLiteral("test_date"), f.test_date);
    json.insert(QStringLiteral("recorded_at"), history::moment_text(f.moment));
    // The analysis whose file this is written again; null for a first issue.
    json.insert(QStringLiteral("reissue_of"),
                f.reissue_of ? QJsonValue(*f.reissue_of) : QJsonValue(QJsonValue::Null));
    // The signer of a signed protocol; null for a file that is not signed.
    json.insert(QStringLiteral("signer"),
                f.signer_sha256 ? QJsonValue(QJsonObject{
                                      {QStringLiteral("certificate_sha256"), *f.signer_sha256},
                                      {QStringLiteral("subject"), f.signer_subject.value_or(QString())}})
                                : QJsonValue(QJsonValue::Null));
    return json;
}

} // namespace

bool history_never_written(const QString& where) {
    const history::ParsedLocation parsed = history::parse_location(where);
    return parsed.location && parsed.location->kind == history::Location::Kind::Sqlite &&
           !QFileInfo::exists(parsed.location->sqlite_path) &&
           !QFileInfo(QFileInfo(parsed.location->sqlite_path).path()).isFile();
}

int run_history_command(const Options& options, QByteArray& out, QByteArray& err) {
    auto failed = [&err](const QString& text, int code = EXIT_HISTORY_FAILED) {
        err += QStringLiteral("tamvero-egfr-cli: %1\n").arg(text).toUtf8();
        return code;
    };
    if (is_release_command(options.command)) {
        return run_release_command(options, out, err);
    }
    if (options.command == Command::HistoryInitPostgres &&
        !(options.release.grant_analysts.isEmpty() && options.release.grant_reviewers.isEmpty())) {
        // Staff roles that exist already made members of a group: the set-up is done once.
        const QStringList grants = history::postgres_grant_statements({}, options.release.grant_analysts,
                                                                      options.release.grant_reviewers);
        if (!options.run_setup) {
            for (const QString& sql : grants) {
                out += (sql + QStringLiteral(";\n")).toUtf8();
            }
            return EXIT_ALL_PASSED;
        }
        QString why;
        return history::run_postgres_statements(options.history, grants, &why) ? EXIT_ALL_PASSED
                                                                               : failed(why);
    }
    if (options.command == Command::HistoryInitPostgres) {
        if (!options.run_setup) {
            out += QStringLiteral(
                       "-- Тамверо EGFR: роли %1 (владелец таблиц истории) и %2 (запись: только SELECT и "
                       "INSERT),\n-- группы tamvero_analysts (запись анализов) и tamvero_reviewers (также "
                       "выпуск результатов),\n"
                       "-- таблицы истории и первое звено цепочки. Выполнить администратором:\n"
                       "--   psql -v ON_ERROR_STOP=1 -d БАЗА -f ЭТОТ_ФАЙЛ\n")
                       .arg(options.owner_role, options.writer_role)
                       .toUtf8();
            for (const QString& sql :
                 history::postgres_setup_statements(options.owner_role, options.writer_role)) {
                out += (sql + QStringLiteral(";\n")).toUtf8();
            }
            return EXIT_ALL_PASSED;
        }
        QString why;
        QStringList changed;
        if (!history::set_up_postgres(options.history, options.owner_role, options.writer_role, &why,
                                      &changed)) {
            return failed(why);
        }
        if (!changed.isEmpty()) {
            out += QStringLiteral("-- Права ролей записи изменены:\n").toUtf8();
            for (const QString& sql : changed) {
                out += (sql + QStringLiteral(";\n")).toUtf8();
            }
        }
        return EXIT_ALL_PASSED;
    }

    // Reading changes nothing: an SQLite history that was never written is simply empty (but a
    // file named for verify must be there: a mistyped name proves nothing).
    QString why;
    const QString where = options.history_given ? options.history : history::default_sqlite_path();
    if (history_never_written(where) &&
        (!options.history_given || options.command != Command::HistoryVerify)) {
        if (options.command == Command::HistoryShow) {
            return failed(QStringLiteral("в истории нет записи № %1").arg(options.history_id),
                          EXIT_ANALYSIS_FAILED);
        }
        out += QStringLiteral("история пуста\n").toUtf8();
        return EXIT_ALL_PASSED;
    }
    const std::unique_ptr<history::History> db = history::History::open(where, &why, history::Access::Read);
    if (!db) {
        return failed(why);
    }
    if (db->schema_version() == 0) {
        return failed(QStringLiteral("в %1 нет таблиц истории этой программы").arg(db->location().display),
                      EXIT_ANALYSIS_FAILED);
    }

    switch (options.command) {
    case Command::HistoryList: {
        history::Filter filter;
        filter.sample = options.sample;
        const auto records = db->list(filter);
        if (!records) {
            return failed(QStringLiteral("история не читается: %1").arg(db->error()));
        }
        for (const history::AnalysisRecord& r : *records) {
            if (options.json) {
                QJsonObject json = history::analysis_json(r);
                json.insert(QStringLiteral("qc_outcome"), history::qc_outcome_key(r));
                out += json_line(json);
            } else {
                // One arg() for all: a file or sample name holding "%1" is text, not a place.
                QString line = QStringLiteral("%1\t%2\t%3\t%4\t%5")
                                   .arg(QString::number(r.id), history::moment_text(r.moment),
                                        visible_controls(r.path), QString::number(r.last_error),
                                        visible_controls(r.sample_names.join(QStringLiteral(", "))));
                // LAST_ERROR is 0 for a run with failed targets too: a sixth column says so.
                if (history::qc_outcome_key(r) == QLatin1String("partially_passed")) {
                    QStringList names;
                    for (const QString& key : get_targets_in_etalon_order(*r.poor_targets)) {
                        names.push_back(targets_names_for_report(key).simplified());
                    }
                    line += QStringLiteral("\tчастично пройден: не прошли контроль %1")
                                .arg(names.join(QStringLiteral(", ")));
                }
                out += (line + u'\n').toUtf8();
            }
        }
        return EXIT_ALL_PASSED;
    }
    case Command::HistoryShow: {
        const auto record = db->analysis(options.history_id);
        if (!record) {
            if (!db->error().isEmpty()) {
                return failed(QStringLiteral("история не читается: %1").arg(db->error()));
            }
            return failed(QStringLiteral("в истории нет записи № %1").arg(options.history_id),
                          EXIT_ANALYSIS_FAILED);
        }
        const auto files = db->written_files(options.history_id);
        if (!files) {
            return failed(QStringLiteral("история не читается: %1").arg(db->error()));
        }
        if (options.json) {
            QJsonObject json = history::analysis_json(*record);
            QJsonArray written;
            for (const history::WrittenFile& f : *files) {
                written.push_back(written_file_json(f));
            }
            json.insert(QStringLiteral("written_files"), written);
            out += json_line(json);
        } else {
            out += record_text(*record, *files).toUtf8();
        }
        return EXIT_ALL_PASSED;
    }
    case Command::HistoryVerify: {
        std::set<qint64> differing;
        QString lines;
        QString notes;
        const auto report = db->verify(
            [&](const history::Verification& v) {
                for (const QString& problem : v.problems) {
                    lines += QStringLiteral("№ %1 (%2): %3\n").arg(v.id).arg(v.path, problem);
                    differing.insert(v.id);
                }
                for (const QString& note : v.notes) {
                    notes += QStringLiteral("№ %1 (%2): не расхождение: %3\n").arg(v.id).arg(v.path, note);
                }
            },
            options.head);
        if (!report) {
            return failed(QStringLiteral("история не читается: %1").arg(db->error()));
        }
        for (const history::Discrepancy& d : report->problems) {
            lines += d.text + QLatin1Char('\n');
            if (d.analysis_id > 0) {
                differing.insert(d.analysis_id);
            }
        }
        out += lines.toUtf8();
        out += notes.toUtf8();
        for (const QString& note : report->notes) {
            out += QStringLiteral("Цепочка: %1\n").arg(note).toUtf8();
        }
        out += QStringLiteral("Проверено записей: %1, с расхождениями: %2\n")
                   .arg(report->analyses)
                   .arg(differing.size())
                   .toUtf8();
        out += QStringLiteral("Записанных файлов: %1, звеньев цепочки: %2, расхождений всего: %3\n")
                   .arg(report->written_files)
                   .arg(report->links)
                   .arg(lines.count(QLatin1Char('\n')))
                   .toUtf8();
        if (report->head.isEmpty()) {
            out += QStringLiteral("Голова цепочки: нет\n").toUtf8();
        } else {
            out += QStringLiteral("Голова цепочки: %1 (звено № %2)\n")
                       .arg(report->head)
                       .arg(report->head_position)
                       .toUtf8();
        }
        return lines.isEmpty() ? EXIT_ALL_PASSED : EXIT_ANALYSIS_FAILED;
    }
    case Command::Analyze:
    case Command::HistoryInitPostgres:
    case Command::QcTrend:
    case Command::HistoryPolicy:
    case Command::HistoryPending:
    case Command::HistoryRelease:
    case Command::HistoryWithdraw:
    case Command::HistoryCorrect:
    case Command::VerifyPdf:
    case Command::LisSend:
    case Command::LisList:
        break;
    }
    return EXIT_USAGE;
}

bool record_written_file(FileOutcome& outcome, const QString& kind, const QString& path,
                         const QString& operator_name, const QString& test_date, QByteArray& err,
                         const QString& signer_sha256, const QString& signer_subject) {
    if (outcome.history == nullptr || !outcome.history_id) {
        return true;
    }
    const std::optional<history::FileSigner> signer =
        signer_sha256.isEmpty() ? std::nullopt
                                : std::optional(history::FileSigner{signer_sha256, signer_subject});
    const history::FileRecorded recorded =
        history::PendingFile(kind, path, operator_name, test_date, std::nullopt, signer)
            .record(*outcome.history, *outcome.history_id);
    if (!recorded.id) {
        err += QStringLiteral("tamvero-egfr-cli: %1\n").arg(recorded.error).toUtf8();
        outcome.history_failed = true;
    }
    return recorded.id.has_value();
}

} // namespace tamvero::cli
