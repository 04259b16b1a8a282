// What the operator enters and the save commands that use it: the operator, the test date and the
// kit lot above the areas, the two save buttons below them, and the LIS export of the file menu.
// The panel writes from the outcome of the last load, handed to it after every load.
#pragma once

#include "app/dialogs.h"
#include "app/release_button.h"
#include "core/outcome.h"
#include "core/save_rules.h"
#include "lis/lis_export.h"
#include "output/output.h"

#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QToolButton>

#include <memory>

class QGridLayout;
class QStatusBar;

namespace tamvero {

class HistorySide;

// What the window remembers between loads: the folders of the last load and the last save, and
// the operator and date of the last save request that found an analysed run.
struct WindowMemory {
    QString load_dir = QStringLiteral("./");
    QString save_dir = QStringLiteral("./");
    QString name_oper;
    QString date_exp;
    bool protocolFolderChosen = false; // a protocol was saved: save_dir is the user's choice

    // Where the save dialog of a protocol of the export at exportPath opens: the folder of the
    // last protocol saved in this run of the program; before the first, the export's folder
    // (save_dir for none).
    QString protocolFolderFor(const QString& exportPath) const;
    // The folder a protocol was saved in, remembered for the next save dialog.
    void rememberProtocolFolder(const QString& savedPath);
};

// Remembered between runs of the program (QSettings): the operator names.
inline constexpr int MAX_OPERATOR_NAMES = 30;

// The name the save dialog suggests for a protocol of the export file_name:
// its base name with "_все_образцы.pdf" or "_по_образцам.pdf".
QString suggestedProtocolName(const QString& file_name, ReportKind kind);
// The path with ".pdf" added when it does not end in ".pdf" (any letter case).
QString withPdfSuffix(const QString& path);

// The name the export dialog suggests for an LIS export of the export file_name: its base name
// with "_лис.json" (FHIR) or "_лис.csv".
QString suggestedLisName(const QString& file_name, LisFormat format);
// The path with the format's extension added when its file name has none.
QString withLisSuffix(const QString& path, LisFormat format);

class EntryPanel : public QObject {
    Q_OBJECT
  public:
    // The fields and buttons are made in frame; the dialogs, the memory and the history outlive
    // the panel. Every file written is recorded through the history side; where it went is told
    // in the status bar.
    EntryPanel(Dialogs& dialogs, WindowMemory& memory, HistorySide& history, QStatusBar* statusBar,
               QWidget* frame);

    // The outcome the save commands write from.
    void setOutcome(std::shared_ptr<const Outcome> outcome);
    // Empties the operator and date fields (the kit lot stays).
    void clear();
    // A new load: the kit lot field is emptied (a lot belongs to one analysis and is never carried
    // into the next unseen), the last lot given offered as its placeholder and in its completer.
    void startAnalysis();
    // Records the lot typed for the analysis shown, once, when it differs from the one recorded.
    void commitLot();

    // The operator and date fields in rows 0 and 1 of the window's grid, the kit lot beside the
    // date; the two save buttons in the columns of buttonRow.
    void placeFields(QGridLayout* grid);
    void placeButtons(QGridLayout* grid, int buttonRow);

    void on_save_result_by_sample();
    void on_save_all_result();
    // Menu "Экспорт для ЛИС…": the save checks, then a save dialog whose chosen type (FHIR R4 or
    // CSV) decides the format.
    void exportForLis();
    // Menu "Отправить в ЛИС": the checks and refusals of the LIS export, then the analysis's HL7
    // message written into folder (a file of its own) and recorded; its path, or nothing when it
    // was refused or not written (the user was told).
    std::optional<QString> writeLisMessage(const QString& folder);
    // Menu "Печать": the save checks, then the print dialog; the protocol's pages as its PDF has
    // them, recorded in the history as a print of the last load.
    void printResults(ReportKind kind);

    QLineEdit* userEntry() const { return userEntry_; }
    QLineEdit* dateEntry() const { return dateEntry_; }
    // "Серия набора": the kit lot of the analysis shown, typed after its load and recorded against it.
    QLineEdit* lotEntry() const { return lotEntry_; }
    QToolButton* calendarButton() const { return calendarButton_; }
    ReleaseButton* saveBySample() const { return saveBySample_; }
    ReleaseButton* saveTotal() const { return saveTotal_; }

    // The operator names offered by the completer, newest first.
    static QStringList operatorNames();

  private:
    void createFields(QWidget* frame);
    void createButtons(QWidget* frame);
    void rememberOperator(const QString& operator_name);
    void showCalendar();
    void saveResults(ReportKind kind);
    // The checks of a save before its dialog; the trimmed texts are remembered once the analysis
    // check has passed.
    std::optional<QString> checkBeforeDialog(output::Kind kind);
    // A save check's refusal in its box, with the typed date in the field's form beside a
    // refusal of the date's form when it can be read one way only.
    void showRefusal(const QString& refusal);
    // The protocol's kind when the checks allow it; else the refusal is shown and nothing comes.
    std::optional<output::Kind> protocolAllowed(ReportKind kind);
    // Writes a file of the kind through the one road out and records it with the last load.
    output::Written writeOutput(output::Kind kind, const QString& path, const sign::Key* signer = nullptr);
    // What a file (or a print) of the kind is made from: the fields, the kit lot, the history.
    output::Request protocolRequest(output::Kind kind, const QString& path = QString());
    // A box when the settings' system of specimen identifiers is no absolute URI.
    bool identifierSystemRefused();
    // The folder of the loaded export (save_dir before any load).
    QString exportFolder() const;

    Dialogs& dialogs_;
    WindowMemory& memory_;
    HistorySide& history_;
    QStatusBar* statusBar_;
    QWidget* frame_;
    std::shared_ptr<const Outcome> outcome_ = std::make_shared<const Outcome>();

    QLineEdit* userEntry_ = nullptr;
    QLineEdit* dateEntry_ = nullptr;
    QLineEdit* lotEntry_ = nullptr;
    QToolButton* calendarButton_ = nullptr;
    ReleaseButton* saveBySample_ = nullptr;
    ReleaseButton* saveTotal_ = nullptr;
    // The folder the export dialog opens in once an export was saved; before that, the
    // export's folder. The file type chosen last.
    QString lisDir_;
    QString lisType_;
    // The lot recorded for the analysis shown (empty: none yet), and whether one is loaded.
    QString recordedLot_;
    bool analysisShown_ = false;
};

} // namespace tamvero
