#include "app/main_window.h"

#include "app/latin_accelerators.h"
#include "app/signing_key.h"
#include "app/window_parts.h"
#include "core/file_check.h"
#include "core/file_name.h"
#include "core/load.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tamvero {

const QString msgAboutProgram =
    msgTitle + QStringLiteral("\n") + QStringLiteral("Версия %1 от %2").arg(version, version_date) +
    QStringLiteral("\n") + QStringLiteral("© Тамверо, 2018. Все права защищены.") + QStringLiteral("\n");

// RDML exports (.rdml, .rdm) are read beside the tables.
const QString LOAD_FILTER = QStringLiteral("Файлы данных (*.txt *.csv *.rdml *.rdm);;Все файлы (*)");

namespace {

const QString RECENT_FILES_KEY = QStringLiteral("recentFiles");

const QString LOAD_TITLE = QStringLiteral("Выберите файл");
const QString LOAD_FAILURE_TITLE = QStringLiteral("Загрузить данные");
const QString ABOUT_TITLE = QStringLiteral("О программе");

// The grid: the two fields, the areas, the buttons.
constexpr int MIDDLE_ROW = 2;
constexpr int BUTTON_ROW = 3;

// The result rows that show whole at the window's smallest size, when the run has that many.
constexpr int RESULT_ROWS_AT_SMALLEST = 6;

// "&" starts an accelerator in a menu text; a path shows it as it is.
QString menuText(const QString& text) {
    QString out = text;
    return out.replace(u'&', QStringLiteral("&&"));
}

} // namespace

QStringList MainWindow::recentFiles() {
    return QSettings().value(RECENT_FILES_KEY).toStringList();
}

QPoint centredWindowOrigin(const QSize& screen) {
    const double x = screen.width() / 2.0 - WINDOW_WIDTH / 2.0;
    const double y = screen.height() / 2.0 - WINDOW_HEIGHT / 2.0;
    return {static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y))};
}

MainWindow::MainWindow(Dialogs& dialogs, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs) {
    setWindowTitle(msgTitle);
    set_main_window();
}

void MainWindow::set_main_window() {
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(centredWindowOrigin(screen->size()));
    }
    setMinimumSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    config_table();
    create_menu();
    resultsArea_->addCurveDock(this, viewMenu_, tblQC_);
    createLisExportAction();
    setAcceptDrops(true);
    new LatinAccelerators(this);
    fitAreas(false);
    // The first start keeps the place above; every later one the place the window was left in.
    areasShared_ = restoreWindowLayout();
}

namespace {
const QString GEOMETRY_KEY = QStringLiteral("window/geometry");
const QString MAXIMIZED_KEY = QStringLiteral("window/maximized");
const QString DOCKS_KEY = QStringLiteral("window/docks");
const QString AREAS_KEY = QStringLiteral("window/areas");
const QString QC_AREAS_KEY = QStringLiteral("window/qcAreas");
} // namespace

bool MainWindow::restoreWindowLayout() {
    const QSettings settings;
    const QRect saved = settings.value(GEOMETRY_KEY).toRect();
    if (!saved.isValid()) {
        return false;
    }
    // A place on a screen that is gone (a second monitor unplugged) is not restored.
    bool onScreen = false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        onScreen = onScreen || screen->availableGeometry().intersects(saved);
    }
    if (onScreen) {
        setGeometry(saved);
    }
    restoreState(settings.value(DOCKS_KEY).toByteArray());
    resultsArea_->curveDock()->hide(); // shown again for a file with curves
    areas_->restoreState(settings.value(AREAS_KEY).toByteArray());
    qcAreas_->restoreState(settings.value(QC_AREAS_KEY).toByteArray());
    if (settings.value(MAXIMIZED_KEY).toBool()) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    return onScreen;
}

void MainWindow::saveWindowLayout() const {
    QSettings settings;
    // The place it has when not maximised, so that leaving the maximised state finds it again.
    const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    settings.setValue(GEOMETRY_KEY, QRect(normal.topLeft(), normal.size()));
    settings.setValue(MAXIMIZED_KEY, isMaximized());
    settings.setValue(DOCKS_KEY, saveState());
    settings.setValue(AREAS_KEY, areas_->saveState());
    settings.setValue(QC_AREAS_KEY, qcAreas_->saveState());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveWindowLayout();
    // The message at hand is given a moment; what is not settled goes at the next start.
    lisSide_->finish(LisSender::EXIT_WAIT);
    historySide_->finishHistory(HistoryWorker::EXIT_WAIT);
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!areasShared_) {
        areasShared_ = true;
        mainFrame_->layout()->activate();
        fitAreas(true);
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    fitAreas(false);
}

