#include "app/history_dialog.h"

#include "app/entry_panel.h"
#include "app/history_side.h"
#include "app/lis_side.h"
#include "app/review_dialog.h"
#include "app/signing_key.h"
#include "core/catalogue.h"
#include "core/save_rules.h"
#include "output/output.h"

#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace tamvero {

namespace {

// The list's column of each analysis's sending state to the LIS.
constexpr int LIS_COLUMN = 4;

const QString SAVE_TITLE = QStringLiteral("Сохранить как...");
const QString SAVE_FILTER = QStringLiteral("Файлы pdf (*.pdf)");
const QString HISTORY_TITLE = QStringLiteral("История анализов");

QPlainTextEdit* recordedPane(const QString& text, int lines, QWidget* parent) {
    auto* pane = new QPlainTextEdit(parent);
    pane->setReadOnly(true);
    pane->setPlainText(text);
    QFont font(QStringLiteral("helvetica"), 10);
    pane->setFont(font);
    pane->setMinimumHeight(QFontMetrics(font).lineSpacing() * lines);
    return pane;
}

QTableWidgetItem* readOnlyItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

QString localMoment(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The first message of the analysis that says more than that the file was loaded and analysed.
QString firstReason(const history::AnalysisRecord& r) {
    for (const QString& pane : {r.samples_pane, r.qc_pane}) {
        for (const QString& piece : pane.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
            const QString text = piece.trimmed();
            if (!text.isEmpty() && !text.startsWith(QStringLiteral("Загружен файл")) &&
                text != QStringLiteral("Файл данных проанализирован.") &&
                text != QStringLiteral("Контроль качества ПЦР не пройден.")) {
                return text.simplified();
            }
        }
    }
    return {};
}

} // namespace

QString qcStatusText(const history::AnalysisRecord& r) {
    const QString outcome = history::qc_outcome_key(r);
    if (outcome == QLatin1String("passed")) {
        return QStringLiteral("пройден");
    }
    if (outcome == QLatin1String("partially_passed")) {
        return QStringLiteral("частично пройден");
    }
    if (outcome == QLatin1String("not_read")) {
        return QStringLiteral("файл не прочитан");
    }
    const QString reason = firstReason(r);
    return reason.isEmpty() ? QStringLiteral("не пройден") : QStringLiteral("не пройден: %1").arg(reason);
}

QString writtenKindText(const QString& kind) {
    if (kind == QStringLiteral("summary_pdf")) {
        return QStringLiteral("протокол по всем образцам");
    }
    if (kind == QStringLiteral("per_sample_pdf")) {
        return QStringLiteral("протокол по каждому образцу");
    }
    if (kind == QStringLiteral("summary_print")) {
        return QStringLiteral("печать протокола по всем образцам");
    }
    if (kind == QStringLiteral("per_sample_print")) {
        return QStringLiteral("печать протокола по каждому образцу");
    }
    if (kind == QStringLiteral("fhir")) {
        return QStringLiteral("экспорт для ЛИС (FHIR R4)");
    }
    if (kind == QStringLiteral("csv")) {
        return QStringLiteral("экспорт для ЛИС (CSV)");
    }
    return kind;
}

QString issueText(const history::WrittenFile& file) {
    return file.reissue_of ? QStringLiteral("повторная (анализ № %1)").arg(*file.reissue_of)
                           : QStringLiteral("первичная");
}

namespace {

const QString NOT_KEPT =
    QStringLiteral("не записывались (анализ записан в историю до того, как их стали хранить)");

// "33,10": two decimals, as the protocols print values.
QString valueText(double v) {
    return QString::number(v, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

QString recordedNoticesText(const history::AnalysisRecord& record) {
    if (!record.notices) {
        return NOT_KEPT;
    }
    QStringList lines;
    for (const QJsonValue& v : history::notices_of(record)) {
        lines.push_back(v.toObject().value(QStringLiteral("text")).toString());
    }
    return lines.isEmpty() ? QStringLiteral("нет") : lines.join(QLatin1Char('\n'));
}

QTableWidget* recordedResultsTable(const history::AnalysisRecord& record, QWidget* parent) {
    auto* table = new QTableWidget(static_cast<int>(record.result_rows.size()),
                                   static_cast<int>(record.result_targets.size()) + 1, parent);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStringList headings = {QStringLiteral("Образец")};
    for (const QString& key : record.result_targets) {
        headings.push_back(targets_names_for_report(key));
    }
    table->setHorizontalHeaderLabels(headings);
    table->verticalHeader()->hide();
    for (int row = 0; row < static_cast<int>(record.result_rows.size()); ++row) {
        const ResultRow& r = record.result_rows[static_cast<std::size_t>(row)];
        table->setItem(row, 0, readOnlyItem(r.name));
        for (int col = 0; col < r.marks.size(); ++col) {
            table->setItem(row, col + 1, readOnlyItem(r.marks[col]));
        }
    }
    // The headings show in full: as wide as their text, two lines where the name has two.
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    table->resizeColumnsToContents();
    return table;
}

QString recordedQcFailuresText(const history::AnalysisRecord& record) {
    if (!record.qc_failures) {
        return NOT_KEPT;
    }
    QStringList lines;
    for (const QJsonValue& v : history::qc_failures_of(record)) {
        const QJsonObject f = v.toObject();
        QStringList values;
        for (const QJsonValue& value : f.value(QStringLiteral("values")).toArray()) {
            values.push_back(valueText(value.toDouble()));
        }
        QString line =
            QStringLiteral("%1 — контроль %2: %3")
                .arg(targets_names_for_report(f.value(QStringLiteral("target")).toString()).simplified(),
                     f.value(QStringLiteral("control")).toString(),
                     f.value(QStringLiteral("rule")).toString());
        if (!values.isEmpty()) {
            line += QStringLiteral(" (%1)").arg(values.join(QStringLiteral("; ")));
        }
        lines.push_back(line);
    }
    return lines.isEmpty() ? QStringLiteral("нет") : lines.join(QLatin1Char('\n'));
}

HistoryRecordView::HistoryRecordView(HistorySide& history, WindowMemory& memory, Dialogs& dialogs,
                                     const history::AnalysisRecord& record, QWidget* parent)
    : QDialog(parent), history_(history), memory_(memory), dialogs_(dialogs), record_(record) {
    setWindowTitle(QStringLiteral("Анализ № %1").arg(record.id));
    resize(1000, 760);
    // What was recorded scrolls on a screen too low for it; the files written from it, the
    // fields and the buttons that write a protocol again stay below, always in reach.
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("recordScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* facts = new QFormLayout;
    auto fact = [&](const QString& label, const QString& value) {
        auto* text = new QLabel(value, this);
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        facts->addRow(label, text);
    };
    fact(QStringLiteral("Записан:"), localMoment(record.moment));
    fact(QStringLiteral("Файл:"), QDir::toNativeSeparators(record.path));
    fact(QStringLiteral("SHA-256:"), record.sha256.value_or(QStringLiteral("файл не прочитан")));
    fact(QStringLiteral("Программа:"),
         QStringLiteral("%1 %2 (%3)")
             .arg(record.program_name, record.program_version, record.program_revision));
    const QString lot = history::lot_of(record);
    QString lotText = lot.isEmpty() ? QStringLiteral("не указана") : lot;
    if (!record.later_lots.empty()) {
        lotText +=
            QStringLiteral(" (указана после загрузки: %1)").arg(localMoment(record.later_lots.back().moment));
    }
    fact(QStringLiteral("Серия набора:"), lotText);
    layout->addLayout(facts);

    layout->addWidget(new QLabel(QStringLiteral("1.1. Анализ данных ПЦР"), this));
    samplesPane_ = recordedPane(record.samples_pane, 6, this);
    layout->addWidget(samplesPane_, 2);
    layout->addWidget(new QLabel(QStringLiteral("1.2. Анализ контрольных образцов"), this));
    qcTable_ = new QcTableWidget(this);
    qcTable_->drawMarks(record.qc_marks);
    layout->addWidget(qcTable_);
    layout->addWidget(new QLabel(QStringLiteral("1.3. Результат контроля качества ПЦР"), this));
    qcPane_ = recordedPane(record.qc_pane, 4, this);
    layout->addWidget(qcPane_, 1);

    // Beside the panes, as the load found them: what was wrong with the data, and which targets
    // failed the run's controls and why.
    auto* findings = new QGridLayout;
    findings->addWidget(new QLabel(QStringLiteral("Замечания к данным"), this), 0, 0);
    findings->addWidget(new QLabel(QStringLiteral("Мишени, не прошедшие контроль"), this), 0, 1);
    noticesPane_ = recordedPane(recordedNoticesText(record), 2, this);
    noticesPane_->setObjectName(QStringLiteral("notices"));
    qcFailuresPane_ = recordedPane(recordedQcFailuresText(record), 2, this);
    qcFailuresPane_->setObjectName(QStringLiteral("qcFailures"));
    findings->addWidget(noticesPane_, 1, 0);
    findings->addWidget(qcFailuresPane_, 1, 1);
    layout->addLayout(findings, 1);

    layout->addWidget(new QLabel(QStringLiteral("2. Анализ исследуемых образцов"), this));
    results_ = recordedResultsTable(record, this);
    // Six rows at least (all of them when fewer), every row when the screen has the room; the
    // rest scroll in the table.
    auto heightForRows = [this](int rows) {
        return results_->horizontalHeader()->sizeHint().height() +
               rows * results_->verticalHeader()->defaultSectionSize() + 2 * results_->frameWidth() +
               results_->horizontalScrollBar()->sizeHint().height();
    };
    results_->setMinimumHeight(heightForRows(std::min(results_->rowCount(), 6)));
    results_->setMaximumHeight(std::max(heightForRows(results_->rowCount()), results_->minimumHeight()));
    layout->addWidget(results_, 4);

    createWrittenFiles(layout);
    createSaveRow(outer);
}

void HistoryRecordView::createWrittenFiles(QVBoxLayout* layout) {
    // The files written from this analysis so far, oldest first, as `history show` lists them.
    layout->addWidget(new QLabel(QStringLiteral("Записанные файлы"), this));
    writtenFiles_ = new QTableWidget(0, 6, this);
    writtenFiles_->setObjectName(QStringLiteral("writtenFiles"));
    writtenFiles_->setHorizontalHeaderLabels({QStringLiteral("Записан"), QStringLiteral("Что"),
                                              QStringLiteral("Файл"), QStringLiteral("Оператор"),
                                              QStringLiteral("Дата исследования"), QStringLiteral("Выдача")});
    writtenFiles_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    writtenFiles_->verticalHeader()->hide();
    writtenFiles_->horizontalHeader()->setStretchLastSection(true);
    writtenFiles_->setMinimumHeight(4 * writtenFiles_->verticalHeader()->defaultSectionSize());
    layout->addWidget(writtenFiles_, 1);
    showWrittenFiles();
}

void HistoryRecordView::createSaveRow(QVBoxLayout* layout) {
    auto* fields = new QFormLayout;
    userEntry_ = new QLineEdit(this);
    dateEntry_ = new QLineEdit(this);
    fields->addRow(QStringLiteral("Оператор : "), userEntry_);
    fields->addRow(QStringLiteral("Дата проведения исследования (ГГГГ-ММ-ДД): "), dateEntry_);
    layout->addLayout(fields);
    auto* buttons = new QHBoxLayout;
    saveBySample_ = new QPushButton(QStringLiteral("Результаты по каждому образцу"), this);
    saveTotal_ = new QPushButton(QStringLiteral("Результаты по всем образцам"), this);
    buttons->addWidget(saveBySample_);
    buttons->addWidget(saveTotal_);
    layout->addLayout(buttons);
    // Where the last protocol went.
    saved_ = new QLabel(this);
    saved_->setObjectName(QStringLiteral("saved"));
    saved_->setTextFormat(Qt::PlainText);
    saved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(saved_);
    connect(saveBySample_, &QPushButton::clicked, this, [this] { saveAgain(true); });
    connect(saveTotal_, &QPushButton::clicked, this, [this] { saveAgain(false); });
}

void HistoryRecordView::showWrittenFiles() {
    writtenFiles_->setRowCount(0);
    history::History* h = history_.history();
    const auto files = h != nullptr ? h->written_files(record_.id) : std::nullopt;
    if (!files) {
        return;
    }
    writtenFiles_->setRowCount(static_cast<int>(files->size()));
    for (int row = 0; row < static_cast<int>(files->size()); ++row) {
        const history::WrittenFile& f = (*files)[static_cast<std::size_t>(row)];
        writtenFiles_->setItem(row, 0, readOnlyItem(localMoment(f.moment)));
        writtenFiles_->setItem(row, 1, readOnlyItem(writtenKindText(f.kind)));
        writtenFiles_->setItem(row, 2, readOnlyItem(QDir::toNativeSeparators(f.path)));
        writtenFiles_->setItem(row, 3, readOnlyItem(f.operator_name));
        writtenFiles_->setItem(row, 4, readOnlyItem(f.test_date));
        writtenFiles_->setItem(row, 5, readOnlyItem(issueText(f)));
    }
    writtenFiles_->resizeColumnsToContents();
}

void HistoryRecordView::saveAgain(bool perSample) {
    const ReportKind reportKind = perSample ? ReportKind::PerSample : ReportKind::Summary;
    const output::Kind kind = perSample ? output::Kind::PerSamplePdf : output::Kind::SummaryPdf;
    // The protocol is built from the analysis re-run over the recorded bytes; it must give what
    // was recorded, or the protocol would not be the one of this record.
    Outcome outcome;
    if (const std::optional<history::Rerun> rerun = history::rerun_record(record_)) {
        if (!rerun->differences.isEmpty()) {
            dialogs_.critical(this, SAVE_REFUSAL_TITLE,
                              QStringLiteral("Повторный анализ сохранённых данных расходится с записью (%1). "
                                             "Протокол не записан; проверьте историю (history verify).")
                                  .arg(rerun->differences.join(QStringLiteral(", "))));
            return;
        }
        outcome = rerun->outcome;
    }
    const SaveCheck check = output::check(outcome, kind, userEntry_->text(), dateEntry_->text());
    if (check.refusal) {
        dialogs_.critical(this, SAVE_REFUSAL_TITLE, *check.refusal);
        return;
    }
    // A name of its own, so that accepting it never replaces the first issue beside it.
    QString name = suggestedProtocolName(record_.file_name, reportKind);
    name.insert(name.size() - int(qstrlen(".pdf")), QStringLiteral("_повторно"));
    const QString suggested = QDir(memory_.protocolFolderFor(record_.path)).filePath(name);
    const QString chosen = dialogs_.getSaveFileName(this, SAVE_TITLE, suggested, SAVE_FILTER);
    if (chosen.isEmpty()) {
        return;
    }
    const QString path = withPdfSuffix(chosen);
    memory_.rememberProtocolFolder(path);
    const SigningForWrite signing = openSigningKey(dialogs_, this);
    if (!signing.write) {
        return;
    }
    // Written from the record: a reissue of this analysis's protocol, marked on every page.
    output::Request request{kind,
                            path,
                            userEntry_->text(),
                            dateEntry_->text(),
                            history_.historyFiles(),
                            record_.id,
                            history::lot_of(record_),
                            history_.chainAnchor(record_.id),
                            history_.releaseMark(record_.id)};
    request.signer = signing.key.get();
    const output::Written written =
        output::write(outcome, request,
                      [this](const QString& historyName, const QString& file, const SaveRequest& req,
                             const std::optional<sign::CertificateInfo>& certificate) {
                          history_.recordWrittenFile(
                              historyName, file, req.name_oper, req.date_exp, record_.id,
                              [view = QPointer<HistoryRecordView>(this)] {
                                  if (view) {
                                      view->showWrittenFiles(); // once the history holds the file
                                  }
                              },
                              fileSigner(certificate));
                      });
    if (!written.ok) {
        dialogs_.critical(this, SAVE_REFUSAL_TITLE, written.refusal.value_or(written.error));
        return;
    }
    saved_->setText(QStringLiteral("Протокол сохранён: %1").arg(QDir::toNativeSeparators(path)));
}

HistoryDialog::HistoryDialog(HistorySide& history, WindowMemory& memory, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), history_(history), memory_(memory), dialogs_(dialogs) {
    setWindowTitle(HISTORY_TITLE);
    resize(1000, 600);
    auto* layout = new QVBoxLayout(this);

    auto* filters = new QGridLayout;
    sampleFilter_ = new QLineEdit(this);
    fileFilter_ = new QLineEdit(this);
    fromEnabled_ = new QCheckBox(QStringLiteral("с"), this);
    untilEnabled_ = new QCheckBox(QStringLiteral("по"), this);
    fromDate_ = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    untilDate_ = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* edit : {fromDate_, untilDate_}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
    }
    auto* find = new QPushButton(QStringLiteral("Найти"), this);
    // The names on one row, the days and the button on the next: narrow enough for a small
    // screen.
    find->setAutoDefault(false);
    filters->addWidget(new QLabel(QStringLiteral("Образец:"), this), 0, 0);
    filters->addWidget(sampleFilter_, 0, 1);
    filters->addWidget(new QLabel(QStringLiteral("Файл:"), this), 0, 2);
    filters->addWidget(fileFilter_, 0, 3, 1, 2);
    auto* days = new QHBoxLayout;
    days->addWidget(fromEnabled_);
    days->addWidget(fromDate_);
    days->addWidget(untilEnabled_);
    days->addWidget(untilDate_);
    pendingOnly_ = new QCheckBox(QStringLiteral("только ожидающие выпуска"), this);
    days->addWidget(pendingOnly_);
    days->addStretch(1);
    filters->addLayout(days, 1, 0, 1, 4);
    filters->addWidget(find, 1, 4);
    filters->setColumnStretch(1, 1);
    filters->setColumnStretch(3, 1);
    layout->addLayout(filters);

    list_ = new QTableWidget(0, 6, this);
    list_->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Записан"), QStringLiteral("Файл"),
                                      QStringLiteral("Контроль качества"), QStringLiteral("ЛИС"),
                                      QStringLiteral("Образцы")});
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setStretchLastSection(true);
    // A text cut at its column's width ends in "…" on its one line; the tooltip holds the whole.
    list_->setWordWrap(false);
    layout->addWidget(list_, 1);

    auto* actions = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    auto* open = new QPushButton(QStringLiteral("Открыть"), this);
    open->setAutoDefault(false);
    release_ = new QPushButton(QStringLiteral("Выпустить…"), this);
    withdraw_ = new QPushButton(QStringLiteral("Отозвать…"), this);
    correct_ = new QPushButton(QStringLiteral("Исправить…"), this);
    // A long status is cut at the window's width; the tooltip holds the whole.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    actions->addWidget(status_, 1);
    for (QPushButton* button : {release_, withdraw_, correct_}) {
        button->setAutoDefault(false);
        actions->addWidget(button);
    }
    actions->addWidget(open);
    layout->addLayout(actions);

    // Where the history lives; a lab points it at its PostgreSQL server here.
    auto* place = new QGridLayout;
    where_ = new QLabel(this);
    where_->setTextFormat(Qt::PlainText);
    postgresUri_ = new QLineEdit(HistorySide::historyPostgresUri(), this);
    postgresUri_->setPlaceholderText(QStringLiteral("postgresql://пользователь@узел:5432/база"));
    auto* apply = new QPushButton(QStringLiteral("Применить"), this);
    apply->setAutoDefault(false);
    // A long path is cut at the window's width; the tooltip holds the whole.
    where_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    place->addWidget(new QLabel(QStringLiteral("История хранится:"), this), 0, 0);
    place->addWidget(where_, 0, 1, 1, 2);
    place->addWidget(new QLabel(QStringLiteral("База PostgreSQL:"), this), 1, 0);
    place->addWidget(postgresUri_, 1, 1);
    place->addWidget(apply, 1, 2);
    auto* hint = new QLabel(
        QStringLiteral("Пусто — файл на этом компьютере; пароль — в ~/.pgpass или PGPASSWORD."), this);
    hint->setWordWrap(true);
    place->addWidget(hint, 2, 1, 1, 2);
    place->setColumnStretch(1, 1);
    layout->addLayout(place);
    where_->setText(history_.historyLocation());
    where_->setToolTip(where_->text());
    // Enter on a row opens it, as a double click does.
    list_->installEventFilter(this);

    connect(find, &QPushButton::clicked, this, &HistoryDialog::search);
    connect(sampleFilter_, &QLineEdit::returnPressed, this, &HistoryDialog::search);
    connect(fileFilter_, &QLineEdit::returnPressed, this, &HistoryDialog::search);
    connect(open, &QPushButton::clicked, this, &HistoryDialog::openSelected);
    connect(pendingOnly_, &QCheckBox::toggled, this, &HistoryDialog::search);
    const std::pair<QPushButton*, ReviewDialog::Action> reviews[] = {
        {release_, ReviewDialog::Action::Release},
        {withdraw_, ReviewDialog::Action::Withdraw},
        {correct_, ReviewDialog::Action::Correct}};
    for (const auto& [button, action] : reviews) {
        connect(button, &QPushButton::clicked, this, [this, action = action] {
            if (ReviewDialog* review = reviewSelected(static_cast<int>(action))) {
                connect(review, &QDialog::accepted, this, [this, review] {
                    search();
                    status_->setText(QStringLiteral("Состояние анализа записано в историю."));
                    if (const QString notice = review->lisNotice(); !notice.isEmpty()) {
                        status_->setText(
                            QStringLiteral("Состояние анализа записано в историю; ЛИС не извещена."));
                        dialogs_.information(this, QStringLiteral("ЛИС не извещена"), notice);
                    }
                });
                review->setAttribute(Qt::WA_DeleteOnClose);
                review->open();
            }
        });
    }
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openRow(row); });
    // A message sent meanwhile: its analysis's row shows the new state.
    connect(&history_, &HistorySide::sendingStateChanged, this,
            [this](qint64 analysisId, const QString& outcome) {
                for (int row = 0; row < list_->rowCount(); ++row) {
                    if (idOfRow(row) == analysisId) {
                        list_->item(row, LIS_COLUMN)->setText(sendingStateText(outcome));
                    }
                }
            });
    connect(apply, &QPushButton::clicked, this, [this] {
        if (applyPostgresUri()) {
            search();
        }
    });
}

