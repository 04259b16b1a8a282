#include "app/entry_panel.h"

#include "app/history_side.h"
#include "app/signing_key.h"
#include "app/window_parts.h"
#include "core/load.h"
#include "core/text.h"

#include <QCalendarWidget>
#include <QCompleter>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QPrinter>
#include <QSettings>
#include <QStatusBar>
#include <QStringListModel>
#include <QVBoxLayout>

namespace tamvero {

namespace {

const QString PRINT_TITLE = QStringLiteral("Печать");

const QString OPERATOR_NAMES_KEY = QStringLiteral("operatorNames");
const QString KIT_LOT_KEY = QStringLiteral("kitLot");
const QString KIT_LOTS_KEY = QStringLiteral("kitLots");
constexpr int MAX_KIT_LOTS = 10;

const QString SAVE_TITLE = QStringLiteral("Сохранить как...");
const QString SAVE_FILTER = QStringLiteral("Файлы pdf (*.pdf)");
const QString LIS_EXPORT_TITLE = QStringLiteral("Экспорт для ЛИС");
const QString LIS_FHIR_FILTER = QStringLiteral("FHIR R4 (*.json)");
const QString LIS_CSV_FILTER = QStringLiteral("CSV (*.csv)");
const QString LIS_HL7_FILTER = QStringLiteral("HL7 v2.5.1 ORU^R01 (*.hl7)");

// What the lab sets for its exports (the settings file, group "lis"): the system of its specimen
// identifiers, the HL7 message's sender, receiver and character set.
struct LisSettings {
    QString identifierSystem;
    Hl7Settings hl7;
};

LisSettings lisSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("lis"));
    LisSettings out;
    out.identifierSystem = settings.value(QStringLiteral("identifierSystem")).toString().trimmed();
    out.hl7.sending_application =
        settings.value(QStringLiteral("sendingApplication"), out.hl7.sending_application).toString();
    out.hl7.sending_facility = settings.value(QStringLiteral("sendingFacility")).toString();
    out.hl7.receiving_application = settings.value(QStringLiteral("receivingApplication")).toString();
    out.hl7.receiving_facility = settings.value(QStringLiteral("receivingFacility")).toString();
    out.hl7.charset =
        settings.value(QStringLiteral("hl7Charset")).toString().toLower() == QLatin1String("windows-1251")
            ? Hl7Charset::Windows1251
            : Hl7Charset::Utf8;
    return out;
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

LisFormat lisFormatOf(const QString& type) {
    return type == LIS_CSV_FILTER   ? LisFormat::Csv
           : type == LIS_HL7_FILTER ? LisFormat::Hl7
                                    : LisFormat::Fhir;
}

QString lisFilterOf(LisFormat format) {
    return format == LisFormat::Csv   ? LIS_CSV_FILTER
           : format == LisFormat::Hl7 ? LIS_HL7_FILTER
                                      : LIS_FHIR_FILTER;
}

output::Kind lisKindOf(LisFormat format) {
    return format == LisFormat::Csv   ? output::Kind::Csv
           : format == LisFormat::Hl7 ? output::Kind::Hl7
                                      : output::Kind::Fhir;
}

QString lisSuffixOf(LisFormat format) {
    return format == LisFormat::Csv   ? QStringLiteral(".csv")
           : format == LisFormat::Hl7 ? QStringLiteral(".hl7")
                                      : QStringLiteral(".json");
}

} // namespace

QString WindowMemory::protocolFolderFor(const QString& exportPath) const {
    return protocolFolderChosen || exportPath.isEmpty() ? save_dir : folder_of(exportPath);
}

void WindowMemory::rememberProtocolFolder(const QString& savedPath) {
    save_dir = folder_of(savedPath);
    protocolFolderChosen = true;
}

QString suggestedProtocolName(const QString& file_name, ReportKind kind) {
    QString base = QFileInfo(file_name).completeBaseName();
    if (base.isEmpty()) {
        base = QStringLiteral("протокол");
    }
    return base + (kind == ReportKind::Summary ? QStringLiteral("_все_образцы.pdf")
                                               : QStringLiteral("_по_образцам.pdf"));
}

QString withPdfSuffix(const QString& path) {
    if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        return path;
    }
    return path + QStringLiteral(".pdf");
}