namespace {

// The height of an area: its heading, the gap below it and its part.
int headedHeight(const QWidget* area, int part) {
    const QWidget* heading = area->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return (heading != nullptr ? heading->sizeHint().height() + HEADING_GAP : 0) + part;
}

int totalSize(const QSplitter* splitter) {
    int sum = 0;
    for (int size : splitter->sizes()) {
        sum += size;
    }
    return sum;
}

} // namespace

void MainWindow::fitAreas(bool afterLoad) {
    if (areas_ == nullptr || resultsArea_ == nullptr) {
        return;
    }
    const int gap = 2 * PAD_Y;
    const ResultsTableWidget* results = resultsArea_->resultsTable();
    QLabel* legendLabel = resultsArea_->resultsLegend();
    // Beside each other when the QC table and the results table both fit in full.
    const int qcWidth = tblQC_->minimumSizeHint().width();
    int qcTableWidth = 2 * tblQC_->frameWidth();
    for (int c = 0; c < tblQC_->columnCount(); ++c) {
        qcTableWidth += tblQC_->columnWidth(c);
    }
    const int available = mainFrame_->width() - 2 * PAD_X - areas_->handleWidth();
    const bool beside =
        width() >= TWO_COLUMN_WIDTH && available >= std::max(qcWidth, qcTableWidth) + gap + results->width();
    const Qt::Orientation orientation = beside ? Qt::Horizontal : Qt::Vertical;
    const bool turned = areas_->orientation() != orientation;
    if (turned) {
        areas_->setOrientation(orientation);
        resultsArea_->setBeside(beside);
        // The panes take their new widths once the layouts have run: the heights of their text
        // are measured again then.
        QMetaObject::invokeMethod(
            this, [this] { fitAreas(true); }, Qt::QueuedConnection);
    }

    qcTableArea_->setFixedHeight(headedHeight(qcTableArea_, tblQC_->height()));
    // The QC pane: as tall as its text, between three lines and the twelve it asks for (two
    // when the window has no more room).
    const int qcText = std::clamp(statusQcText_->heightForText(), statusQcText_->heightForLines(3),
                                  statusQcText_->heightForLines(12));
    qcArea_->setMinimumHeight(headedHeight(qcArea_, statusQcText_->minimumHeight()));
    qcArea_->setMaximumHeight(headedHeight(qcArea_, qcText));
    samplesArea_->setMinimumHeight(headedHeight(samplesArea_, statusSamplesText_->minimumHeight()));
    const int legendWidth = beside ? std::max(results->width(), 300) : std::max(legendLabel->width(), 200);
    const int legend = legendLabel->heightForWidth(legendWidth);
    if (beside) {
        // Any height: the table keeps to its rows at the top, the legend under it.
        resultsArea_->setMinimumHeight(0);
        resultsArea_->setMaximumHeight(QWIDGETSIZE_MAX);
        resultsArea_->setMinimumWidth(results->width());
        qcAreas_->setMinimumWidth(std::max(qcWidth, qcTableWidth));
    } else {
        // Never taller than all their rows (or the legend beside them).
        resultsArea_->setMinimumWidth(0);
        qcAreas_->setMinimumWidth(0);
        const int rows = std::clamp(results->rowCount(), 0, RESULT_ROWS_AT_SMALLEST);
        const int table = std::max(results->minimumSizeHint().height(), results->heightForRows(rows));
        resultsArea_->setMinimumHeight(headedHeight(resultsArea_, std::max(table, std::min(legend, 120))));
        resultsArea_->setMaximumHeight(
            headedHeight(resultsArea_, std::max(results->maximumHeight(), legend)));
    }
    if (afterLoad || turned) {
        shareAreaHeights(beside, std::max(qcWidth, qcTableWidth), besideSplitPlaced_ && !turned);
        // Placed once the layouts have run after the turn (the queued call above).
        besideSplitPlaced_ = beside && !turned;
    }
}

