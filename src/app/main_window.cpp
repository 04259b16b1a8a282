#include "app/main_window.h"

#include "core/load.h"
#include "lis/lis_export.h"
#include "report/protocols.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace tamvero {

const QString msgAboutProgram =
    msgTitle + QStringLiteral("\n") + QStringLiteral("Версия %1 от %2").arg(version, version_date) +
    QStringLiteral("\n") + QStringLiteral("© Тамверо, 2018. Все права защищены.") + QStringLiteral("\n");

namespace {

const QString LOAD_TITLE = QStringLiteral("Выберите файл");
// RDML exports (.rdml, .rdm) are read beside the tables.
const QString LOAD_FILTER = QStringLiteral("Файлы данных (*.txt *.rdml *.rdm)");
const QString SAVE_TITLE = QStringLiteral("Сохранить как...");
const QString SAVE_FILTER = QStringLiteral("Файлы pdf (*.pdf)");
const QString ABOUT_TITLE = QStringLiteral("О программе");
const QString LIS_EXPORT_TITLE = QStringLiteral("Экспорт для ЛИС");
const QString LIS_FHIR_FILTER = QStringLiteral("FHIR R4 (*.json)");
const QString LIS_CSV_FILTER = QStringLiteral("CSV (*.csv)");

// Gaps around every part of the grid; the buttons keep the horizontal gap on all four sides.
constexpr int PAD_X = 10;
constexpr int PAD_Y = 5;

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A label with its field to the right; the field takes the rest of the row.
QHBoxLayout* labelledField(const QString& text, QLineEdit* field, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(plainLabel(text, parent));
    row->addWidget(field, 1);
    return row;
}

// The error box after a failed write names the file and the reason. The writers' own texts
// usually name the file already; they are shown as they are then.
QString writeFailureText(const QString& path, const QString& reason) {
    if (!reason.isEmpty() && reason.contains(QDir::toNativeSeparators(path))) {
        return reason;
    }
    return QStringLiteral("Не удалось сохранить файл \"%1\".\n%2")
        .arg(QDir::toNativeSeparators(path),
             reason.isEmpty() ? QStringLiteral("Причина неизвестна.") : reason);
}

} // namespace

QPoint centredWindowOrigin(const QSize& screen) {
    const double x = screen.width() / 2.0 - WINDOW_WIDTH / 2.0;
    const double y = screen.height() / 2.0 - WINDOW_HEIGHT / 2.0;
    return {static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y))};
}

MainWindow::MainWindow(Dialogs& dialogs, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs) {
    setHistoryPostgresUri(historyPostgresUri());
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
    setup_curve_chart();
    createLisExportAction();
    setAcceptDrops(true);
}

