// The results table of the window: one row per test sample as the summary protocol prints them,
// one column per EGFR target it shows, each cell the sample's mark. Read-only; rows can be
// selected and copied as tab-separated text. A cell's tooltip gives the numbers behind its mark.
#pragma once

#include "core/outcome.h"

#include <QColor>
#include <QLabel>
#include <QTableWidget>

namespace tamvero {

// How a mark is shown: "M" stands out (bold, a vermilion that colour-blind eyes still tell from
// the rest), "Н/О" is blue and italic, "—" is grey, "P" is plain.
struct MarkLook {
    QColor foreground; // invalid: the palette's text colour
    QColor background; // invalid: none
    bool bold = false;
    bool italic = false;
};
MarkLook markLook(Mark mark);

// The tooltip of one cell: sample, target, mark and the rule with the numbers the analysis used
// (rich text; every text from the file is escaped).
QString callTooltip(const QString& sample, const QString& target, const CallDetail& detail);

// The item data of a result cell that data notices concern: what they may have done to it (the
// head of its tooltip); nothing for any other cell.
inline constexpr int NOTICE_CONCERN_ROLE = Qt::UserRole + 1;

// The legend line under the table: each mark in its look with the protocols' legend text.
QString resultsLegendText();

class ResultsTableWidget : public QTableWidget {
    Q_OBJECT
  public:
    explicit ResultsTableWidget(QWidget* parent = nullptr);

    // Shows the result rows of a run that ended with SUCCESS, with the tooltips of `calls`.
    void showResults(const Outcome& outcome);
    // No rows, no target columns.
    void clearResults();

    // The selected rows (all rows when select_all) as tab-separated lines under a header row;
    // empty when nothing is selected.
    QString selectedAsText() const;
    void copySelection() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height that shows the header and `rows` rows whole.
    int heightForRows(int rows) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void fitToContent();
};

} // namespace tamvero