ReviewDialog* HistoryDialog::reviewSelected(int action) {
    const QList<QTableWidgetItem*> selected = list_->selectedItems();
    history::History* h = history_.history();
    if (selected.isEmpty() || h == nullptr) {
        status_->setText(h == nullptr ? QStringLiteral("История недоступна.")
                                      : QStringLiteral("Выберите анализ в списке."));
        return nullptr;
    }
    const qint64 id = idOfRow(selected.front()->row());
    const auto record = h->analysis(id);
    if (!record) {
        status_->setText(QStringLiteral("Запись № %1 не читается: %2").arg(id).arg(h->error()));
        return nullptr;
    }
    return new ReviewDialog(history_, *record, static_cast<ReviewDialog::Action>(action), this);
}

void HistoryDialog::search() {
    list_->setRowCount(0);
    history::History* h = history_.history();
    if (h == nullptr) {
        status_->setText(QStringLiteral("История недоступна."));
        return;
    }
    history::Filter filter;
    filter.sample = sampleFilter_->text().trimmed();
    filter.file_name = fileFilter_->text().trimmed();
    // The dates are the user's own calendar days.
    if (fromEnabled_->isChecked()) {
        filter.from = QDateTime(fromDate_->date(), QTime(0, 0)).toUTC();
    }
    if (untilEnabled_->isChecked()) {
        filter.until = QDateTime(untilDate_->date().addDays(1), QTime(0, 0)).toUTC();
    }
    auto records = h->list(filter);
    if (records && pendingOnly_->isChecked()) {
        const auto pending = h->pending();
        if (!pending) {
            records.reset();
        } else {
            std::set<qint64> waiting;
            for (const history::AnalysisRecord& r : *pending) {
                waiting.insert(r.id);
            }
            std::erase_if(*records,
                          [&waiting](const history::AnalysisRecord& r) { return !waiting.contains(r.id); });
        }
    }
    // The sending state of every analysis in one read, not one per row.
    const auto sending = records ? h->sending_states() : std::nullopt;
    if (!records || !sending) {
        status_->setText(QStringLiteral("История не читается: %1").arg(h->error()));
        return;
    }
    list_->setRowCount(static_cast<int>(records->size()));
    for (int row = 0; row < static_cast<int>(records->size()); ++row) {
        const history::AnalysisRecord& r = (*records)[static_cast<std::size_t>(row)];
        auto* id = readOnlyItem(QString::number(r.id));
        id->setData(Qt::UserRole, r.id);
        list_->setItem(row, 0, id);
        list_->setItem(row, 1, readOnlyItem(localMoment(r.moment)));
        list_->setItem(row, 2, readOnlyItem(QDir::toNativeSeparators(r.path)));
        QTableWidgetItem* status = readOnlyItem(qcStatusText(r));
        status->setToolTip(status->text());
        list_->setItem(row, 3, status);
        const auto state = sending->find(r.id);
        list_->setItem(row, LIS_COLUMN,
                       readOnlyItem(state == sending->end() ? QString() : sendingStateText(state->second)));
        QTableWidgetItem* samples = readOnlyItem(r.sample_names.join(QStringLiteral(", ")));
        samples->setToolTip(samples->text());
        list_->setItem(row, 5, samples);
    }
    list_->resizeColumnsToContents();
    // A long reason is cut at a readable width; its tooltip holds the whole.
    list_->setColumnWidth(3, std::min(list_->columnWidth(3), 360));
    // So do the samples of a large run: the list stays within a small screen's width, its last
    // heading in view.
    list_->setColumnWidth(5, std::min(list_->columnWidth(5), 360));
    status_->setText(QStringLiteral("Найдено анализов: %1").arg(records->size()));
}