void MainWindow::config_table() {
    mainFrame_ = new QWidget(this);
    setCentralWidget(mainFrame_);
    auto* grid = new QGridLayout(mainFrame_);
    // Each part keeps PAD_X at its sides and PAD_Y above and below; neighbouring gaps add up.
    grid->setContentsMargins(PAD_X, PAD_Y, PAD_X, PAD_Y);
    grid->setHorizontalSpacing(2 * PAD_X);
    grid->setVerticalSpacing(2 * PAD_Y);

    userEntry_ = new QLineEdit(mainFrame_);
    userEntry_->setObjectName(QStringLiteral("userEntry"));
    dateEntry_ = new QLineEdit(mainFrame_);
    dateEntry_->setObjectName(QStringLiteral("dateEntry"));
    for (QLineEdit* field : {userEntry_, dateEntry_}) {
        // A file dropped on a field is loaded by the window, not typed into the field.
        field->setAcceptDrops(false);
    }

    statusSamplesText_ = new StatusPane(8, mainFrame_);
    statusSamplesText_->setObjectName(QStringLiteral("statusSamplesText"));
    statusSamplesText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // At the smallest window the parts ask for more height than there is; the samples pane, which
    // gathers most of the messages, keeps its eight lines and the QC pane gives way.
    statusSamplesText_->setMinimumHeight(statusSamplesText_->sizeHint().height());
    statusQcText_ = new StatusPane(12, mainFrame_);
    statusQcText_->setObjectName(QStringLiteral("statusQcText"));
    statusQcText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    for (StatusPane* pane : {statusSamplesText_, statusQcText_}) {
        pane->setAcceptDrops(false);
        pane->viewport()->setAcceptDrops(false);
    }

    tblQC_ = new QcTableWidget(mainFrame_);
    tblQC_->setObjectName(QStringLiteral("tblQC"));
    tblQC_->viewport()->setAcceptDrops(false);

    saveBySample_ = new ReleaseButton(QStringLiteral("Результаты по каждому образцу"), mainFrame_);
    saveBySample_->setObjectName(QStringLiteral("saveBySample"));
    saveTotal_ = new ReleaseButton(QStringLiteral("Результаты по всем образцам"), mainFrame_);
    saveTotal_->setObjectName(QStringLiteral("saveTotal"));
    connect(saveBySample_, &ReleaseButton::leftReleased, this, &MainWindow::on_save_result_by_sample);
    connect(saveTotal_, &ReleaseButton::leftReleased, this, &MainWindow::on_save_all_result);

    grid->addLayout(labelledField(QStringLiteral("Оператор : "), userEntry_, mainFrame_), 0, 0, 1, 2);
    grid->addLayout(
        labelledField(QStringLiteral("Дата проведения исследования (ГГГГ-ММ-ДД): "), dateEntry_, mainFrame_),
        1, 0, 1, 2);
    grid->addWidget(
        plainLabel(QStringLiteral("1. Контроль качества ПЦР\n1.1. Анализ данных ПЦР"), mainFrame_), 2, 0, 1,
        2, Qt::AlignLeft);
    grid->addWidget(statusSamplesText_, 3, 0, 1, 2);
    grid->addWidget(plainLabel(QStringLiteral("1.2. Анализ контрольных образцов"), mainFrame_), 4, 0, 1, 2,
                    Qt::AlignLeft);
    grid->addWidget(tblQC_, 5, 0, 1, 2);
    grid->addWidget(plainLabel(QStringLiteral("1.3. Результат контроля качества ПЦР"), mainFrame_), 6, 0, 1,
                    2, Qt::AlignLeft);
    grid->addWidget(statusQcText_, 7, 0, 1, 2);
    grid->addWidget(plainLabel(QStringLiteral("2. Анализ исследуемых образцов"), mainFrame_), 8, 0, 1, 2,
                    Qt::AlignLeft);
    // The buttons' extra PAD_Y above and below makes their vertical gap PAD_X as well.
    int column = 0;
    for (ReleaseButton* button : {saveBySample_, saveTotal_}) {
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, PAD_X - PAD_Y, 0, PAD_X - PAD_Y);
        box->addWidget(button);
        grid->addLayout(box, 9, column++);
    }

    for (int row = 0; row < 10; ++row) {
        grid->setRowStretch(row, row == 3 ? 1 : 0);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    panes_ = WindowPanes(statusSamplesText_, statusQcText_);
    qcTable_ = WindowQcTable(tblQC_);
    draw_clean_tblQC();
    statusSamplesText_->setReadOnly(true);
    statusQcText_->setReadOnly(true);
}

void MainWindow::create_menu() {
    QMenuBar* bar = menuBar();
    loadAction_ = bar->addAction(QStringLiteral("Загрузить данные"));
    historyAction_ = bar->addAction(QStringLiteral("История"));
    connect(historyAction_, &QAction::triggered, this, &MainWindow::showHistory);
    aboutAction_ = bar->addAction(QStringLiteral("О программе"));
    exitAction_ = bar->addAction(QStringLiteral("Выход"));
    connect(loadAction_, &QAction::triggered, this, &MainWindow::load_file);
    connect(aboutAction_, &QAction::triggered, this, &MainWindow::about_programm);
    connect(exitAction_, &QAction::triggered, this, &MainWindow::exitProgram);
}

void MainWindow::createLisExportAction() {
    lisExportAction_ = new QAction(QStringLiteral("Экспорт для ЛИС…"), this);
    menuBar()->insertAction(aboutAction_, lisExportAction_);
    connect(lisExportAction_, &QAction::triggered, this, &MainWindow::exportForLis);
}