void MainWindow::shareAreaHeights(bool beside, int qcWidth, bool keepSplit) {
    const int gap = 2 * PAD_Y;
    const int resultsWidth = resultsArea_->resultsTable()->width();
    const int table = qcTableArea_->height();
    const int qc = qcArea_->maximumHeight();
    const int all = totalSize(areas_);
    if (beside) {
        // The border stays where it was (the user's or the last load's) while both columns fit.
        const int placed = areas_->sizes().value(1);
        if (!keepSplit || placed < resultsWidth || all - placed < qcWidth) {
            const int right = std::max(resultsWidth, std::min(all - qcWidth, resultsWidth + gap + 300));
            areas_->setSizes({all - right, right});
        }
    } else {
        const int qcColumn = samplesArea_->minimumHeight() + table + qc + 2 * qcAreas_->handleWidth();
        const int results =
            std::clamp(all - qcColumn, resultsArea_->minimumHeight(), resultsArea_->maximumHeight());
        areas_->setSizes({all - results, results});
    }
    const int column = totalSize(qcAreas_);
    qcAreas_->setSizes({std::max(column - table - qc, samplesArea_->minimumHeight()), table, qc});
}

void MainWindow::config_table() {
    QGridLayout* grid = createFrame();
    createParts();
    createPanes();
    entryPanel_->placeFields(grid);
    createAreas();
    placeMiddle(grid);
    entryPanel_->placeButtons(grid, BUTTON_ROW);
    for (int row = 0; row <= BUTTON_ROW; ++row) {
        grid->setRowStretch(row, row == MIDDLE_ROW ? 1 : 0);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    connect(statusQcText_, &QPlainTextEdit::textChanged, this, [this] { fitAreas(false); });
    setTabOrders();
    startEmpty();
}

QGridLayout* MainWindow::createFrame() {
    mainFrame_ = new QWidget(this);
    setCentralWidget(mainFrame_);
    auto* grid = new QGridLayout(mainFrame_);
    // Each part keeps PAD_X at its sides and PAD_Y above and below; neighbouring gaps add up.
    grid->setContentsMargins(PAD_X, PAD_Y, PAD_X, PAD_Y);
    grid->setHorizontalSpacing(2 * PAD_X);
    grid->setVerticalSpacing(2 * PAD_Y);
    // Where a protocol went is told here; the bar is there from the start, so the parts above
    // do not move at the first save.
    statusBar()->setSizeGripEnabled(true);
    return grid;
}

void MainWindow::createParts() {
    historySide_ = new HistorySide(dialogs_, memory_, statusBar(), this);
    entryPanel_ = new EntryPanel(dialogs_, memory_, *historySide_, statusBar(), mainFrame_);
    lisSide_ = new LisSide(*historySide_, statusBar(), this);
    // What an earlier run left unsettled in the outbox goes once the window is up.
    QTimer::singleShot(0, lisSide_, &LisSide::sendPendingAtStart);
}

void MainWindow::createPanes() {
    statusSamplesText_ = new StatusPane(8, mainFrame_);
    statusSamplesText_->setObjectName(QStringLiteral("statusSamplesText"));
    statusSamplesText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    statusQcText_ = new StatusPane(12, mainFrame_);
    statusQcText_->setObjectName(QStringLiteral("statusQcText"));
    statusQcText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    for (StatusPane* pane : {statusSamplesText_, statusQcText_}) {
        pane->setAcceptDrops(false);
        pane->viewport()->setAcceptDrops(false);
        // Clicked to select and copy; Tab passes them by.
        pane->setFocusPolicy(Qt::ClickFocus);
    }
    // At the smallest window the parts ask for more height than there is: the panes give way
    // down to two lines and scroll, so that the results keep six rows and the notice strip its
    // line without the window growing past the screen.
    statusSamplesText_->setMinimumHeight(statusSamplesText_->heightForLines(2));
    statusQcText_->setMinimumHeight(statusQcText_->heightForLines(2));

    tblQC_ = new QcTableWidget(mainFrame_);
    tblQC_->setObjectName(QStringLiteral("tblQC"));
    tblQC_->viewport()->setAcceptDrops(false);
}

void MainWindow::createAreas() {
    // The four areas below the fields sit in splitters: the user moves the borders between them.
    // The quality control (1.1 to 1.3) is one column; the results stand below it, or beside it
    // when the window is wide enough for both. Each area is its heading with its part below.
    areas_ = new QSplitter(Qt::Vertical, mainFrame_);
    areas_->setObjectName(QStringLiteral("areas"));
    qcAreas_ = new QSplitter(Qt::Vertical, areas_);
    qcAreas_->setObjectName(QStringLiteral("qcAreas"));
    for (QSplitter* splitter : {areas_, qcAreas_}) {
        splitter->setChildrenCollapsible(false);
        splitter->setHandleWidth(2 * PAD_Y);
    }
    auto area = [this](const QString& heading, QWidget* part) {
        auto* box = new QWidget(qcAreas_);
        auto* single = new QVBoxLayout;
        single->setContentsMargins(0, 0, 0, 0);
        single->addWidget(part);
        headArea(box, heading, single);
        qcAreas_->addWidget(box);
        return box;
    };
    samplesArea_ =
        area(QStringLiteral("1. Контроль качества ПЦР\n1.1. Анализ данных ПЦР"), statusSamplesText_);
    qcTableArea_ = area(QStringLiteral("1.2. Анализ контрольных образцов"), tblQC_);
    qcArea_ = area(QStringLiteral("1.3. Результат контроля качества ПЦР"), statusQcText_);
    areas_->addWidget(qcAreas_);
    resultsArea_ = new ResultsArea(areas_);
    areas_->addWidget(resultsArea_);
    // Spare height goes to the results (until every row shows) and to the samples pane; the QC
    // table keeps its three rows, the QC pane the height of its text.
    qcAreas_->setStretchFactor(0, 1);
    qcAreas_->setStretchFactor(1, 0);
    qcAreas_->setStretchFactor(2, 0);
    areas_->setStretchFactor(0, 1);
    areas_->setStretchFactor(1, 1);
}

void MainWindow::placeMiddle(QGridLayout* grid) {
    // What the last load raised beside the panes stands above the areas, over their whole width;
    // hidden, it takes no room at all.
    noticeStrip_ = new NoticeStrip(dialogs_, mainFrame_);
    // The areas are fitted again to the room the strip leaves them.
    connect(noticeStrip_, &NoticeStrip::shownOrHidden, this, [this] {
        mainFrame_->layout()->activate();
        fitAreas(true);
    });
    connect(historySide_, &HistorySide::runRejected, noticeStrip_,
            [strip = noticeStrip_](const QString& summary, const QString& notice) {
                strip->addMessage(summary, notice);
            });
    connect(historySide_, &HistorySide::seenBefore, noticeStrip_,
            [strip = noticeStrip_](const QString& text) { strip->addMessage(text); });
    releaseState_ = new QLabel(mainFrame_);
    releaseState_->setTextFormat(Qt::PlainText);
    releaseState_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    releaseState_->hide();
    connect(historySide_, &HistorySide::releaseStateChanged, this, [this](const QString& text) {
        releaseState_->setText(text);
        releaseState_->setToolTip(text);
        if (releaseState_->isHidden() == !text.isEmpty()) {
            releaseState_->setVisible(!text.isEmpty());
            mainFrame_->layout()->activate();
            fitAreas(true);
        }
    });
    auto* middle = new QVBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(2 * PAD_Y);
    middle->addWidget(releaseState_);
    middle->addWidget(noticeStrip_);
    middle->addWidget(areas_, 1);
    grid->addLayout(middle, MIDDLE_ROW, 0, 1, 2);
}

void MainWindow::setTabOrders() {
    // Tab: operator, date, kit lot, the two save buttons, the results table.
    const EntryPanel& entry = *entryPanel_;
    setTabOrder(entry.userEntry(), entry.dateEntry());
    setTabOrder(entry.dateEntry(), entry.lotEntry());
    setTabOrder(entry.lotEntry(), entry.saveBySample());
    setTabOrder(entry.saveBySample(), entry.saveTotal());
    setTabOrder(entry.saveTotal(), resultsArea_->resultsTable());
    setTabOrder(resultsArea_->resultsTable(), noticeStrip_);
}

void MainWindow::startEmpty() {
    panes_ = WindowPanes(statusSamplesText_, statusQcText_);
    qcTable_ = WindowQcTable(tblQC_);
    draw_clean_tblQC();
    statusSamplesText_->setReadOnly(true);
    statusQcText_->setReadOnly(true);
}

void MainWindow::create_menu() {
    QMenuBar* bar = menuBar();
    fileMenu_ = bar->addMenu(QStringLiteral("&Файл"));
    fileMenu_->setObjectName(QStringLiteral("fileMenu"));
    buildFileMenu(fileMenu_);
    viewMenu_ = bar->addMenu(QStringLiteral("&Вид"));
    viewMenu_->setObjectName(QStringLiteral("viewMenu"));
    helpMenu_ = bar->addMenu(QStringLiteral("&Справка"));
    helpMenu_->setObjectName(QStringLiteral("helpMenu"));
    buildHelpMenu(helpMenu_);
}

void MainWindow::buildFileMenu(QMenu* menu) {
    loadAction_ = menu->addAction(QStringLiteral("&Загрузить данные"));
    loadAction_->setShortcut(QKeySequence::Open);
    connect(loadAction_, &QAction::triggered, this, &MainWindow::load_file);

    recentMenu_ = menu->addMenu(QStringLiteral("&Недавние файлы"));
    recentMenu_->setObjectName(QStringLiteral("recentMenu"));
    rebuildRecentMenu();

    historyAction_ = menu->addAction(QStringLiteral("&История"));
    connect(historyAction_, &QAction::triggered, historySide_, &HistorySide::showHistory);
    trendAction_ = menu->addAction(QStringLiteral("Контроль качества во времени"));
    connect(trendAction_, &QAction::triggered, historySide_, &HistorySide::showTrend);

    buildSigningKeyMenu(menu);

    // Further commands (exports) go here, above the separator.
    menu->addSeparator();
    exitAction_ = menu->addAction(QStringLiteral("&Выход"));
    exitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    exitAction_->setMenuRole(QAction::QuitRole);
    connect(exitAction_, &QAction::triggered, this, &MainWindow::exitProgram);
}

void MainWindow::createLisExportAction() {
    lisExportAction_ = new QAction(QStringLiteral("&Экспорт для ЛИС…"), this);
    // In the file menu, above the separator before "Выход".
    const QList<QAction*> actions = fileMenu_->actions();
    const qsizetype exit = actions.indexOf(exitAction_);
    fileMenu_->insertAction(exit > 0 ? actions[exit - 1] : exitAction_, lisExportAction_);
    connect(lisExportAction_, &QAction::triggered, entryPanel_, &EntryPanel::exportForLis);
    // "Отправить в ЛИС": the same message, sent by the program itself to the address of the settings.
    lisSendAction_ = new QAction(QStringLiteral("Отп&равить в ЛИС"), this);
    fileMenu_->insertAction(lisExportAction_, lisSendAction_);
    fileMenu_->insertAction(lisSendAction_, lisExportAction_);
    connect(lisSendAction_, &QAction::triggered, this, &MainWindow::sendToLis);
    connect(fileMenu_, &QMenu::aboutToShow, this, &MainWindow::updateLisSendAction);
    updateLisSendAction();
    // "Печать": either protocol, on paper, as its PDF has it.
    printMenu_ = new QMenu(QStringLiteral("&Печать"), fileMenu_);
    printMenu_->setObjectName(QStringLiteral("printMenu"));
    printSummaryAction_ = printMenu_->addAction(QStringLiteral("Результаты по всем образцам"));
    printSummaryAction_->setShortcut(QKeySequence::Print);
    printBySampleAction_ = printMenu_->addAction(QStringLiteral("Результаты по каждому образцу"));
    fileMenu_->insertMenu(lisExportAction_, printMenu_);
    connect(printSummaryAction_, &QAction::triggered, entryPanel_,
            [this] { entryPanel_->printResults(ReportKind::Summary); });
    connect(printBySampleAction_, &QAction::triggered, entryPanel_,
            [this] { entryPanel_->printResults(ReportKind::PerSample); });
}

void MainWindow::buildSigningKeyMenu(QMenu* menu) {
    signingKeyMenu_ = menu->addMenu(signingKeyMenuText());
    signingKeyMenu_->setObjectName(QStringLiteral("signingKeyMenu"));
    signingFileAction_ = signingKeyMenu_->addAction(QStringLiteral("Файл ключа PKCS#12…"));
    signingTokenAction_ = signingKeyMenu_->addAction(QStringLiteral("Ключ на токене (PKCS#11)…"));
    signingOffAction_ = signingKeyMenu_->addAction(QStringLiteral("Не подписывать"));
    connect(signingFileAction_, &QAction::triggered, this, [this] {
        const QString current = signingKeyLocation();
        const QString chosen = dialogs_.getOpenFileName(
            this, QStringLiteral("Ключ подписи"), sign::is_token_uri(current) ? QString() : current,
            QStringLiteral("Ключи PKCS#12 (*.p12 *.pfx);;Все файлы (*)"));
        if (!chosen.isEmpty()) {
            chooseSigningKey(chosen);
        }
    });
    connect(signingTokenAction_, &QAction::triggered, this, [this] {
        const QString current = signingKeyLocation();
        const std::optional<QString> typed =
            dialogs_.askText(this, QStringLiteral("Ключ подписи"), QStringLiteral("Адрес ключа (pkcs11:…):"),
                             sign::is_token_uri(current) ? current : QStringLiteral("pkcs11:"));
        if (!typed) {
            return;
        }
        if (!sign::is_token_uri(typed->trimmed())) {
            dialogs_.critical(this, QStringLiteral("Ключ подписи"),
                              QStringLiteral("Адрес ключа на токене начинается с pkcs11:"));
            return;
        }
        chooseSigningKey(typed->trimmed());
    });
    connect(signingOffAction_, &QAction::triggered, this, [this] { chooseSigningKey(QString()); });
}

void MainWindow::chooseSigningKey(const QString& location) {
    if (const std::optional<QString> refusal = setSigningKeyLocation(location)) {
        dialogs_.critical(this, QStringLiteral("Ключ подписи"), *refusal);
        return;
    }
    signingKeyMenu_->setTitle(signingKeyMenuText());
    statusBar()->showMessage(location.isEmpty()
                                 ? QStringLiteral("Протоколы не подписываются")
                                 : QStringLiteral("Протоколы подписываются ключом %1")
                                       .arg(QDir::toNativeSeparators(visible_controls(location))));
}

void MainWindow::buildHelpMenu(QMenu* menu) {
    aboutAction_ = menu->addAction(QStringLiteral("&О программе"));
    aboutAction_->setShortcut(QKeySequence(Qt::Key_F1));
    aboutAction_->setMenuRole(QAction::AboutRole);
    connect(aboutAction_, &QAction::triggered, this, &MainWindow::about_programm);
}

void MainWindow::rebuildRecentMenu() {
    // The action being triggered may be among them: they go once it has returned.
    for (QAction* old : recentMenu_->actions()) {
        recentMenu_->removeAction(old);
        old->deleteLater();
    }
    const QStringList files = recentFiles();
    if (files.isEmpty()) {
        QAction* none = recentMenu_->addAction(QStringLiteral("Список пуст"));
        none->setEnabled(false);
        return;
    }
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        // "&1" .. "&9", then "1&0": a digit picks the file.
        const QString number = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QStringLiteral("1&0");
        QAction* action = recentMenu_->addAction(number + u' ' + menuText(QDir::toNativeSeparators(path)));
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, path] { loadChosenFile(path); });
    }
    recentMenu_->addSeparator();
    QAction* clear = recentMenu_->addAction(QStringLiteral("&Очистить список"));
    connect(clear, &QAction::triggered, this, [this] {
        QSettings().remove(RECENT_FILES_KEY);
        rebuildRecentMenu();
    });
}

