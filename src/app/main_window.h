// The one window of the program: the load of a file (menu, recent files, a dropped file, the
// command line) and the quality control's panes and table, with the parts that show and use the
// outcome of every load: the entry and save panel (entry_panel.h), the results area
// (results_area.h) and the history side (history_side.h).
#pragma once

#include "app/dialogs.h"
#include "app/entry_panel.h"
#include "app/history_side.h"
#include "app/lis_side.h"
#include "app/notice_strip.h"
#include "app/qc_table_widget.h"
#include "app/results_area.h"
#include "app/status_pane.h"
#include "core/outcome.h"
#include "core/program_info.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPoint>
#include <QSize>

#include <memory>

class QGridLayout;
class QSplitter;

namespace tamvero {

inline const QString msgTitle = QStringLiteral("ПО Тамверо EGFR");
inline const QString version = program_version();
inline const QString version_date = QStringLiteral("2018-10-10");
extern const QString msgAboutProgram;

// The file types of the open dialog: the exports first, every file second.
extern const QString LOAD_FILTER;

// Remembered between runs of the program (QSettings): the recent files.
inline constexpr int MAX_RECENT_FILES = 10;

inline constexpr int WINDOW_WIDTH = 1000;
inline constexpr int WINDOW_HEIGHT = 700;
// From this width on the results may stand beside the quality control instead of below it.
inline constexpr int TWO_COLUMN_WIDTH = 1280;

// Top-left corner that centres a 1000 x 700 window on a screen of the given size: half the screen
// less half the window, in floating point, truncated toward zero. Negative offsets are kept.
QPoint centredWindowOrigin(const QSize& screen);

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The dialogs must outlive the window.
    explicit MainWindow(Dialogs& dialogs, QWidget* parent = nullptr);
    // The state of the loaded analysis's results (hidden when no release is required).
    QLabel* releaseState() const { return releaseState_; }

    // Menu "Загрузить данные": the open dialog, then the load of the chosen file.
    void load_file();
    // Loads a file as if it had been chosen in the open dialog (a dropped file, a recent file,
    // the file named on the command line).
    void loadChosenFile(const QString& path);
    // Empties the operator and date fields. The clearing of the panes and the QC table belongs to
    // the load pipeline, which runs right after.
    void clear_all_data();
    void about_programm();
    void draw_clean_tblQC();
    void draw_QC_result_table();

    // Everything the last load learnt (LAST_ERROR at NOT_YET_ANALYZED before the first load).
    const Outcome& outcome() const { return *outcome_; }
    const WindowMemory& memory() const { return memory_; }

    // The parts that take every load's outcome.
    EntryPanel* entryPanel() const { return entryPanel_; }
    ResultsArea* resultsArea() const { return resultsArea_; }
    HistorySide* historySide() const { return historySide_; }

