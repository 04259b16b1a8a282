// Review and release in the window: a recorded analysis released by a second person, withdrawn or
// corrected (replaced by a later analysis of the same samples) with a reason. The release shows
// what the reviewer is to look at, first the results and the failed controls, then each data
// notice that may change the results and each Westgard rejection of the run to acknowledge, and
// last, on a lab's PostgreSQL server, the password of a fresh login.
#pragma once

#include "history/history.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <vector>

namespace tamvero {

class HistorySide;

class ReviewDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Action { Release, Withdraw, Correct };
    ReviewDialog(HistorySide& history, const history::AnalysisRecord& record, Action action,
                 QWidget* parent = nullptr);

    QTableWidget* results() const { return results_; }
    // One box for each notice that may change the results; all must be ticked.
    const std::vector<QCheckBox*>& noticeBoxes() const { return noticeBoxes_; }
    QLineEdit* correctiveAction() const { return correctiveAction_; }
    QLineEdit* comment() const { return comment_; }
    QLineEdit* reason() const { return reason_; }
    QSpinBox* replacement() const { return replacement_; }
    // A lab's PostgreSQL server only: the password of the fresh login; nothing otherwise.
    QLineEdit* password() const { return password_; }
    QPushButton* actButton() const { return act_; }
    // Why the last attempt was refused (the program's or the server's words).
    QLabel* refusal() const { return refusal_; }

    // Records the release, the withdrawal or the correction; false (and why in refusal()) when
    // it is refused. The dialog closes when it succeeds.
    bool act();
    // After act(): when messages of the analysis (of a correction's two, of the analysis a released
    // replacement replaces) went to a LIS, that the LIS holds their results and was not told of
    // the new state, and how to tell it; empty otherwise. The window does not send the new
    // state's message itself.
    QString lisNotice() const { return lisNotice_; }

  private:
    QString untoldLis(history::History& h) const;

    HistorySide& history_;
    history::AnalysisRecord record_;
    Action action_;
    history::ReleaseDemands demands_;
    QTableWidget* results_ = nullptr;
    std::vector<QCheckBox*> noticeBoxes_;
    QLineEdit* correctiveAction_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QLineEdit* reason_ = nullptr;
    QSpinBox* replacement_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* act_ = nullptr;
    QString lisNotice_;
    QLabel* refusal_ = nullptr;
};

} // namespace tamvero