void MainWindow::rememberRecentFile(const QString& path, bool readable) {
    updatedList(RECENT_FILES_KEY, path, readable, MAX_RECENT_FILES);
    rebuildRecentMenu();
}

void MainWindow::load_file() {
    const QString path = dialogs_.getOpenFileName(this, LOAD_TITLE, memory_.load_dir, LOAD_FILTER);
    if (path.isEmpty()) {
        return;
    }
    loadChosenFile(path);
}

void MainWindow::loadChosenFile(const QString& path) {
    // A file that was moved or deleted since it was chosen is told as such; the panes keep the
    // last analysis, which a load of nothing would replace with a failure.
    if (const std::optional<QString> why = unreadable_file_reason(path)) {
        if (recentFiles().contains(path)) {
            if (dialogs_.question(this, LOAD_FAILURE_TITLE,
                                  *why + QStringLiteral("\n\nУбрать его из списка недавних файлов?"))) {
                rememberRecentFile(path, false);
            }
        } else {
            dialogs_.critical(this, LOAD_FAILURE_TITLE, *why);
        }
        return;
    }
    statusBar()->clearMessage();
    clear_all_data();
    resultsArea_->clearResults();
    LoadRequest request;
    request.path = path;
    request.keep_raw = true; // the history keeps the bytes
    outcome_ = std::make_shared<const Outcome>(load(request, panes_, qcTable_));
    memory_.load_dir = folder_of(path);
    showOutcome();
    // Recorded without a lot: the lot is typed for this analysis after it is shown.
    entryPanel_->startAnalysis();
    historySide_->recordLoad(*outcome_, QString());
    setWindowTitle(outcome_->source.file_name.isEmpty()
                       ? msgTitle
                       : msgTitle + QStringLiteral(" — ") + outcome_->source.file_name);
    rememberRecentFile(path, outcome_->source.sha256.has_value());
}