qint64 HistoryDialog::idOfRow(int row) const {
    const QTableWidgetItem* item = list_->item(row, 0);
    return item == nullptr ? 0 : item->data(Qt::UserRole).toLongLong();
}

HistoryRecordView* HistoryDialog::openRow(int row) {
    const qint64 id = idOfRow(row);
    history::History* h = id > 0 ? history_.history() : nullptr;
    if (h == nullptr) {
        return nullptr;
    }
    const auto record = h->analysis(id);
    if (!record) {
        status_->setText(QStringLiteral("Анализ № %1 не читается: %2").arg(id).arg(h->error()));
        return nullptr;
    }
    auto* view = new HistoryRecordView(history_, memory_, dialogs_, *record, this);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
    return view;
}

bool HistoryDialog::applyPostgresUri() {
    const QString text = postgresUri_->text().trimmed();
    if (!text.isEmpty()) {
        const history::ParsedLocation parsed = history::parse_location(text);
        if (!parsed.location || parsed.location->kind != history::Location::Kind::Postgres) {
            dialogs_.critical(this, HISTORY_TITLE,
                              parsed.location
                                  ? QStringLiteral("Адрес базы PostgreSQL начинается с postgresql://")
                                  : parsed.error);
            return false;
        }
    }
    // An address is kept only once a connection to it worked: a mistyped one would otherwise
    // stop every later start from recording.
    if (!text.isEmpty()) {
        QString why;
        if (!history::History::open(text, &why)) {
            dialogs_.critical(
                this, HISTORY_TITLE,
                QStringLiteral("%1\n\nАдрес не сохранён; история хранится там же, где раньше.").arg(why));
            return false;
        }
    }
    history_.setHistoryPostgresUri(text);
    where_->setText(history_.historyLocation());
    where_->setToolTip(where_->text());
    return true;
}

HistoryRecordView* HistoryDialog::openSelected() {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        status_->setText(QStringLiteral("Выберите анализ в списке, затем нажмите «Открыть»."));
        return nullptr;
    }
    return openRow(rows.front().row());
}

bool HistoryDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openSelected();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tamvero