QString suggestedLisName(const QString& file_name, LisFormat format) {
    QString base = QFileInfo(file_name).completeBaseName();
    if (base.isEmpty()) {
        base = QStringLiteral("результаты");
    }
    return base + QStringLiteral("_лис") + lisSuffixOf(format);
}

QString withLisSuffix(const QString& path, LisFormat format) {
    if (!QFileInfo(path).suffix().isEmpty()) {
        return path;
    }
    return path + lisSuffixOf(format);
}

QStringList EntryPanel::operatorNames() {
    return QSettings().value(OPERATOR_NAMES_KEY).toStringList();
}

EntryPanel::EntryPanel(Dialogs& dialogs, WindowMemory& memory, HistorySide& history, QStatusBar* statusBar,
                       QWidget* frame)
    : QObject(frame), dialogs_(dialogs), memory_(memory), history_(history), statusBar_(statusBar),
      frame_(frame) {
    createFields(frame);
    createButtons(frame);
}

void EntryPanel::createFields(QWidget* frame) {
    userEntry_ = new QLineEdit(frame);
    userEntry_->setObjectName(QStringLiteral("userEntry"));
    dateEntry_ = new QLineEdit(frame);
    dateEntry_->setObjectName(QStringLiteral("dateEntry"));
    // The kit lot of the analysis shown: empty after every load, typed for it and recorded against
    // it; the last one given is offered, never put in unseen.
    lotEntry_ = new QLineEdit(frame);
    lotEntry_->setObjectName(QStringLiteral("lotEntry"));
    lotEntry_->setToolTip(QStringLiteral("Серия набора загруженного анализа: записывается в историю для него "
                                         "и печатается в его протоколах и экспорте для ЛИС"));
    auto* lots =
        new QCompleter(new QStringListModel(QSettings().value(KIT_LOTS_KEY).toStringList(), this), this);
    lots->setCaseSensitivity(Qt::CaseInsensitive);
    lots->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    lotEntry_->setCompleter(lots);
    const QString last = QSettings().value(KIT_LOT_KEY).toString();
    if (!last.isEmpty()) {
        lotEntry_->setPlaceholderText(QStringLiteral("прежняя: %1").arg(last));
    }
    connect(lotEntry_, &QLineEdit::editingFinished, this, &EntryPanel::commitLot);
    for (QLineEdit* field : {userEntry_, dateEntry_, lotEntry_}) {
        // A file dropped on a field is loaded by the window, not typed into the field.
        field->setAcceptDrops(false);
    }
    // The names used on earlier protocols are offered as the operator types.
    auto* completer = new QCompleter(new QStringListModel(operatorNames(), this), this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    userEntry_->setCompleter(completer);
    calendarButton_ = new QToolButton(frame);
    calendarButton_->setObjectName(QStringLiteral("calendarButton"));
    calendarButton_->setText(QStringLiteral("Календарь…"));
    calendarButton_->setToolTip(QStringLiteral("Выбрать дату в календаре"));
    // Typing the date needs no button; Tab goes on to the save buttons.
    calendarButton_->setFocusPolicy(Qt::NoFocus);
    connect(calendarButton_, &QToolButton::clicked, this, &EntryPanel::showCalendar);
}

void EntryPanel::createButtons(QWidget* frame) {
    saveBySample_ = new ReleaseButton(QStringLiteral("Результаты по каждому образцу"), frame);
    saveBySample_->setObjectName(QStringLiteral("saveBySample"));
    saveTotal_ = new ReleaseButton(QStringLiteral("Результаты по всем образцам"), frame);
    saveTotal_->setObjectName(QStringLiteral("saveTotal"));
    connect(saveBySample_, &ReleaseButton::leftReleased, this, &EntryPanel::on_save_result_by_sample);
    connect(saveTotal_, &ReleaseButton::leftReleased, this, &EntryPanel::on_save_all_result);
}

void EntryPanel::placeFields(QGridLayout* grid) {
    grid->addLayout(labelledField(QStringLiteral("Оператор : "), userEntry_, frame_), 0, 0, 1, 2);
    QHBoxLayout* dateRow = labelledField(QStringLiteral("Дата проведения исследования (ГГГГ-ММ-ДД): "),
                                         dateEntry_, frame_, calendarButton_);
    dateRow->addSpacing(4 * PAD_X);
    dateRow->addLayout(labelledField(QStringLiteral("Серия набора: "), lotEntry_, frame_));
    grid->addLayout(dateRow, 1, 0, 1, 2);
}

void EntryPanel::placeButtons(QGridLayout* grid, int buttonRow) {
    // The buttons' extra PAD_Y above and below makes their vertical gap PAD_X as well.
    int column = 0;
    for (ReleaseButton* button : {saveBySample_, saveTotal_}) {
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, PAD_X - PAD_Y, 0, PAD_X - PAD_Y);
        box->addWidget(button);
        grid->addLayout(box, buttonRow, column++);
    }
}