void MainWindow::updateLisSendAction() {
    const LisDestination to = LisDestination::fromSettings();
    lisSendAction_->setEnabled(!to.destination.isEmpty() && outcome_->passed());
    lisSendAction_->setToolTip(to.destination.isEmpty()
                                   ? (to.problem.isEmpty() ? QStringLiteral("Адрес ЛИС не задан в настройках "
                                                                            "(lis/destination = УЗЕЛ:ПОРТ)")
                                                           : to.problem)
                                   : QStringLiteral("В ЛИС %1").arg(to.destination));
}

void MainWindow::sendToLis() {
    const LisDestination to = LisDestination::fromSettings();
    if (to.destination.isEmpty()) {
        updateLisSendAction();
        return;
    }
    if (!sendAgainConfirmed()) {
        return;
    }
    if (const std::optional<QString> path = entryPanel_->writeLisMessage(lisSide_->outboxFolder())) {
        lisSide_->queueWritten(*path, to);
    }
}

bool MainWindow::sendAgainConfirmed() {
    const std::optional<qint64> id = historySide_->lastHistoryId();
    history::History* h = id ? historySide_->history() : nullptr;
    const auto states = h ? h->sending_states() : std::nullopt;
    if (!states || !states->contains(*id) || states->at(*id) == QLatin1String("rejected")) {
        return true;
    }
    // A message already on its way goes again by itself (with its own control ID): a second one
    // would reach the LIS as new. Only the user's word sends one.
    const QString& last = states->at(*id);
    const QString said =
        last == QLatin1String("acknowledged")
            ? QStringLiteral("Результаты анализа № %1 уже отправлены в ЛИС, и ЛИС подтвердила их.").arg(*id)
            : QStringLiteral(
                  "Сообщение с результатами анализа № %1 уже в очереди (%2): программа отправит его "
                  "снова сама, с тем же номером сообщения.")
                  .arg(*id)
                  .arg(sendingStateText(last));
    return dialogs_.question(
        this, QStringLiteral("Отправить в ЛИС"),
        said + QStringLiteral(" Отправить новое сообщение с текущим состоянием результатов?"));
}

