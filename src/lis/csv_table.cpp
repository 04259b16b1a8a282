// The CSV table for the LIS: ';' between cells so that a spreadsheet in a Russian locale opens it
// in columns, a byte-order mark so that it reads the file as UTF-8, quoting as RFC 4180 has it.
#include "lis/lis_export.h"

#include "core/call.h"
#include "core/catalogue.h"
#include "core/program_info.h"

namespace tamvero {

const QStringList LIS_CSV_HEADER = {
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

namespace {

// The file's data notices in one cell, numbered as the protocols print them, led by the numbers
// of those that may change the row's result.
QString notices_cell(const DataNotices& notices, const QString& sample, const QString& target) {
    QStringList parts;
    const QString concern = cell_concern_text(notices, sample, target);
    if (!concern.isEmpty()) {
        parts.push_back(concern);
    }
    int i = 0;
    for (const DataNotice& n : notices) {
        parts.push_back(numbered_notice_text(n, ++i));
    }
    return parts.join(u' ');
}

} // namespace

std::vector<QStringList> lis_csv_rows(const Outcome& outcome, const LisExport& e) {
    const std::optional<QDate> date = lis_test_date(e.date_exp);
    const QString date_text = date ? date->toString(Qt::ISODate) : e.date_exp;
    const QString version = QStringLiteral("%1 (%2)").arg(program_version(), program_revision());
    const QStringList& targets = outcome.result_targets;
    const QString chain = e.chain.state == ChainAnchor::State::Head ? chain_head_text(e.chain.head, true)
                                                                    : chain_anchor_text(e.chain);
    std::vector<QStringList> rows;
    for (const ResultRow& row : outcome.result_rows) {
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const QString& mark = row.marks[i];
            const std::optional<Mark> called = mark_of(mark);
            if (called == Mark::NotLoaded) {
                continue; // not tested: no row, as the bundle has no Observation for it
            }
            const QString reason = failure_reason(outcome, row.name, targets[i], mark);
            rows.push_back({row.name, targets_names_for_report(targets[i]), mark,
                            result_mark_legend_text(mark), date_text, e.operator_name, e.source.file_name,
                            e.source.sha256.value_or(QString()), version, reason,
                            notices_cell(outcome.notices, row.name, targets[i]), e.kit_lot, chain});
            if (e.release.status != OutputStatus::AsAlways) {
                rows.back().push_back(status_word(e.release.status));
            }
        }
    }
    return rows;
}

QString csv_cell(const QString& text) {
    QString cell = text;
    // Sample and operator names come from outside: a leading =, +, -, @, tab or CR would make a
    // spreadsheet run the cell as a formula. The guard is a leading ', and a cell that already
    // begins with ' gets one too, so that taking the first ' off any guarded cell gives the text
    // back: "'=1+1" is written "''=1+1" and "=1+1" is written "'=1+1".
    if (!cell.isEmpty()) {
        const QChar first = cell.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r' || first == u'\'') {
            cell.prepend(u'\'');
        }
    }
    if (cell.contains(u';') || cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n') ||
        cell.contains(u'\r')) {
        cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        cell = u'"' + cell + u'"';
    }
    return cell;
}

std::optional<QByteArray> lis_csv(const Outcome& outcome, const LisExport& e, QString* error) {
    if (const std::optional<QString> refusal = lis_refusal(outcome, e)) {
        if (error) {
            *error = *refusal;
        }
        return std::nullopt;
    }
    QString text;
    auto add_row = [&text](const QStringList& cells) {
        QStringList written;
        for (const QString& c : cells) {
            written.push_back(csv_cell(c));
        }
        text += written.join(u';') + QStringLiteral("\r\n");
    };
    add_row(e.release.status == OutputStatus::AsAlways
                ? LIS_CSV_HEADER
                : LIS_CSV_HEADER + QStringList{QStringLiteral("Статус результатов")});
    for (const QStringList& row : lis_csv_rows(outcome, e)) {
        add_row(row);
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace tamvero
