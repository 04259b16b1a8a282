#include "app/trend_dialog.h"

#include "app/history_side.h"
#include "core/catalogue.h"
#include "report/trend_chart.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>
#include <utility>

namespace tamvero {

namespace {

QString number(const std::optional<double>& v, const QLocale& locale) {
    return v ? locale.toString(*v, 'f', 2) : QStringLiteral("—");
}

// Days of the local calendar, as the command line's --from/--to and --show-from/--show-to: from
// the first moment of the first to the first moment of the day after the last.
QDateTime dayStart(const QDate& day) {
    return QDateTime(day, QTime(0, 0)).toUTC();
}

// The days between two fields, in either order, both included: [first moment, moment after).
std::pair<QDateTime, QDateTime> daysOf(const QDateEdit* a, const QDateEdit* b) {
    return {dayStart(std::min(a->date(), b->date())), dayStart(std::max(a->date(), b->date()).addDays(1))};
}

QTableWidgetItem* readOnly(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

QStringList rejectionsOfRun(history::History& history, qint64 id, const QDateTime& recordedAt,
                            const trend::RunControls& controls) {
    QStringList targets;
    for (const auto& [target, cqs] : controls.pko_cqs) {
        targets.push_back(target);
    }
    if (targets.isEmpty()) {
        return {};
    }
    // The run's own moment shown: read are the few runs before it that the rules look back on and
    // the first runs of its lot, whatever the size of the history.
    trend::Options options;
    options.targets = targets;
    options.shown_from = recordedAt;
    options.shown_until = recordedAt.addMSecs(1);
    const auto runs = history.trend_runs(options);
    if (!runs) {
        return {};
    }
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QStringList out;
    for (const trend::Series& s : trend::build_trend(*runs, options)) {
        for (const trend::Point& p : s.points) {
            if (p.run_id != id) {
                continue;
            }
            QStringList rules;
            for (trend::Rule r : p.violations) {
                if (!trend::is_warning(r)) {
                    rules.push_back(trend::rule_name(r));
                }
            }
            if (!rules.isEmpty()) {
                out.push_back(QStringLiteral("%1, %2: %3 (z = %4)")
                                  .arg(targets_names_for_report(s.target), trend::series_title(s.measure),
                                       rules.join(QStringLiteral(", ")), number(p.z, russian)));
            }
        }
    }
    return out;
}

QString rejectionSummary(qint64 id, qsizetype count) {
    return QStringLiteral("Контроль качества во времени: запуск № %1 нарушает правила Вестгарда (%2)")
        .arg(id)
        .arg(count);
}

QString rejectionNotice(qint64 id, const QStringList& rejections) {
    return QStringLiteral("Контроль качества во времени: запуск № %1 нарушает правила Вестгарда — %2")
        .arg(id)
        .arg(rejections.join(QStringLiteral("; ")));
}

TrendDialog::TrendDialog(HistorySide& history, QWidget* parent)
    : TrendDialog([h = &history] { return h->historyLocation(); }, parent) {}

TrendDialog::TrendDialog(std::function<QString()> location, QWidget* parent)
    : QDialog(parent), location_(std::move(location)), worker_(std::make_unique<HistoryWorker>(this)) {
    setWindowTitle(TREND_WINDOW_TITLE);
    setObjectName(QStringLiteral("trendDialog"));
    resize(1000, 760);
    auto* layout = new QVBoxLayout(this);

    createChoices(layout);
    createViews(layout);
}

void TrendDialog::createChoices(QVBoxLayout* layout) {
    auto* top = new QHBoxLayout;
    auto* targetLabel = new QLabel(QStringLiteral("Мишень:"), this);
    targetBox_ = new QComboBox(this);
    targetBox_->setObjectName(QStringLiteral("trendTarget"));
    targetLabel->setBuddy(targetBox_);
    auto* seriesLabel = new QLabel(QStringLiteral("Показатель:"), this);
    seriesBox_ = new QComboBox(this);
    seriesBox_->setObjectName(QStringLiteral("trendSeries"));
    seriesLabel->setBuddy(seriesBox_);
    auto* shownLabel = new QLabel(QStringLiteral("Показаны запуски:"), this);
    shownPick_ = new QComboBox(this);
    shownPick_->setObjectName(QStringLiteral("trendShownPick"));
    shownPick_->addItem(QStringLiteral("за последние 3 месяца"), int(ShownPick::LastThreeMonths));
    shownPick_->addItem(QStringLiteral("за последний год"), int(ShownPick::LastYear));
    shownPick_->addItem(QStringLiteral("весь период"), int(ShownPick::Whole));
    shownPick_->addItem(QStringLiteral("за дни"), int(ShownPick::Period));
    shownLabel->setBuddy(shownPick_);
    auto* baselineLabel = new QLabel(QStringLiteral("Запусков в базовой линии:"), this);
    baselineRuns_ = new QSpinBox(this);
    baselineRuns_->setObjectName(QStringLiteral("trendBaselineRuns"));
    baselineRuns_->setRange(2, 1000);
    baselineRuns_->setValue(trend::MIN_BASELINE_RUNS);
    baselineLabel->setBuddy(baselineRuns_);
    auto* pickLabel = new QLabel(QStringLiteral("Базовая линия:"), this);
    baselinePick_ = new QComboBox(this);
    baselinePick_->setObjectName(QStringLiteral("trendBaselinePick"));
    baselinePick_->addItem(QStringLiteral("первые запуски"), int(BaselinePick::FirstRuns));
    baselinePick_->addItem(QStringLiteral("запуски за период"), int(BaselinePick::Period));
    baselinePick_->addItem(QStringLiteral("запуски серии набора"), int(BaselinePick::Lot));
    pickLabel->setBuddy(baselinePick_);
    const QDate today = QDate::currentDate();
    shownFrom_ = new QDateEdit(today.addMonths(-3), this);
    shownFrom_->setObjectName(QStringLiteral("trendShownFrom"));
    shownTo_ = new QDateEdit(today, this);
    shownTo_->setObjectName(QStringLiteral("trendShownTo"));
    baselineFrom_ = new QDateEdit(today.addMonths(-1), this);
    baselineFrom_->setObjectName(QStringLiteral("trendBaselineFrom"));
    baselineTo_ = new QDateEdit(today, this);
    baselineTo_->setObjectName(QStringLiteral("trendBaselineTo"));
    for (QDateEdit* d : {shownFrom_, shownTo_, baselineFrom_, baselineTo_}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
    }
    baselineLot_ = new QLineEdit(this);
    baselineLot_->setObjectName(QStringLiteral("trendBaselineLot"));
    baselineLot_->setPlaceholderText(QStringLiteral("серия набора"));
    auto* again = new QPushButton(QStringLiteral("Обновить"), this);
    again->setObjectName(QStringLiteral("trendRefresh"));
    again->setAutoDefault(false);
    // Each choice as wide as its longest entry, never cut ("EGFR ex20 T790M", "PKO: средний Cq").
    for (QComboBox* box : {targetBox_, seriesBox_, shownPick_, baselinePick_}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    }
    // What is shown on one row, how its baseline is made on the next: both fit a small screen.
    for (QWidget* w : std::initializer_list<QWidget*>{targetLabel, targetBox_, seriesLabel, seriesBox_,
                                                      shownLabel, shownPick_, shownFrom_, shownTo_}) {
        top->addWidget(w);
    }
    top->addStretch(1);
    layout->addLayout(top);
    auto showShownPick = [this] {
        const bool days = ShownPick(shownPick_->currentData().toInt()) == ShownPick::Period;
        shownFrom_->setVisible(days);
        shownTo_->setVisible(days);
    };
    showShownPick();
    auto* baseline = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{pickLabel, baselinePick_, baselineLabel, baselineRuns_,
                                                      baselineFrom_, baselineTo_, baselineLot_}) {
        baseline->addWidget(w);
    }
    // Only the fields of the chosen pick are shown.
    auto showPick = [this, baselineLabel] {
        const auto pick = BaselinePick(baselinePick_->currentData().toInt());
        baselineLabel->setVisible(pick == BaselinePick::FirstRuns);
        baselineRuns_->setVisible(pick == BaselinePick::FirstRuns);
        baselineFrom_->setVisible(pick == BaselinePick::Period);
        baselineTo_->setVisible(pick == BaselinePick::Period);
        baselineLot_->setVisible(pick == BaselinePick::Lot);
    };
    showPick();
    baseline->addStretch(1);
    baseline->addWidget(again);
    layout->addLayout(baseline);

    // Another target is another read: only the one shown is read.
    connect(targetBox_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(shownPick_, &QComboBox::currentIndexChanged, this, [this, showShownPick] {
        showShownPick();
        refresh();
    });
    connect(seriesBox_, &QComboBox::currentIndexChanged, this, [this] { showSeries(); });
    connect(baselineRuns_, &QSpinBox::valueChanged, this, [this] { refresh(); });
    connect(baselinePick_, &QComboBox::currentIndexChanged, this, [this, showPick] {
        showPick();
        refresh();
    });
    for (QDateEdit* d : {shownFrom_, shownTo_, baselineFrom_, baselineTo_}) {
        connect(d, &QDateEdit::dateChanged, this, [this] { refresh(); });
    }
    connect(baselineLot_, &QLineEdit::editingFinished, this, [this] { refresh(); });
    connect(again, &QPushButton::clicked, this, [this] { refresh(); });
}

void TrendDialog::createViews(QVBoxLayout* layout) {
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("trendMessage"));
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(message_);
    shownText_ = new QLabel(this);
    shownText_->setObjectName(QStringLiteral("trendShown"));
    shownText_->setWordWrap(true);
    shownText_->setTextFormat(Qt::PlainText);
    layout->addWidget(shownText_);
    baselineText_ = new QLabel(this);
    baselineText_->setObjectName(QStringLiteral("trendBaseline"));
    baselineText_->setTextFormat(Qt::PlainText);
    baselineText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(baselineText_);

    chart_ = new ChartView(this);
    chart_->setObjectName(QStringLiteral("trendChart"));
    chart_->setMinimumHeight(320);
    layout->addWidget(chart_, 3);

    violations_ = new QTableWidget(0, static_cast<int>(TREND_TABLE_COLUMNS.size()), this);
    violations_->setObjectName(QStringLiteral("trendViolations"));
    violations_->setHorizontalHeaderLabels(TREND_TABLE_COLUMNS);
    violations_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    violations_->setSelectionBehavior(QAbstractItemView::SelectRows);
    violations_->verticalHeader()->setVisible(false);
    violations_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(violations_, 2);
}

TrendDialog::~TrendDialog() = default;

trend::Options TrendDialog::readOptions() const {
    trend::Options options;
    switch (BaselinePick(baselinePick_->currentData().toInt())) {
    case BaselinePick::FirstRuns:
        options.baseline_runs = baselineRuns_->value();
        break;
    case BaselinePick::Period:
        std::tie(options.from, options.until) = daysOf(baselineFrom_, baselineTo_);
        break;
    case BaselinePick::Lot:
        if (!baselineLot_->text().trimmed().isEmpty()) {
            options.lot = baselineLot_->text().trimmed();
        }
        break;
    }
    const QDate today = QDate::currentDate();
    switch (ShownPick(shownPick_->currentData().toInt())) {
    case ShownPick::LastThreeMonths:
        options.shown_from = dayStart(today.addMonths(-3));
        break;
    case ShownPick::LastYear:
        options.shown_from = dayStart(today.addYears(-1));
        break;
    case ShownPick::Whole:
        break;
    case ShownPick::Period:
        std::tie(options.shown_from, options.shown_until) = daysOf(shownFrom_, shownTo_);
        break;
    }
    return options;
}

// What one read found: the targets the trend has runs of, the one shown and its series, and
// whether it has runs before the period shown.
struct TrendDialog::Read {
    QStringList targets;
    QString target;
    std::vector<trend::Series> trend;
    bool earlier = false;
    QString error;
};

void TrendDialog::refresh() {
    const quint64 read = ++readCount_;
    ++pendingReads_;
    message_->setText(QStringLiteral("История читается…"));
    const trend::Options options = readOptions();
    const QString chosen = targetBox_->currentData().toString();
    auto result = std::make_shared<Read>();
    worker_->post(
        location_(), QStringLiteral("чтение тренда"),
        [result, options, chosen](history::History& h) {
            auto fail = [&] {
                result->error = h.error();
                return HistoryWorker::Report{0, {}};
            };
            const auto targets = h.trend_targets();
            if (!targets) {
                return fail();
            }
            result->targets = *targets;
            if (targets->isEmpty()) {
                return HistoryWorker::Report{0, {}};
            }
            result->target = targets->contains(chosen) ? chosen : targets->front();
            trend::Options one = options;
            one.targets = {result->target};
            const auto runs = h.trend_runs(one);
            if (!runs) {
                return fail();
            }
            if (one.shown_from) {
                const auto earlier = h.trend_runs_before(result->target, *one.shown_from);
                if (!earlier) {
                    return fail();
                }
                result->earlier = *earlier;
            }
            result->trend = trend::build_trend(*runs, one);
            return HistoryWorker::Report{static_cast<qint64>(runs->size()), {}};
        },
        [this, read, result](const HistoryWorker::Report& report) {
            --pendingReads_;
            if (read != readCount_) {
                return; // a later read is coming
            }
            // The history could not be opened at all: the worker says why in the report.
            showTrend(*result, result->error.isEmpty() ? report.error : result->error);
        });
}

void TrendDialog::showTrend(const Read& read, const QString& error) {
    trend_ = read.trend;
    if (!error.isEmpty()) {
        message_->setText(QStringLiteral("История не читается: %1").arg(error));
    } else if (read.targets.isEmpty()) {
        message_->setText(QStringLiteral("В истории ещё нет анализов, дошедших до проверки PKO."));
    } else if (trend_.empty()) {
        message_->setText(QStringLiteral("За показанный период запусков по мишени %1 нет.")
                              .arg(targets_names_for_report(read.target)));
    } else {
        message_->clear();
    }
    const trend::Options options = readOptions();
    const QString day = QStringLiteral("yyyy-MM-dd");
    if (!options.shown_from) {
        shownText_->setText(QStringLiteral("Показаны все запуски истории."));
    } else {
        QString text =
            QStringLiteral("Показаны запуски с %1").arg(options.shown_from->toLocalTime().toString(day));
        if (options.shown_until) {
            text +=
                QStringLiteral(" по %1").arg(options.shown_until->toLocalTime().addDays(-1).toString(day));
        }
        text += read.earlier
                    ? QStringLiteral("; более ранние скрыты — чтобы увидеть их, выберите «весь период».")
                    : QStringLiteral("; более ранних запусков нет.");
        shownText_->setText(text);
    }
    {
        const QSignalBlocker block(targetBox_);
        targetBox_->clear();
        for (const QString& target : read.targets) {
            targetBox_->addItem(targets_names_for_report(target), target);
        }
        targetBox_->setCurrentIndex(targetBox_->findData(read.target));
    }
    fillSeries();
    showSeries();
    emit shown();
}

void TrendDialog::fillSeries() {
    const QSignalBlocker block(seriesBox_);
    const int chosen = seriesBox_->currentData().isValid() ? seriesBox_->currentData().toInt() : -1;
    seriesBox_->clear();
    const QString target = targetBox_->currentData().toString();
    for (const trend::Series& s : trend_) {
        if (s.target == target) {
            seriesBox_->addItem(trend::series_title(s.measure), static_cast<int>(s.measure));
        }
    }
    const int at = seriesBox_->findData(chosen);
    seriesBox_->setCurrentIndex(at >= 0 ? at : (seriesBox_->count() > 0 ? 0 : -1));
}

const trend::Series* TrendDialog::currentSeries() const {
    const QString target = targetBox_->currentData().toString();
    const QVariant measure = seriesBox_->currentData();
    for (const trend::Series& s : trend_) {
        if (s.target == target && measure.isValid() && static_cast<int>(s.measure) == measure.toInt()) {
            return &s;
        }
    }
    return nullptr;
}

void TrendDialog::showSeries() {
    const QLocale locale;
    violations_->setRowCount(0);
    const trend::Series* s = currentSeries();
    if (s == nullptr) {
        chart_->clear();
        baselineText_->clear();
        return;
    }
    chart_->setPlan(trend_chart_plan(*s, locale));
    QStringList baselines;
    for (const trend::Baseline& b : s->baselines) {
        baselines.push_back(baseline_text(QStringLiteral("Базовая линия"), b, locale));
    }
    if (!s->ntc_amplified.empty()) {
        QStringList runs;
        for (const trend::RunMark& m : s->ntc_amplified) {
            runs.push_back(QStringLiteral("№ %1").arg(m.run_id));
        }
        baselines.push_back(
            QStringLiteral("NTC амплифицировался, точки нет: %1").arg(runs.join(QStringLiteral(", "))));
    }
    baselineText_->setText(baselines.join(QLatin1Char('\n')));
    for (const TrendTableRow& tableRow : trend_table_rows(*s, locale)) {
        const int row = violations_->rowCount();
        violations_->insertRow(row);
        for (int c = 0; c < tableRow.cells.size(); ++c) {
            QTableWidgetItem* item = readOnly(tableRow.cells[c]);
            if (tableRow.reject) {
                item->setForeground(QColor(0xc6, 0x28, 0x28));
            }
            violations_->setItem(row, c, item);
        }
    }
    violations_->resizeColumnsToContents();
}

} // namespace tamvero
