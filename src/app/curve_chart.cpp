#include "app/curve_chart.h"

#include "app/chart_view.h"
#include "core/call.h"
#include "core/catalogue.h"
#include "report/chart.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace tamvero {

namespace {

const QString NO_FILE_TEXT = QStringLiteral("Кривые амплификации появятся после загрузки файла RDML.");
const QString TABLE_TEXT = QStringLiteral(
    "В табличном экспорте нет кривых амплификации: их содержат только файлы RDML (*.rdml, *.rdm).");
const QString CHOOSE_TEXT =
    QStringLiteral("Выберите ячейку таблицы результатов или таблицы контроля качества, "
                   "чтобы увидеть кривые амплификации пробы.");
const QString CAPTION_TEXT = QStringLiteral("Кривые показаны в том виде, в каком их экспортировала программа "
                                            "прибора (CFX, например, вычитает базовую линию).");

bool is_channel(const AmplificationCurve& c, const QString& channel) {
    return c.channel.compare(channel, Qt::CaseInsensitive) == 0;
}

// Blues for FAM, greens for VIC, one shade per replicate.
QColor shade(bool fam, int index) {
    static const QColor blues[] = {QColor(0x1f, 0x5f, 0xbf), QColor(0x4a, 0x90, 0xe2),
                                   QColor(0x0b, 0x3d, 0x91), QColor(0x6f, 0xa8, 0xdc)};
    static const QColor greens[] = {QColor(0x2e, 0x8b, 0x57), QColor(0x5c, 0xb8, 0x5c),
                                    QColor(0x1b, 0x5e, 0x20), QColor(0x8b, 0xc3, 0x4a)};
    return fam ? blues[index % 4] : greens[index % 4];
}

} // namespace

std::vector<const AmplificationCurve*> curvesOfSample(const AmplificationCurves& curves,
                                                      const QString& sample, const QString& target) {
    std::vector<const AmplificationCurve*> fam;
    for (const AmplificationCurve& c : curves.curves) {
        if (c.sample == sample && c.target == target && is_channel(c, FAM)) {
            fam.push_back(&c);
        }
    }
    std::vector<const AmplificationCurve*> out = fam;
    for (const AmplificationCurve* f : fam) {
        for (const AmplificationCurve& c : curves.curves) {
            if (c.well == f->well && is_channel(c, HEX)) {
                out.push_back(&c);
            }
        }
    }
    return out;
}

std::optional<double> fluorAtCycle(const AmplificationCurve& curve, double cycle) {
    const auto& p = curve.points;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        const double a = p[i].cycle;
        const double b = p[i + 1].cycle;
        if ((a <= cycle && cycle <= b) || (b <= cycle && cycle <= a)) {
            if (a == b) {
                return p[i].fluor;
            }
            const double t = (cycle - a) / (b - a);
            return p[i].fluor + t * (p[i + 1].fluor - p[i].fluor);
        }
    }
    if (p.size() == 1 && p.front().cycle == cycle) {
        return p.front().fluor;
    }
    return std::nullopt;
}

CurveChart::CurveChart(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    log_ = new QCheckBox(QStringLiteral("Логарифмическая шкала"), this);
    log_->setToolTip(QStringLiteral("Флуоресценция в логарифмическом масштабе; значения не больше нуля не "
                                    "показываются, и линия кривой на них прерывается"));
    top->addWidget(message_, 1);
    top->addWidget(log_, 0, Qt::AlignTop);
    layout->addLayout(top);

    view_ = new ChartView(this);
    view_->setMinimumHeight(220);
    layout->addWidget(view_, 1);

    caption_ = new QLabel(CAPTION_TEXT, this);
    caption_->setWordWrap(true);
    caption_->setTextFormat(Qt::PlainText);
    QFont small = caption_->font();
    small.setItalic(true);
    caption_->setFont(small);
    layout->addWidget(caption_);

    connect(log_, &QCheckBox::toggled, this, [this] { redraw(); });
    clearCurves();
}

QSize CurveChart::sizeHint() const {
    return QSize(640, 320);
}

bool CurveChart::logarithmic() const {
    return log_->isChecked();
}

void CurveChart::setLogarithmic(bool on) {
    log_->setChecked(on); // redraws through the toggle
}