void MainWindow::showOutcome() {
    entryPanel_->setOutcome(outcome_);
    updateLisSendAction();
    resultsArea_->setOutcome(outcome_);
    tblQC_->markFailures(outcome_->qc_failures);
    // The strip shown or hidden gives the areas another height: they take it before they are fitted.
    const bool stripHidden = noticeStrip_->isHidden();
    {
        const QSignalBlocker fittedBelow(noticeStrip_);
        noticeStrip_->setDataNotices(outcome_->notices);
    }
    if (noticeStrip_->isHidden() != stripHidden) {
        mainFrame_->layout()->activate();
    }
    fitAreas(true);
}

void MainWindow::clear_all_data() {
    entryPanel_->clear();
}

void MainWindow::about_programm() {
    // The build's revision under the three lines, as the protocols' footer names it.
    dialogs_.information(this, ABOUT_TITLE, msgAboutProgram + program_identity() + u'\n');
}

void MainWindow::draw_clean_tblQC() {
    qcTable_.draw_clean();
    resultsArea_->clearResults();
}

void MainWindow::draw_QC_result_table() {
    qcTable_.draw_result(outcome_->qc_marks);
    tblQC_->markFailures(outcome_->qc_failures);
}

void MainWindow::exitProgram() {
    close();
    QCoreApplication::quit();
}

namespace {

// The one local file that a drag carries, or an empty text.
QString droppedFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        return {};
    }
    const QString path = urls.front().toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    loadChosenFile(path);
}

} // namespace tamvero
