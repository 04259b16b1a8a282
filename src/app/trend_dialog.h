// "Контроль качества во времени": the controls' trend of the history, one target and series at a
// time: its Levey-Jennings chart and the table of the runs that violate a Westgard rule. The
// history is read on a thread of the dialog's own (a HistoryWorker, as the window records), so
// the window never waits for it; the dialog only reads. Only the target shown is read, and only
// the runs of the period shown (the last three months unless the user picks another, said above
// the chart with whether earlier runs are hidden) with what their baselines and rules need: the
// dialog costs the same however long the history grows.
#pragma once

#include "app/chart_view.h"
#include "app/history_worker.h"
#include "core/qc_trend.h"
#include "history/history.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>

#include <functional>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace tamvero {

class HistorySide;

inline const QString TREND_WINDOW_TITLE = QStringLiteral("Контроль качества во времени");

// The reject-rule violations of the run recorded under id, one line each
// ("EGFR ex19 delX, PKO: ΔCq к O: 1-3s (z = 3,42)"), judged as the dialog judges by default;
// empty when it violates none or the trend cannot be read. Reads only the run's own targets and
// moment (recordedAt, UTC), with what its rules need before it.
QStringList rejectionsOfRun(history::History& history, qint64 id, const QDateTime& recordedAt,
                            const trend::RunControls& controls);
// What the window says after such a load.
QString rejectionNotice(qint64 id, const QStringList& rejections);
// The strip's line for it: the run and how many series broke a reject rule.
QString rejectionSummary(qint64 id, qsizetype count);

class TrendDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TrendDialog(HistorySide& history, QWidget* parent = nullptr);
    // Over the history at the location `location` gives at each read.
    explicit TrendDialog(std::function<QString()> location, QWidget* parent = nullptr);
    ~TrendDialog() override;

    // Reads the history again (on the dialog's thread for it) and shows the chosen target and
    // series once it is read.
    void refresh();
    // A read is under way.
    bool reading() const { return pendingReads_ > 0; }

    QComboBox* targetBox() const { return targetBox_; }
    // Which runs are shown: those of the last three months (the default), of the last year, of
    // the whole history, or of a period (days of the local calendar, both included). The baseline
    // and the rules are the whole history's whichever is shown.
    enum class ShownPick { LastThreeMonths, LastYear, Whole, Period };
    QComboBox* shownPick() const { return shownPick_; }
    QDateEdit* shownFrom() const { return shownFrom_; }
    QDateEdit* shownTo() const { return shownTo_; }
    // What is shown, and whether earlier runs are hidden.
    QLabel* shownText() const { return shownText_; }
    QComboBox* seriesBox() const { return seriesBox_; }
    QSpinBox* baselineRuns() const { return baselineRuns_; }
    // Which runs make the baseline: the first ones (baselineRuns), those recorded in a period
    // (days of the local calendar, both included) or those of a kit lot.
    enum class BaselinePick { FirstRuns, Period, Lot };
    QComboBox* baselinePick() const { return baselinePick_; }
    QDateEdit* baselineFrom() const { return baselineFrom_; }
    QDateEdit* baselineTo() const { return baselineTo_; }
    QLineEdit* baselineLot() const { return baselineLot_; }
    ChartView* chart() const { return chart_; }
    QLabel* message() const { return message_; }
    QLabel* baselineText() const { return baselineText_; }
    QTableWidget* violations() const { return violations_; }
    const std::vector<trend::Series>& trend() const { return trend_; }

  signals:
    // The history was read (or could not be) and the dialog shows what it found.
    void shown();

  private:
    // The row of choices (target, series, baseline) above the chart, and the views below it.
    void createChoices(QVBoxLayout* layout);
    void createViews(QVBoxLayout* layout);
    struct Read;
    void showTrend(const Read& read, const QString& error);
    trend::Options readOptions() const;
    void fillSeries();
    void showSeries();
    const trend::Series* currentSeries() const;

    std::function<QString()> location_;
    std::vector<trend::Series> trend_;
    QComboBox* targetBox_ = nullptr;
    QComboBox* shownPick_ = nullptr;
    QDateEdit* shownFrom_ = nullptr;
    QDateEdit* shownTo_ = nullptr;
    QLabel* shownText_ = nullptr;
    QComboBox* seriesBox_ = nullptr;
    QSpinBox* baselineRuns_ = nullptr;
    QComboBox* baselinePick_ = nullptr;
    QDateEdit* baselineFrom_ = nullptr;
    QDateEdit* baselineTo_ = nullptr;
    QLineEdit* baselineLot_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* baselineText_ = nullptr;
    ChartView* chart_ = nullptr;
    QTableWidget* violations_ = nullptr;
    quint64 readCount_ = 0;
    int pendingReads_ = 0;
    // Last: it goes first, so that no read reports to a dialog half taken down.
    std::unique_ptr<HistoryWorker> worker_;
};

} // namespace tamvero