void CurveChart::clearCurves() {
    curves_ = AmplificationCurves{};
    loaded_ = false;
    sample_.clear();
    target_.clear();
    showMessage(NO_FILE_TEXT);
}

void CurveChart::setCurves(const AmplificationCurves& curves) {
    curves_ = curves;
    loaded_ = true;
    sample_.clear();
    target_.clear();
    showMessage(curves_.from_rdml ? CHOOSE_TEXT : TABLE_TEXT);
}

void CurveChart::showSample(const QString& sample, const QString& target) {
    sample_ = sample;
    target_ = target;
    redraw();
}

void CurveChart::showMessage(const QString& text) {
    message_->setText(text);
    view_->clear();
    caption_->setVisible(curves_.from_rdml);
    log_->setEnabled(false);
}

void CurveChart::redraw() {
    if (!loaded_) {
        showMessage(NO_FILE_TEXT);
        return;
    }
    if (!curves_.from_rdml) {
        showMessage(TABLE_TEXT);
        return;
    }
    if (sample_.isEmpty()) {
        showMessage(CHOOSE_TEXT);
        return;
    }
    const QString target_name = targets_names_for_report(target_);
    const std::vector<const AmplificationCurve*> shown = curvesOfSample(curves_, sample_, target_);
    if (shown.empty()) {
        showMessage(QStringLiteral("В файле нет кривых амплификации пробы «%1» по мишени %2.")
                        .arg(sample_, target_name));
        return;
    }
    showMessage(QString());
    log_->setEnabled(true);
    const bool log = log_->isChecked();

    QStringList wells;
    for (const AmplificationCurve* c : shown) {
        if (is_channel(*c, FAM)) {
            wells.push_back(c->well);
        }
    }
    message_->setText(QStringLiteral("Проба «%1»: мишень %2 (FAM) и внутренний контроль IPC (VIC); лунки %3.")
                          .arg(sample_, target_name, wells.join(QStringLiteral(", "))));

    ChartPlan plan;
    plan.locale = QLocale();
    plan.x.title = QStringLiteral("Цикл");
    plan.x.whole_ticks = true;
    plan.x.room = 0.0;
    plan.y.title = QStringLiteral("Флуоресценция, отн. ед.");
    plan.y.scale = log ? AxisScale::log10 : AxisScale::linear;

    ChartSeries fam_marks;
    fam_marks.label = QStringLiteral("Cq (FAM)");
    fam_marks.line = false;
    fam_marks.marker = {MarkerShape::circle, QColor(0xd5, 0x5e, 0x00), 9.0, true};
    ChartSeries vic_marks;
    vic_marks.label = QStringLiteral("Cq (VIC)");
    vic_marks.line = false;
    vic_marks.marker = {MarkerShape::square, QColor(0x7a, 0x4a, 0x00), 8.0, true};

    int fam_index = 0;
    int vic_index = 0;
    for (const AmplificationCurve* c : shown) {
        const bool fam = is_channel(*c, FAM);
        ChartSeries line;
        line.label =
            QStringLiteral("%1 %2 (%3), %4")
                .arg(c->well, fam ? target_name : QStringLiteral("IPC"), c->channel, cq_label(c->cq));
        line.colour = shade(fam, fam ? fam_index++ : vic_index++);
        line.width = fam ? 2.0 : 1.5;
        line.style = fam ? Qt::SolidLine : Qt::DashLine;
        // Every point as read: on the log scale the painter leaves out those not above zero and
        // breaks the line there, rather than joining across them.
        line.points.reserve(c->points.size());
        for (const CurvePoint& p : c->points) {
            line.points.push_back({p.cycle, p.fluor});
        }
        plan.series.push_back(std::move(line));
        if (c->cq != NO_CQ_VALUE) {
            const std::optional<double> y = fluorAtCycle(*c, c->cq);
            if (y && std::isfinite(*y)) {
                (fam ? fam_marks : vic_marks).points.push_back({c->cq, *y});
            }
        }
    }
    plan.series.push_back(std::move(fam_marks));
    plan.series.push_back(std::move(vic_marks));
    view_->setPlan(plan);
}

} // namespace tamvero