void EntryPanel::setOutcome(std::shared_ptr<const Outcome> outcome) {
    outcome_ = std::move(outcome);
}

void EntryPanel::clear() {
    userEntry_->clear();
    dateEntry_->clear();
}

void EntryPanel::startAnalysis() {
    lotEntry_->clear();
    recordedLot_.clear();
    analysisShown_ = true;
    const QString last = QSettings().value(KIT_LOT_KEY).toString();
    lotEntry_->setPlaceholderText(last.isEmpty() ? QString() : QStringLiteral("прежняя: %1").arg(last));
}

void EntryPanel::commitLot() {
    const QString lot = lotEntry_->text().trimmed();
    if (!analysisShown_ || lot.isEmpty() || lot == recordedLot_) {
        return;
    }
    recordedLot_ = lot;
    history_.recordKitLot(lot);
    QSettings().setValue(KIT_LOT_KEY, lot);
    const QStringList lots = updatedList(KIT_LOTS_KEY, lot, true, MAX_KIT_LOTS);
    if (auto* model = qobject_cast<QStringListModel*>(lotEntry_->completer()->model())) {
        model->setStringList(lots);
    }
    statusBar_->showMessage(
        QStringLiteral("Серия набора %1 записана для анализа файла %2").arg(lot, outcome_->source.file_name));
}

void EntryPanel::rememberOperator(const QString& operator_name) {
    const QStringList names = updatedList(OPERATOR_NAMES_KEY, operator_name, true, MAX_OPERATOR_NAMES);
    if (auto* model = qobject_cast<QStringListModel*>(userEntry_->completer()->model())) {
        model->setStringList(names);
    }
}

