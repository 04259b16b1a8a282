// The one window of the program: operator and date fields, the two status panes, the QC table,
// the menu (load, About, exit) and the two save buttons.
#pragma once

#include "app/dialogs.h"
#include "app/qc_table_widget.h"
#include "app/release_button.h"
#include "app/status_pane.h"
#include "core/load.h"
#include "core/program_info.h"
#include "core/run_state.h"
#include "report/save_rules.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QPoint>
#include <QSize>

namespace tamvero {

inline const QString msgTitle = QStringLiteral("ПО Тамверо EGFR");
inline const QString version = program_version();
inline const QString version_date = QStringLiteral("2018-10-10");
extern const QString msgAboutProgram;

inline constexpr int WINDOW_WIDTH = 1000;
inline constexpr int WINDOW_HEIGHT = 700;

// Top-left corner that centres a 1000 x 700 window on a screen of the given size: half the screen
// less half the window, in floating point, truncated toward zero. Negative offsets are kept.
QPoint centredWindowOrigin(const QSize& screen);

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The dialogs must outlive the window.
    explicit MainWindow(Dialogs& dialogs, QWidget* parent = nullptr);

    // Menu "Загрузить данные": the open dialog, then the load of the chosen file.
    void load_file();
    // Loads a file as if it had been chosen in the open dialog (also used for a dropped file).
    void loadChosenFile(const QString& path);
    // Empties the operator and date fields. The run-state reset and the clearing of the panes and
    // the QC table belong to the load pipeline, which runs right after.
    void clear_all_data();
    void about_programm();
    void on_save_result_by_sample();
    void on_save_all_result();
    void draw_clean_tblQC();
    void draw_QC_result_table();

    const RunState& runState() const { return rs_; }
    // What the last load learnt beside the run state: the identity of the analysed bytes.
    const LoadSide& lastLoad() const { return lastLoad_; }
    QLineEdit* userEntry() const { return userEntry_; }
    QLineEdit* dateEntry() const { return dateEntry_; }
    StatusPane* statusSamplesText() const { return statusSamplesText_; }
    StatusPane* statusQcText() const { return statusQcText_; }
    QcTableWidget* tblQC() const { return tblQC_; }
    ReleaseButton* saveBySample() const { return saveBySample_; }
    ReleaseButton* saveTotal() const { return saveTotal_; }
    QAction* loadAction() const { return loadAction_; }
    QAction* aboutAction() const { return aboutAction_; }
    QAction* exitAction() const { return exitAction_; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void set_main_window();
    void config_table();
    void create_menu();
    void saveResults(ReportKind kind);
    void exitProgram();

    Dialogs& dialogs_;
    RunState rs_;
    LoadSide lastLoad_;

    QWidget* mainFrame_ = nullptr;
    QLineEdit* userEntry_ = nullptr;
    QLineEdit* dateEntry_ = nullptr;
    StatusPane* statusSamplesText_ = nullptr;
    StatusPane* statusQcText_ = nullptr;
    QcTableWidget* tblQC_ = nullptr;
    ReleaseButton* saveBySample_ = nullptr;
    ReleaseButton* saveTotal_ = nullptr;
    QAction* loadAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* exitAction_ = nullptr;

    WindowPanes panes_{nullptr, nullptr};
    WindowQcTable qcTable_{nullptr};
};

} // namespace tamvero
