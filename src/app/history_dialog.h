// The window's history: the list of past analyses with its search, one recorded analysis shown
// read-only (panes, QC table, results) with its protocols written again, and the setting that
// points the history at a lab's PostgreSQL database.
#pragma once

#include "app/dialogs.h"
#include "app/qc_table_widget.h"
#include "history/history.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tamvero {

class HistorySide;
class ReviewDialog;
struct WindowMemory;

// The QC outcome of a recorded analysis in words: "пройден", "частично пройден" (some targets
// failed their controls), "не пройден: <the first message that says why>", "файл не прочитан".
QString qcStatusText(const history::AnalysisRecord& record);
// What a written file is, in words ("протокол по всем образцам", "экспорт для ЛИС (CSV)"...).
QString writtenKindText(const QString& kind);
// Which issue a written file is: "первичная", or "повторная (анализ № N)" for one written again
// from the history.
QString issueText(const history::WrittenFile& file);
// The data notices of a recorded analysis, one a line; the targets that failed its controls, one
// a line ("EGFR ex21 L858R — контроль NTC: Cq NTC не больше 45 (33,10)"). "нет" when there are
// none; a record made before they were kept says so.
QString recordedNoticesText(const history::AnalysisRecord& record);
QString recordedQcFailuresText(const history::AnalysisRecord& record);
// The result table of a recorded analysis, read-only: a sample a row, a target a column under its
// report name, the headings as wide as their text.
QTableWidget* recordedResultsTable(const history::AnalysisRecord& record, QWidget* parent);

// One recorded analysis, exactly as it was recorded; nothing in it can be edited.
class HistoryRecordView : public QDialog {
    Q_OBJECT
  public:
    HistoryRecordView(HistorySide& history, WindowMemory& memory, Dialogs& dialogs,
                      const history::AnalysisRecord& record, QWidget* parent = nullptr);

    const history::AnalysisRecord& record() const { return record_; }
    QPlainTextEdit* samplesPane() const { return samplesPane_; }
    QPlainTextEdit* qcPane() const { return qcPane_; }
    QcTableWidget* qcTable() const { return qcTable_; }
    QTableWidget* results() const { return results_; }
    // "Замечания к данным" and the targets that failed the run's controls, as recorded.
    QPlainTextEdit* noticesPane() const { return noticesPane_; }
    QPlainTextEdit* qcFailuresPane() const { return qcFailuresPane_; }
    QLineEdit* userEntry() const { return userEntry_; }
    QLineEdit* dateEntry() const { return dateEntry_; }
    QPushButton* saveBySample() const { return saveBySample_; }
    QPushButton* saveTotal() const { return saveTotal_; }
    // The files written from this analysis (protocols, exports), oldest first.
    QTableWidget* writtenFiles() const { return writtenFiles_; }
    // "Протокол сохранён: <path>" after a protocol was written again.
    QLabel* savedNote() const { return saved_; }

    // Writes a protocol of the recorded analysis again, after the save buttons' own checks,
    // from the analysis re-run over the recorded bytes (refused when it no longer gives the
    // recorded outcome). The protocol is a reissue: its footer says so with this analysis's
    // number, and it is recorded as a reissued file of this analysis.
    void saveAgain(bool perSample);

  private:
    // The files written from the analysis; the operator and date fields with the save buttons.
    void createWrittenFiles(QVBoxLayout* layout);
    void createSaveRow(QVBoxLayout* layout);
    void showWrittenFiles();

    HistorySide& history_;
    WindowMemory& memory_;
    Dialogs& dialogs_;
    history::AnalysisRecord record_;
    QTableWidget* writtenFiles_ = nullptr;
    QLabel* saved_ = nullptr;
    QPlainTextEdit* samplesPane_ = nullptr;
    QPlainTextEdit* qcPane_ = nullptr;
    QcTableWidget* qcTable_ = nullptr;
    QTableWidget* results_ = nullptr;
    QPlainTextEdit* noticesPane_ = nullptr;
    QPlainTextEdit* qcFailuresPane_ = nullptr;
    QLineEdit* userEntry_ = nullptr;
    QLineEdit* dateEntry_ = nullptr;
    QPushButton* saveBySample_ = nullptr;
    QPushButton* saveTotal_ = nullptr;
};

// The list of past analyses, newest first.
class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    HistoryDialog(HistorySide& history, WindowMemory& memory, Dialogs& dialogs, QWidget* parent = nullptr);

    QLineEdit* sampleFilter() const { return sampleFilter_; }
    QLineEdit* fileFilter() const { return fileFilter_; }
    QCheckBox* fromEnabled() const { return fromEnabled_; }
    QDateEdit* fromDate() const { return fromDate_; }
    QCheckBox* untilEnabled() const { return untilEnabled_; }
    QDateEdit* untilDate() const { return untilDate_; }
    QTableWidget* list() const { return list_; }
    QLabel* status() const { return status_; }
    QLineEdit* postgresUri() const { return postgresUri_; }
    // "Только ожидающие выпуска": the successful analyses not yet released, withdrawn or corrected.
    QCheckBox* pendingOnly() const { return pendingOnly_; }
    QPushButton* releaseButton() const { return release_; }
    QPushButton* withdrawButton() const { return withdraw_; }
    QPushButton* correctButton() const { return correct_; }
    // The release, withdrawal or correction dialog of the selected row (nothing when none is
    // selected or it cannot be read: the status says why). Not shown: the caller shows it.
    ReviewDialog* reviewSelected(int action);

    // Fills the list from the history with the current filters.
    void search();
    // The analysis id on a row of the list.
    qint64 idOfRow(int row) const;
    // Opens the recorded analysis on a row (nothing when it cannot be read: the status says why).
    HistoryRecordView* openRow(int row);
    // "Открыть" and Enter in the list: the selected row; with none selected the status says to
    // choose one.
    HistoryRecordView* openSelected();
    // Keeps the PostgreSQL URI in the field as the history's place (empty: the file on this
    // computer); a text that is not such a URI is refused with a box.
    bool applyPostgresUri();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    HistorySide& history_;
    WindowMemory& memory_;
    Dialogs& dialogs_;
    QLineEdit* sampleFilter_ = nullptr;
    QLineEdit* fileFilter_ = nullptr;
    QCheckBox* fromEnabled_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QCheckBox* untilEnabled_ = nullptr;
    QDateEdit* untilDate_ = nullptr;
    QTableWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* where_ = nullptr;
    QLineEdit* postgresUri_ = nullptr;
    QCheckBox* pendingOnly_ = nullptr;
    QPushButton* release_ = nullptr;
    QPushButton* withdraw_ = nullptr;
    QPushButton* correct_ = nullptr;
};

} // namespace tamvero