void EntryPanel::showCalendar() {
    auto* popup = new QCalendarWidget(frame_->window());
    popup->setObjectName(QStringLiteral("calendarPopup"));
    popup->setWindowFlags(Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    popup->setFirstDayOfWeek(Qt::Monday);
    popup->setGridVisible(true);
    // The day typed; else the day the export says the run ended; else today. The field itself is
    // filled only by the technician, never by the program.
    const std::optional<QDate> typed = test_date_of(dateEntry_->text().trimmed());
    popup->setSelectedDate(typed ? *typed : outcome_->run_date.value_or(QDate::currentDate()));
    connect(popup, &QCalendarWidget::activated, this, [this, popup](QDate day) {
        dateEntry_->setText(day.toString(QStringLiteral("yyyy-MM-dd")));
        popup->close();
        dateEntry_->setFocus(Qt::OtherFocusReason);
    });
    connect(popup, &QCalendarWidget::clicked, popup, &QCalendarWidget::activated);
    popup->adjustSize();
    popup->move(calendarButton_->mapToGlobal(
        QPoint(calendarButton_->width() - popup->width(), calendarButton_->height())));
    popup->show();
    popup->setFocus(Qt::PopupFocusReason);
}

void EntryPanel::on_save_result_by_sample() {
    saveResults(ReportKind::PerSample);
}

void EntryPanel::on_save_all_result() {
    saveResults(ReportKind::Summary);
}

QString EntryPanel::exportFolder() const {
    return outcome_->source.path.isEmpty() ? memory_.save_dir : folder_of(outcome_->source.path);
}

std::optional<QString> EntryPanel::checkBeforeDialog(output::Kind kind) {
    const SaveCheck check = output::check(*outcome_, kind, userEntry_->text(), dateEntry_->text());
    if (outcome_->passed()) {
        memory_.name_oper = check.request.name_oper;
        memory_.date_exp = check.request.date_exp;
    }
    return check.refusal;
}

output::Request EntryPanel::protocolRequest(output::Kind kind, const QString& path) {
    commitLot(); // the lot a file carries is the analysis's lot in the history too
    const LisSettings lis = lisSettings();
    output::Request request{kind,
                            path,
                            userEntry_->text(),
                            dateEntry_->text(),
                            history_.historyFiles(),
                            std::nullopt,
                            lotEntry_->text().trimmed(),
                            history_.chainAnchor(),
                            history_.releaseMark()};
    request.identifier_system = lis.identifierSystem;
    request.hl7 = lis.hl7;
    request.recorded_at = history_.lastRecordedAt();
    return request;
}

output::Written EntryPanel::writeOutput(output::Kind kind, const QString& path, const sign::Key* signer) {
    output::Request request = protocolRequest(kind, path);
    request.signer = signer;
    return output::write(*outcome_, request,
                         [this](const QString& historyName, const QString& written, const SaveRequest& req,
                                const std::optional<sign::CertificateInfo>& certificate) {
                             history_.recordWrittenFile(historyName, written, req.name_oper, req.date_exp,
                                                        std::nullopt, {}, fileSigner(certificate));
                         });
}

void EntryPanel::showRefusal(const QString& refusal) {
    // A date refused for its form is shown as the field wants it when it can be read one way only;
    // the field keeps what was typed.
    const std::optional<QString> hint =
        refusal == SAVE_REFUSAL_BAD_DATE ? date_form_hint(trim_unicode(dateEntry_->text())) : std::nullopt;
    dialogs_.critical(frame_->window(), SAVE_REFUSAL_TITLE, refusal, hint.value_or(QString()));
}

std::optional<output::Kind> EntryPanel::protocolAllowed(ReportKind kind) {
    const output::Kind out =
        kind == ReportKind::PerSample ? output::Kind::PerSamplePdf : output::Kind::SummaryPdf;
    if (const auto refusal = checkBeforeDialog(out)) {
        showRefusal(*refusal);
        return std::nullopt;
    }
    return out;
}

void EntryPanel::saveResults(ReportKind kind) {
    const std::optional<output::Kind> allowed = protocolAllowed(kind);
    if (!allowed) {
        return;
    }
    const output::Kind out = *allowed;
    QWidget* window = frame_->window();
    const QString suggested = QDir(memory_.protocolFolderFor(outcome_->source.path))
                                  .filePath(suggestedProtocolName(outcome_->source.file_name, kind));
    const QString chosen = dialogs_.getSaveFileName(window, SAVE_TITLE, suggested, SAVE_FILTER);
    if (chosen.isEmpty()) {
        return;
    }
    const QString path = withPdfSuffix(chosen);
    // Remembered before the writing, so that a failed write still leaves the folder.
    memory_.rememberProtocolFolder(path);
    // A key set in the settings signs every protocol: its secret is asked now and forgotten once
    // the key is open; a cancel or a key that cannot sign writes nothing.
    const SigningForWrite signing = openSigningKey(dialogs_, window);
    if (!signing.write) {
        statusBar_->clearMessage();
        return;
    }
    const output::Written written = writeOutput(out, path, signing.key.get());
    if (!written.ok) {
        statusBar_->clearMessage();
        dialogs_.critical(window, SAVE_REFUSAL_TITLE,
                          written.refusal ? *written.refusal : writeFailureText(path, written.error));
        return;
    }
    statusBar_->showMessage(QStringLiteral("Протокол сохранён: %1").arg(QDir::toNativeSeparators(path)));
    rememberOperator(written.request.name_oper);
}

void EntryPanel::printResults(ReportKind kind) {
    const std::optional<output::Kind> allowed = protocolAllowed(kind);
    if (!allowed) {
        return;
    }
    const output::Kind out = *allowed;
    QWidget* window = frame_->window();
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(suggestedProtocolName(outcome_->source.file_name, kind));
    if (!dialogs_.choosePrinter(window, printer)) {
        return;
    }
    // The pages are laid out at the resolution of the PDF, so that they break where the PDF's do.
    printer.setResolution(output::PRINT_RESOLUTION);
    printer.setFullPage(true);
    const output::Printed printed = output::print(*outcome_, protocolRequest(out), printer);
    if (!printed.ok) {
        statusBar_->clearMessage();
        dialogs_.critical(window, PRINT_TITLE,
                          printed.refusal.isEmpty()
                              ? QStringLiteral("Протокол не напечатан: %1").arg(printed.error)
                              : printed.refusal);
        return;
    }
    const QString where = printer.outputFormat() == QPrinter::PdfFormat
                              ? QDir::toNativeSeparators(printer.outputFileName())
                              : printer.printerName();
    history_.recordPrint(printed.kind, where, printed.sha256, userEntry_->text().trimmed(),
                         dateEntry_->text().trimmed());
    statusBar_->showMessage(QStringLiteral("Протокол отправлен на печать (%1, страниц: %2)")
                                .arg(where, QString::number(printed.pages)));
    rememberOperator(userEntry_->text().trimmed());
}

bool EntryPanel::identifierSystemRefused() {
    const QString system = lisSettings().identifierSystem;
    if (system.isEmpty() || valid_identifier_system(system)) {
        return false;
    }
    dialogs_.critical(frame_->window(), SAVE_REFUSAL_TITLE,
                      QStringLiteral("Экспорт для ЛИС не записан: система идентификаторов образцов «%1» в "
                                     "настройках (lis/identifierSystem) — не абсолютный URI.")
                          .arg(system));
    return true;
}

std::optional<QString> EntryPanel::writeLisMessage(const QString& folder) {
    QWidget* window = frame_->window();
    // The checks and refusals of "Экспорт для ЛИС…": the message is such an export, only its
    // place is the program's own.
    if (const auto refusal = checkBeforeDialog(output::Kind::Hl7)) {
        showRefusal(*refusal);
        return std::nullopt;
    }
    if (identifierSystemRefused()) {
        return std::nullopt;
    }
    QString base = QFileInfo(outcome_->source.file_name).completeBaseName();
    if (base.isEmpty()) {
        base = QStringLiteral("результаты");
    }
    // One file per message, never one written over: the moment in its name, a number after it
    // when two come in one second.
    const QString stem = base + QStringLiteral("_лис_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = QDir(folder).filePath(stem + QStringLiteral(".hl7"));
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = QDir(folder).filePath(QStringLiteral("%1_%2.hl7").arg(stem, QString::number(n)));
    }
    if (!QDir().mkpath(folder)) {
        dialogs_.critical(
            window, SAVE_REFUSAL_TITLE,
            writeFailureText(path,
                             QStringLiteral("Папка %1 не создаётся.").arg(QDir::toNativeSeparators(folder))));
        return std::nullopt;
    }
    const output::Written written = writeOutput(output::Kind::Hl7, path);
    if (!written.ok) {
        dialogs_.critical(window, SAVE_REFUSAL_TITLE,
                          written.refusal ? *written.refusal : writeFailureText(path, written.error));
        return std::nullopt;
    }
    return path;
}

void EntryPanel::exportForLis() {
    QWidget* window = frame_->window();
    // Allowed exactly when a protocol may be written; an export holds every sample, like the
    // summary report, and refuses with its texts.
    if (const auto refusal = checkBeforeDialog(output::Kind::Fhir)) {
        showRefusal(*refusal);
        return;
    }
    // The type chosen last time comes first again; the suggested name carries its extension.
    QString chosenType = lisType_;
    const QString folder = lisDir_.isEmpty() ? exportFolder() : lisDir_;
    const QString suggested =
        QDir(folder).filePath(suggestedLisName(outcome_->source.file_name, lisFormatOf(lisType_)));
    const QString chosen = dialogs_.getSaveFileNameOfType(
        window, LIS_EXPORT_TITLE, suggested,
        QStringList{LIS_FHIR_FILTER, LIS_CSV_FILTER, LIS_HL7_FILTER}.join(QStringLiteral(";;")), &chosenType);
    if (chosen.isEmpty()) {
        return;
    }
    const LisFormat format = lisFormatOf(chosenType);
    lisType_ = lisFilterOf(format);
    if (identifierSystemRefused()) {
        return;
    }
    // A folder an LIS watches looks for *.json or *.csv: a name typed without an extension gets
    // the chosen type's.
    const QString path = withLisSuffix(chosen, format);
    lisDir_ = folder_of(path);
    // Every file the program writes is part of the record, the exports as much as the protocols.
    const output::Written written = writeOutput(lisKindOf(format), path);
    if (!written.ok) {
        dialogs_.critical(window, SAVE_REFUSAL_TITLE,
                          written.refusal ? *written.refusal : writeFailureText(path, written.error));
        return;
    }
    statusBar_->showMessage(
        QStringLiteral("Экспорт для ЛИС сохранён: %1").arg(QDir::toNativeSeparators(path)));
}

} // namespace tamvero
