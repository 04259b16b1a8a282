#include "core/call.h"

#include "core/catalogue.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tamvero {

QString mark_text(Mark mark) {
    switch (mark) {
    case Mark::Mut:
        return QC_MUT;
    case Mark::Ref:
        return QC_REF;
    case Mark::Failure:
        return QC_FAILURE;
    case Mark::NotLoaded:
        break;
    }
    return QC_NOT_LOADED;
}

std::optional<Mark> mark_of(const QString& text) {
    for (Mark mark : ALL_MARKS) {
        if (text == mark_text(mark)) {
            return mark;
        }
    }
    return std::nullopt;
}

QString dcq_text(double dcq, Precision precision) {
    if (precision == Precision::Printed) {
        return QString::number(dcq, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
    }
    if (!std::isfinite(dcq)) {
        return QStringLiteral("—");
    }
    QString text = QLocale(QLocale::Russian, QLocale::Russia).toString(dcq, 'f', 3);
    if (text.endsWith(u'0')) {
        text.chop(1);
    }
    return text;
}

QString cq_text(double cq, Precision precision) {
    if (cq == NO_CQ_VALUE) {
        return QStringLiteral("нет Cq");
    }
    return dcq_text(cq, precision);
}

QString dcq_text(double dcq, bool without_cq, Precision precision) {
    return without_cq ? cq_text(NO_CQ_VALUE) : dcq_text(dcq, precision);
}

namespace {

bool has_no_cq(const std::vector<double>& cqs) {
    return std::find(cqs.begin(), cqs.end(), NO_CQ_VALUE) != cqs.end();
}

} // namespace

QString replicate_dcq_text(const CallDetail& d, std::size_t i, Precision precision) {
    const bool without_cq = (i < d.target_cqs.size() && d.target_cqs[i] == NO_CQ_VALUE) || has_no_cq(d.o_cqs);
    return dcq_text(i < d.dcqs.size() ? d.dcqs[i] : 0.0, without_cq, precision);
}

QString replicate_dcqs_text(const CallDetail& d, Precision precision) {
    QStringList parts;
    for (std::size_t i = 0; i < d.dcqs.size(); ++i) {
        parts.push_back(replicate_dcq_text(d, i, precision));
    }
    return parts.join(QStringLiteral("; "));
}

QString o_mean_text(const CallDetail& d, Precision precision) {
    return d.o_mean ? dcq_text(*d.o_mean, has_no_cq(d.o_cqs), precision) : QStringLiteral("?");
}

QString cq_label(double cq) {
    return cq == NO_CQ_VALUE ? cq_text(cq) : QStringLiteral("Cq %1").arg(cq_text(cq));
}

QString threshold_text(double value) {
    return QString::number(value, 'g', 6).replace(QLatin1Char('.'), QLatin1Char(','));
}

namespace {

QString joined(const std::vector<double>& values, Precision precision, QString (*format)(double, Precision)) {
    QStringList parts;
    for (double v : values) {
        parts.push_back(format(v, precision));
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace

QString cq_list_text(const std::vector<double>& cqs, Precision precision) {
    return joined(cqs, precision, cq_text);
}

QString dcq_list_text(const std::vector<double>& dcqs, Precision precision) {
    return joined(dcqs, precision, dcq_text);
}

QString rule_sentence(const CallDetail& d, SentenceFor where) {
    const bool in_cell = where == SentenceFor::Export;
    const Precision precision = in_cell ? Precision::Printed : Precision::Fine;
    // The value the rule compared with: a ΔCq of PKO, or one of the kit's fixed limits.
    const QString compared = d.limit ? dcq_text(*d.limit, precision) : QStringLiteral("?");
    const QString fixed_limit = !d.limit  ? QStringLiteral("?")
                                : in_cell ? threshold_text(*d.limit)
                                          : dcq_text(*d.limit, precision);
    // What a cell of its own carries that a tooltip shows on the lines below.
    auto numbers = [in_cell](const QString& format, const QString& values) {
        return in_cell ? format.arg(values) : QString();
    };
    const QString replicate_dcqs = numbers(QStringLiteral(" (ΔCq: %1)"), replicate_dcqs_text(d, precision));
    const QString ipc_cqs = numbers(QStringLiteral("; Cq VIC: %1"), cq_list_text(d.ipc_cqs, precision));
    // The window's pane that says more.
    auto see = [in_cell](const char* pane) {
        return in_cell ? QString() : QStringLiteral(" (см. %1)").arg(QLatin1String(pane));
    };
    switch (d.rule) {
    case CallRule::Agreed:
        // A single replicate agrees with nobody: it is called on its own.
        return QStringLiteral("%1: ΔCq от −1 до ΔCq PKO (%2) включительно — «%3», выше ΔCq PKO — «%4».")
            .arg(d.target_cqs.size() == 1 ? QStringLiteral("Один повтор")
                                          : QStringLiteral("Все повторы согласны"),
                 compared, mark_text(Mark::Mut), mark_text(Mark::Ref));
    case CallRule::ReplicatesDisagree:
        return QStringLiteral("Повторы расходятся: ΔCq одного не выше ΔCq PKO (%1), другого выше%2.")
            .arg(compared, replicate_dcqs);
    case CallRule::DcqBelowMinusOne:
        return QStringLiteral("ΔCq повтора ниже −1%1.").arg(replicate_dcqs);
    case CallRule::OTooLate:
        return QStringLiteral("Среднее Cq O образца%1 выше %2: образец не анализируется.")
            .arg(numbers(QStringLiteral(" (%1)"), o_mean_text(d, precision)), fixed_limit);
    case CallRule::FailedIpc:
        return QStringLiteral("Лунки образца по этой мишени не прошли контроль IPC (Cq VIC должен быть "
                              "больше 0 и не больше %1%2).")
            .arg(fixed_limit, ipc_cqs);
    case CallRule::FailedIpcOnO:
        return QStringLiteral("Лунки O образца не прошли контроль IPC (Cq VIC должен быть больше 0 и не "
                              "больше %1%2): образец исключён из анализа.")
            .arg(fixed_limit, ipc_cqs);
    case CallRule::TargetExcluded:
        return QStringLiteral("Мишень исключена из анализа: контрольные образцы по ней не прошли проверку%1.")
            .arg(see("1.3"));
    case CallRule::SampleExcluded:
        return QStringLiteral(
                   "Образец или его лунки этой мишени исключены из анализа при контроле качества%1.")
            .arg(see("1.1"));
    case CallRule::NotTested:
        break;
    }
    return QStringLiteral("Образец по этой мишени не исследовался.");
}

} // namespace tamvero