void MainWindow::load_file() {
    const QString path = dialogs_.getOpenFileName(this, LOAD_TITLE, rs_.load_dir, LOAD_FILTER);
    if (path.isEmpty()) {
        return;
    }
    loadChosenFile(path);
}

void MainWindow::loadChosenFile(const QString& path) {
    clear_all_data();
    lastHistoryId_.reset();
    lastLoad_.keep_raw = true; // the history keeps the bytes
    load(rs_, path, recordingPanes_, qcTable_, &lastLoad_);
    showCurvesOfLastLoad();
    recordLoad();
}

void MainWindow::clear_all_data() {
    userEntry_->clear();
    dateEntry_->clear();
}

void MainWindow::about_programm() {
    dialogs_.information(this, ABOUT_TITLE, msgAboutProgram);
}

void MainWindow::on_save_result_by_sample() {
    saveResults(ReportKind::PerSample);
}

void MainWindow::on_save_all_result() {
    saveResults(ReportKind::Summary);
}

void MainWindow::saveResults(ReportKind kind) {
    const SaveCheck check = check_save_request(rs_, userEntry_->text(), dateEntry_->text(), kind);
    if (check.refusal) {
        dialogs_.critical(this, SAVE_REFUSAL_TITLE, *check.refusal);
        return;
    }
    const QString path = dialogs_.getSaveFileName(this, SAVE_TITLE, rs_.save_dir, SAVE_FILTER);
    if (path.isEmpty()) {
        return;
    }
    // Remembered before the writing, so that a failed write still leaves the folder.
    rs_.save_dir = folder_of(path);
    const SaveRequest& req = check.request;
    const ProtocolStamp stamp = stamp_now(lastLoad_.source); // the bytes this analysis read
    const WriteOutcome outcome = kind == ReportKind::PerSample
                                     ? write_result_by_sample_to_pdf(rs_, path, req.name_oper, req.date_exp, stamp)
                                     : write_result_to_pdf(rs_, path, req.name_oper, req.date_exp, stamp);
    if (!outcome.ok) {
        dialogs_.critical(this, SAVE_REFUSAL_TITLE, writeFailureText(path, outcome.error));
        return;
    }
    recordWrittenFile(kind == ReportKind::PerSample ? QStringLiteral("per_sample_pdf") : QStringLiteral("summary_pdf"),
                      path, req.name_oper, req.date_exp);
}

void MainWindow::exportForLis() {
    // Allowed exactly when a protocol may be written; an export holds every sample, like the
    // summary report, and refuses with its texts.
    const SaveCheck check = check_save_request(rs_, userEntry_->text(), dateEntry_->text(), ReportKind::Summary);
    if (check.refusal) {
        dialogs_.critical(this, SAVE_REFUSAL_TITLE, *check.refusal);
        return;
    }
    QString chosenType;
    const QString path =
        dialogs_.getSaveFileNameOfType(this, LIS_EXPORT_TITLE, lisDir_.isEmpty() ? rs_.save_dir : lisDir_,
                                       LIS_FHIR_FILTER + QStringLiteral(";;") + LIS_CSV_FILTER, &chosenType);
    if (path.isEmpty()) {
        return;
    }
    lisDir_ = folder_of(path);
    LisExport e;
    e.name_oper = check.request.name_oper;
    e.date_exp = check.request.date_exp;
    e.source = lastLoad_.source;
    e.exported_at = QDateTime::currentDateTime();
    const LisFormat format = chosenType == LIS_CSV_FILTER ? LisFormat::Csv : LisFormat::Fhir;
    const WriteOutcome outcome = write_lis_export(rs_, e, format, path);
    if (!outcome.ok) {
        dialogs_.critical(this, SAVE_REFUSAL_TITLE, writeFailureText(path, outcome.error));
    }
}

void MainWindow::draw_clean_tblQC() {
    qcTable_.draw_clean();
}

void MainWindow::draw_QC_result_table() {
    qcTable_.draw_result(rs_);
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