    StatusPane* statusSamplesText() const { return statusSamplesText_; }
    StatusPane* statusQcText() const { return statusQcText_; }
    QcTableWidget* tblQC() const { return tblQC_; }
    // The strip above the areas: the data notices of the last load, and the messages other parts
    // of the window add to it (NoticeStrip::addMessage); hidden while it holds nothing. A load
    // replaces what it held.
    NoticeStrip* noticeStrip() const { return noticeStrip_; }
    QAction* loadAction() const { return loadAction_; }
    QAction* aboutAction() const { return aboutAction_; }
    QAction* exitAction() const { return exitAction_; }
    QAction* lisExportAction() const { return lisExportAction_; }
    // "Отправить в ЛИС": enabled when the settings give the LIS's address and the analysis shown
    // may be exported; the message is written into the outbox folder, queued and sent in the
    // background.
    QAction* lisSendAction() const { return lisSendAction_; }
    LisSide* lisSide() const { return lisSide_; }
    void sendToLis();
    // "Файл" → "Печать": the summary protocol (Ctrl+P) and the per-sample one.
    QAction* printSummaryAction() const { return printSummaryAction_; }
    QAction* printBySampleAction() const { return printBySampleAction_; }
    QAction* historyAction() const { return historyAction_; }
    QAction* trendAction() const { return trendAction_; }
    // "Ключ подписи": the key every protocol is signed with, its title telling the choice.
    QMenu* signingKeyMenu() const { return signingKeyMenu_; }
    QAction* signingFileAction() const { return signingFileAction_; }
    QAction* signingTokenAction() const { return signingTokenAction_; }
    QAction* signingOffAction() const { return signingOffAction_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* recentMenu() const { return recentMenu_; }
    QMenu* viewMenu() const { return viewMenu_; }

    // The recent files, newest first.
    static QStringList recentFiles();

    // The splitters below the fields: the quality control column (samples pane, QC table, QC
    // pane) and the results, one above the other or, in a wide window, side by side; and the
    // three areas of the quality control column.
    QSplitter* areas() const { return areas_; }
    QSplitter* qcAreas() const { return qcAreas_; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The geometry, the maximised state, the dock and the splitter are kept for the next start;
    // what is still queued for the history is written (HistorySide::finishHistory).
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // At the first show without a kept layout, the areas get their shares as after a load.
    void showEvent(QShowEvent* event) override;

  private:
    // Asks before a second message of the last load goes to the LIS while its first is
    // acknowledged or still on its way; true when it may go.
    bool sendAgainConfirmed();
    void set_main_window();
    // The content: the fields, the notice strip and the areas, the buttons, the status bar.
    void config_table();
    QGridLayout* createFrame();
    void createParts();
    void createPanes();
    void createAreas();
    void placeMiddle(QGridLayout* grid);
    void setTabOrders();
    void startEmpty();
    // The menu bar: "Файл" (load, recent files, exit) and "Справка" (About). Further commands of
    // the file menu go in buildFileMenu, before its separator.
    void create_menu();
    void createLisExportAction();
    void updateLisSendAction();
    void buildFileMenu(QMenu* menu);
    void buildHelpMenu(QMenu* menu);
    void buildSigningKeyMenu(QMenu* menu);
    // Keeps location as the signing key (empty: no signing), or shows why it cannot.
    void chooseSigningKey(const QString& location);
    void rebuildRecentMenu();
    void rememberRecentFile(const QString& path, bool readable);
    // The new outcome to the parts and the strip.
    void showOutcome();
    void exitProgram();
    // The limits of the areas from what they show; after a load, the spare height goes to the
    // results until every row shows, the QC pane gets the height of its text, the samples pane
    // the rest.
    void fitAreas(bool afterLoad);
    // keepSplit: the border between the two columns (beside) stays where it is while both fit.
    void shareAreaHeights(bool beside, int qcWidth, bool keepSplit);
    // The last start's geometry, state and splitter sizes; false when there are none (the first
    // start) or the saved place lies on no screen.
    bool restoreWindowLayout();
    void saveWindowLayout() const;

    Dialogs& dialogs_;
    std::shared_ptr<const Outcome> outcome_ = std::make_shared<const Outcome>();
    WindowMemory memory_;

    HistorySide* historySide_ = nullptr;
    EntryPanel* entryPanel_ = nullptr;
    ResultsArea* resultsArea_ = nullptr;

    QWidget* mainFrame_ = nullptr;
    QSplitter* areas_ = nullptr;
    QSplitter* qcAreas_ = nullptr;
    QWidget* samplesArea_ = nullptr;
    QWidget* qcTableArea_ = nullptr;
    QWidget* qcArea_ = nullptr;
    StatusPane* statusSamplesText_ = nullptr;
    StatusPane* statusQcText_ = nullptr;
    QcTableWidget* tblQC_ = nullptr;
    NoticeStrip* noticeStrip_ = nullptr;
    // The state of the loaded analysis's results where the lab's policy requires a release.
    QLabel* releaseState_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QAction* loadAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* lisExportAction_ = nullptr;
    QAction* lisSendAction_ = nullptr;
    LisSide* lisSide_ = nullptr;
    QMenu* printMenu_ = nullptr;
    QAction* printSummaryAction_ = nullptr;
    QAction* printBySampleAction_ = nullptr;
    QAction* historyAction_ = nullptr;
    QAction* trendAction_ = nullptr;
    QMenu* signingKeyMenu_ = nullptr;
    QAction* signingFileAction_ = nullptr;
    QAction* signingTokenAction_ = nullptr;
    QAction* signingOffAction_ = nullptr;

    // The layout of the last start was restored, or the areas were shared at the first show.
    bool areasShared_ = false;
    // The border between the quality control and the results beside it was placed after the
    // turn to two columns; later loads keep it where it is, moved by the user or not.
    bool besideSplitPlaced_ = false;

    WindowPanes panes_{nullptr, nullptr};
    WindowQcTable qcTable_{nullptr};
};

} // namespace tamvero
