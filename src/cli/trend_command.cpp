// `qc-trend`: the controls' trend of the history as JSON or as text.
#include "cli/cli.h"

#include "core/call.h"
#include "core/catalogue.h"
#include "core/qc_trend.h"
#include "history/history.h"
#include "output/output.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

namespace tamvero::cli {

namespace {

QString number(const std::optional<double>& v) {
    return v ? QLocale(QLocale::Russian, QLocale::Russia).toString(*v, 'f', 2) : QStringLiteral("—");
}

QString trend_text(const std::vector<trend::Series>& trend, bool period_shown) {
    if (trend.empty()) {
        return period_shown
                   ? QStringLiteral("За показанные дни в истории нет анализов со значениями контролей\n")
                   : QStringLiteral("В истории нет анализов со значениями контролей\n");
    }
    QString out;
    for (const trend::Series& s : trend) {
        out += QStringLiteral("== %1, %2\n")
                   .arg(targets_names_for_report(s.target), trend::series_title(s.measure));
        for (const trend::Baseline& b : s.baselines) {
            out += QStringLiteral("Базовая линия%1: среднее %2, SD %3, запусков %4%5\n")
                       .arg(b.lot.isEmpty() ? QString() : QStringLiteral(" (серия %1)").arg(b.lot),
                            number(b.mean), number(b.sd), QString::number(b.n),
                            b.provisional ? QStringLiteral(", предварительная") : QString());
        }
        out += QStringLiteral("Точек: %1\n").arg(s.points.size());
        for (const trend::Point& p : s.points) {
            if (p.violations.empty()) {
                continue;
            }
            QStringList rules;
            for (trend::Rule r : p.violations) {
                rules.push_back(trend::rule_name(r));
            }
            out += QStringLiteral("№ %1\t%2\t%3\t%4\tz = %5\t%6\n")
                       .arg(QString::number(p.run_id), p.recorded_at.toUTC().toString(Qt::ISODate), p.file,
                            number(p.value), number(p.z), rules.join(QStringLiteral(", ")));
        }
        for (const trend::RunMark& m : s.ntc_amplified) {
            out += QStringLiteral("№ %1\t%2\t%3\tNTC амплифицировался\n")
                       .arg(QString::number(m.run_id), m.recorded_at.toUTC().toString(Qt::ISODate), m.file);
        }
        for (const trend::Point& p : s.points) {
            if (p.no_cq) {
                out += QStringLiteral("№ %1\t%2\t%3\t%4\tвне расчёта\n")
                           .arg(QString::number(p.run_id), p.recorded_at.toUTC().toString(Qt::ISODate),
                                p.file, cq_text(NO_CQ_VALUE));
            }
        }
        for (const trend::Repeat& r : s.repeats) {
            out += QStringLiteral("№ %1\t%2\t%3\tповторная загрузка файла запуска № %4\n")
                       .arg(QString::number(r.run.run_id), r.run.recorded_at.toUTC().toString(Qt::ISODate),
                            r.run.file, QString::number(r.first));
        }
    }
    return out;
}

} // namespace

// What the trend was narrowed to, for the report.
QStringList selection_of(const Options& options) {
    QStringList out;
    if (!options.trend_target.isEmpty()) {
        out.push_back(QStringLiteral("мишень %1").arg(targets_names_for_report(options.trend_target)));
    }
    if (!options.from.isEmpty() || !options.to.isEmpty()) {
        out.push_back(QStringLiteral("базовая линия по запускам%1%2")
                          .arg(options.from.isEmpty() ? QString() : QStringLiteral(" с ") + options.from,
                               options.to.isEmpty() ? QString() : QStringLiteral(" по ") + options.to));
    }
    if (!options.show_from.isEmpty() || !options.show_to.isEmpty()) {
        out.push_back(
            QStringLiteral("показаны запуски%1%2")
                .arg(options.show_from.isEmpty() ? QString() : QStringLiteral(" с ") + options.show_from,
                     options.show_to.isEmpty() ? QString() : QStringLiteral(" по ") + options.show_to));
    }
    if (options.baseline_runs) {
        out.push_back(QStringLiteral("базовая линия по %1 первым запускам").arg(*options.baseline_runs));
    }
    if (!options.lot.isEmpty()) {
        out.push_back(QStringLiteral("базовая линия по серии набора %1").arg(options.lot));
    }
    return out;
}

int run_trend_command(const Options& options, QByteArray& out, QByteArray& err) {
    // Read as the history commands read: read-only; a default history never written is empty.
    const QString where = options.history_given ? options.history : history::default_sqlite_path();
    const history::ParsedLocation parsed = history::parse_location(where);
    auto print = [&](const std::vector<trend::Series>& trend) {
        if (!options.trend_pdf.isEmpty()) {
            // The history read is one of the files the report may not replace.
            std::vector<output::Kept> keep = output::history_files(history::default_sqlite_path());
            if (parsed.location && parsed.location->kind == history::Location::Kind::Sqlite) {
                const auto given = output::history_files(parsed.location->sqlite_path);
                keep.insert(keep.end(), given.begin(), given.end());
            }
            const QString shown = parsed.location ? parsed.location->display : where;
            const output::Written written =
                output::write_trend_report(trend, {options.trend_pdf, shown, selection_of(options), keep});
            if (!written.ok) {
                err += QStringLiteral("tamvero-egfr-cli: %1\n")
                           .arg(written.refusal ? *written.refusal : written.error)
                           .toUtf8();
                return EXIT_ANALYSIS_FAILED;
            }
        }
        if (options.json) {
            out += json_line(trend::trend_json(trend));
        } else {
            out += trend_text(trend, !options.show_from.isEmpty() || !options.show_to.isEmpty()).toUtf8();
            if (!options.trend_pdf.isEmpty()) {
                out += QStringLiteral("Отчёт записан: %1\n").arg(options.trend_pdf).toUtf8();
            }
        }
        return EXIT_ALL_PASSED;
    };
    if (!options.history_given && parsed.location &&
        parsed.location->kind == history::Location::Kind::Sqlite &&
        !QFileInfo::exists(parsed.location->sqlite_path)) {
        return print({});
    }
    QString why;
    const std::unique_ptr<history::History> db = history::History::open(where, &why, history::Access::Read);
    if (!db) {
        err += QStringLiteral("tamvero-egfr-cli: %1\n").arg(why).toUtf8();
        return EXIT_HISTORY_FAILED;
    }
    if (db->schema_version() == 0) {
        err += QStringLiteral("tamvero-egfr-cli: в %1 нет таблиц истории этой программы\n")
                   .arg(db->location().display)
                   .toUtf8();
        return EXIT_ANALYSIS_FAILED;
    }
    const QStringList targets =
        options.trend_target.isEmpty() ? QStringList{} : QStringList{options.trend_target};
    trend::Options trend_options;
    trend_options.baseline_runs = options.baseline_runs;
    // Days of the local calendar: from its first moment, to the first moment of the day after.
    if (!options.from.isEmpty()) {
        trend_options.from = QDateTime(*date_argument(options.from), QTime(0, 0)).toUTC();
    }
    if (!options.to.isEmpty()) {
        trend_options.until = QDateTime(date_argument(options.to)->addDays(1), QTime(0, 0)).toUTC();
    }
    if (!options.lot.isEmpty()) {
        trend_options.lot = options.lot;
    }
    if (!options.show_from.isEmpty()) {
        trend_options.shown_from = QDateTime(*date_argument(options.show_from), QTime(0, 0)).toUTC();
    }
    if (!options.show_to.isEmpty()) {
        trend_options.shown_until =
            QDateTime(date_argument(options.show_to)->addDays(1), QTime(0, 0)).toUTC();
    }
    trend_options.targets = targets;
    const auto runs = db->trend_runs(trend_options);
    if (!runs) {
        err += QStringLiteral("tamvero-egfr-cli: история не читается: %1\n").arg(db->error()).toUtf8();
        return EXIT_HISTORY_FAILED;
    }
    return print(trend::build_trend(*runs, trend_options));
}

} // namespace tamvero::cli
