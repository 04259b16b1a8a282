// The controls' trend in the window: the kit lot recorded with every load, the dialog
// "Контроль качества во времени" over a history the window filled from the trend fixtures, and
// the word in the status bar after a load that breaks a reject rule.
#include "window_fixture.h"

#include "app/trend_dialog.h"
#include "history/history.h"
#include "history/location.h"
#include "history/record.h"

#include <QLocale>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStatusBar>

#include <cmath>

namespace tamvero::testing {

namespace {

QString trendFixture(const char* name) {
    return QStringLiteral(TAMVERO_TEST_DATA "/trend/") + QString::fromLatin1(name);
}

QStringList itemTexts(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        out.push_back(box->itemText(i));
    }
    return out;
}

QStringList rowTexts(const QTableWidget* table, int row) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        out.push_back(table->item(row, c) == nullptr ? QString() : table->item(row, c)->text());
    }
    return out;
}

class TrendWindowTest : public WindowTest {
  protected:
    // The lot is typed for the analysis once it is shown, and Enter records it.
    void loadRun(const QString& lot, const char* name) {
        loadThroughMenu(trendFixture(name));
        ASSERT_EQ(window->outcome().LAST_ERROR, 0) << name;
        QLineEdit* field = window->entryPanel()->lotEntry();
        field->setText(lot);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        waitForHistory();
    }

    TrendDialog* waitForDialog(TrendDialog* dialog) {
        QElapsedTimer waited;
        waited.start();
        while (dialog->reading() && waited.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_FALSE(dialog->reading()) << "the trend was not read within a minute";
        return dialog;
    }
};

TEST_F(TrendWindowTest, TheDialogShowsEachTargetsSeriesChartAndViolations) {
    // Lot A-17 for three runs, B-02 for the fourth (NTC amplified on L858R), A-17 again.
    loadRun(QStringLiteral("A-17"), "run1.txt");
    loadRun(QStringLiteral(" A-17 "), "run2.txt"); // trimmed
    loadRun(QStringLiteral("A-17"), "run3.txt");
    loadRun(QStringLiteral("B-02"), "run4.txt");
    loadRun(QStringLiteral("A-17"), "run5.txt");
    // The next start offers the last lot and puts none in.
    freshWindow();
    EXPECT_EQ(window->entryPanel()->lotEntry()->text(), QString());
    EXPECT_EQ(window->entryPanel()->lotEntry()->placeholderText(), QStringLiteral("прежняя: A-17"));

    // The entry sits in the file menu.
    QAction* entry = nullptr;
    for (QAction* a : window->fileMenu()->actions()) {
        if (a->text() == QStringLiteral("Контроль качества во времени")) {
            entry = a;
        }
    }
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry, window->trendAction());
    entry->trigger();
    auto* dialog = window->findChild<TrendDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Контроль качества во времени"));
    waitForDialog(dialog);
    EXPECT_EQ(itemTexts(dialog->targetBox()),
              (QStringList{QStringLiteral("O"), QStringLiteral("EGFR ex19 delX"),
                           QStringLiteral("EGFR ex21 L858R")}));
    EXPECT_EQ(itemTexts(dialog->seriesBox()), QStringList{QStringLiteral("PKO: средний Cq")});
    // By default each run is judged against the accepted runs of its lot before it. O's means:
    // 24.25, 25, 25.75, 24.5 (B-02), 27.25: run 3 against runs 1-2 (mean 24.625,
    // SD 0.530) is z = 2.12, run 5 against runs 1-3 (mean 25, SD 0.75) z = 3 (not beyond 3).
    EXPECT_EQ(dialog->violations()->rowCount(), 2);
    EXPECT_TRUE(dialog->baselineText()->text().contains(QStringLiteral("базовая линия предварительная")));

    // The first three runs make the baseline: the same judgements (no run has more before it).
    dialog->baselineRuns()->setValue(3);
    waitForDialog(dialog);
    const QLocale locale;
    const QString z3 = locale.toString(1.125 / std::sqrt(0.28125), 'f', 2);
    const QString z5 = locale.toString(3.0, 'f', 2);
    struct Row {
        const char* run;
        const char* rule;
        double value;
        QString z;
    };
    struct Case {
        QString target;
        int series;
        std::vector<Row> rows;
        int points;
        int lotChanges;
        std::size_t warned;
        std::size_t rejected;
    };
    // L858R has no point on run 4 (NTC amplified): runs 3 and 5 are consecutive there, both beyond
    // +2 SD of theirs: 2-2s. The ΔCq of each target is the same in every run: an SD of 0.
    const std::vector<Case> cases = {
        {QStringLiteral("EGFR ex21 L858R"),
         0,
         {{"3", "1-2s (предупреждение)", 32.75, z3},
          {"5", "1-2s (предупреждение)", 34.25, z5},
          {"5", "2-2s (отклонить)", 34.25, z5}},
         4,
         0,
         1,
         1},
        {QStringLiteral("EGFR ex21 L858R"), 1, {}, 4, 0, 0, 0},
        {QStringLiteral("O"),
         0,
         {{"3", "1-2s (предупреждение)", 25.75, z3}, {"5", "1-2s (предупреждение)", 27.25, z5}},
         5,
         2,
         2,
         0},
        {QStringLiteral("EGFR ex19 delX"), 1, {}, 5, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.target + QLatin1Char('/') + QString::number(c.series)).toStdString());
        dialog->targetBox()->setCurrentText(c.target);
        waitForDialog(dialog); // only the target shown is read
        ASSERT_EQ(dialog->targetBox()->currentText(), c.target);
        ASSERT_EQ(dialog->seriesBox()->count(), c.target == QStringLiteral("O") ? 1 : 2);
        dialog->seriesBox()->setCurrentIndex(c.series);
        ASSERT_EQ(dialog->violations()->rowCount(), static_cast<int>(c.rows.size()));
        for (int r = 0; r < static_cast<int>(c.rows.size()); ++r) {
            const QStringList row = rowTexts(dialog->violations(), r);
            EXPECT_EQ(row[0], QString::fromUtf8(c.rows[r].run));
            EXPECT_EQ(row[2], QStringLiteral("run%1.txt").arg(QString::fromUtf8(c.rows[r].run)));
            EXPECT_EQ(row[3], QStringLiteral("A-17"));
            EXPECT_EQ(row[4], QString::fromUtf8(c.rows[r].rule));
            EXPECT_EQ(row[5], locale.toString(c.rows[r].value, 'f', 2));
            EXPECT_EQ(row[6], c.rows[r].z);
        }
        // The chart: the run's points, the violations marked, each lot change drawn.
        ASSERT_TRUE(dialog->chart()->plan().has_value());
        const ChartPlan& plan = *dialog->chart()->plan();
        std::size_t points = 0;
        std::size_t warned = 0;
        std::size_t rejected = 0;
        for (const ChartSeries& s : plan.series) {
            if (s.label == QStringLiteral("PKO")) {
                points = s.points.size();
            } else if (s.label.startsWith(QStringLiteral("Предупреждение"))) {
                warned = s.points.size();
            } else if (s.label.startsWith(QStringLiteral("Нарушение"))) {
                rejected = s.points.size();
            }
        }
        EXPECT_EQ(points, static_cast<std::size_t>(c.points));
        EXPECT_EQ(warned, c.warned);
        EXPECT_EQ(rejected, c.rejected);
        EXPECT_EQ(static_cast<int>(plan.references.size()), c.lotChanges);
        EXPECT_TRUE(plan.title.contains(QStringLiteral("базовая линия предварительная")));
    }
    // Run 4's NTC amplified on L858R: no point, said beside the baseline.
    dialog->targetBox()->setCurrentText(QStringLiteral("EGFR ex21 L858R"));
    waitForDialog(dialog);
    EXPECT_TRUE(
        dialog->baselineText()->text().contains(QStringLiteral("NTC амплифицировался, точки нет: № 4")));

    // The lab picks the baseline's runs: a period (last year's: none of these) or a kit lot
    // (B-02: run 4 alone).
    dialog->baselineFrom()->setDate(QDate::currentDate().addYears(-1));
    dialog->baselineTo()->setDate(QDate::currentDate().addYears(-1));
    dialog->targetBox()->setCurrentText(QStringLiteral("O"));
    waitForDialog(dialog);
    struct Pick {
        TrendDialog::BaselinePick pick;
        QString lot;
        QString said;
    };
    for (const Pick& p : std::vector<Pick>{
             {TrendDialog::BaselinePick::Period, {}, QStringLiteral("запусков 0")},
             {TrendDialog::BaselinePick::Lot, QStringLiteral("B-02"), QStringLiteral("(серия B-02)")},
         }) {
        dialog->baselineLot()->setText(p.lot);
        dialog->baselinePick()->setCurrentIndex(dialog->baselinePick()->findData(int(p.pick)));
        EXPECT_EQ(dialog->baselineRuns()->isVisibleTo(dialog), false);
        EXPECT_EQ(dialog->baselineLot()->isVisibleTo(dialog), p.pick == TrendDialog::BaselinePick::Lot);
        EXPECT_EQ(dialog->baselineFrom()->isVisibleTo(dialog), p.pick == TrendDialog::BaselinePick::Period);
        waitForDialog(dialog);
        EXPECT_TRUE(dialog->baselineText()->text().contains(p.said))
            << dialog->baselineText()->text().toStdString();
    }
    dialog->close();
}

TEST_F(TrendWindowTest, OlderRunsAreHiddenByDefaultAndTheDialogSaysSo) {
    loadRun(QStringLiteral("A-17"), "run1.txt");
    // Six runs more of the same values: four of half a year ago, two of last week. The program
    // dates every record now, so they go in beside it as an older history holds them: analysis 1
    // copied with an earlier moment, its trend rows with it. Every run's O mean is the same: an
    // SD of zero, nothing judged.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::vector<QDateTime> moments = {now.addDays(-190), now.addDays(-185), now.addDays(-180),
                                            now.addDays(-175), now.addDays(-8),   now.addDays(-7)};
    {
        const auto parsed = history::parse_location(window->historySide()->historyLocation());
        ASSERT_TRUE(parsed.location && parsed.location->kind == history::Location::Kind::Sqlite);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(parsed.location->sqlite_path);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        QStringList columns;
        QStringList values;
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA table_info(analyses)")));
        while (q.next()) {
            const QString name = q.value(1).toString();
            if (name != QLatin1String("id")) {
                columns.push_back(name);
                values.push_back(name == QLatin1String("recorded_at") ? QStringLiteral("?") : name);
            }
        }
        for (const QDateTime& at : moments) {
            ASSERT_TRUE(
                q.prepare(QStringLiteral("INSERT INTO analyses (%1) SELECT %2 FROM analyses WHERE id = 1")
                              .arg(columns.join(QLatin1Char(',')), values.join(QLatin1Char(',')))));
            q.addBindValue(history::moment_text(at));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
            const qint64 id = q.lastInsertId().toLongLong();
            ASSERT_TRUE(q.prepare(QStringLiteral(
                "INSERT INTO trend_points (analysis_id, target, recorded_ms, file_name, kit_lot, repeat_of,"
                " accepted, ntc_amplified, no_cq, cqs, o_cqs) SELECT ?, target, ?, file_name, kit_lot, NULL,"
                " accepted, ntc_amplified, no_cq, cqs, o_cqs FROM trend_points WHERE analysis_id = 1")));
            q.addBindValue(id);
            q.addBindValue(at.toMSecsSinceEpoch());
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));
    window->trendAction()->trigger();
    auto* dialog = window->findChild<TrendDialog*>();
    ASSERT_NE(dialog, nullptr);
    waitForDialog(dialog);
    auto oPoints = [dialog]() -> std::size_t {
        if (!dialog->chart()->plan()) {
            return 0;
        }
        for (const ChartSeries& s : dialog->chart()->plan()->series) {
            if (s.label == QStringLiteral("PKO")) {
                return s.points.size();
            }
        }
        return 0;
    };
    const QString day = QStringLiteral("yyyy-MM-dd");
    EXPECT_EQ(dialog->shownPick()->currentText(), QStringLiteral("за последние 3 месяца"));
    EXPECT_TRUE(dialog->shownText()->isVisibleTo(dialog));
    struct Case {
        TrendDialog::ShownPick pick;
        QDate from, to; // the days picked (ShownPick::Period)
        std::size_t points;
        QString said;
    };
    const QDate today = QDate::currentDate();
    const QString hidden =
        QStringLiteral("; более ранние скрыты — чтобы увидеть их, выберите «весь период».");
    const std::vector<Case> cases = {
        // The default: this run and last week's two.
        {TrendDialog::ShownPick::LastThreeMonths,
         {},
         {},
         3,
         QStringLiteral("Показаны запуски с ") + today.addMonths(-3).toString(day) + hidden},
        {TrendDialog::ShownPick::Whole, {}, {}, 7, QStringLiteral("Показаны все запуски истории.")},
        {TrendDialog::ShownPick::LastYear,
         {},
         {},
         7,
         QStringLiteral("Показаны запуски с ") + today.addYears(-1).toString(day) +
             QStringLiteral("; более ранних запусков нет.")},
        // The days of the two middle ones of half a year ago, both days included.
        {TrendDialog::ShownPick::Period, moments[1].toLocalTime().date(), moments[2].toLocalTime().date(), 2,
         QStringLiteral("Показаны запуски с %1 по %2")
                 .arg(moments[1].toLocalTime().date().toString(day),
                      moments[2].toLocalTime().date().toString(day)) +
             hidden},
        // Days with none of the runs: said so, earlier ones hidden.
        {TrendDialog::ShownPick::Period, today.addDays(-100), today.addDays(-90), 0,
         QStringLiteral("Показаны запуски с %1 по %2")
                 .arg(today.addDays(-100).toString(day), today.addDays(-90).toString(day)) +
             hidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        if (c.pick == TrendDialog::ShownPick::Period) {
            dialog->shownFrom()->setDate(c.from);
            dialog->shownTo()->setDate(c.to);
        }
        dialog->shownPick()->setCurrentIndex(dialog->shownPick()->findData(int(c.pick)));
        waitForDialog(dialog);
        EXPECT_EQ(dialog->shownFrom()->isVisibleTo(dialog), c.pick == TrendDialog::ShownPick::Period);
        EXPECT_EQ(dialog->shownText()->text(), c.said);
        EXPECT_EQ(oPoints(), c.points);
        // The target stays offered whatever the days shown.
        EXPECT_EQ(dialog->targetBox()->currentText(), QStringLiteral("O"));
        EXPECT_EQ(dialog->message()->text(),
                  c.points == 0 ? QStringLiteral("За показанный период запусков по мишени O нет.")
                                : QString());
    }
    dialog->close();
}

TEST_F(TrendWindowTest, ALoadBreakingARejectRuleIsToldInTheNoticeStrip) {
    loadRun(QString(), "run2.txt");
    // Twenty more runs like it, their PKO means a little above and below: a tight baseline.
    {
        history::AnalysisRecord record = history::record_of_load(window->outcome());
        QString why;
        const auto h = history::History::open(window->historySide()->historyLocation(), &why);
        ASSERT_TRUE(h) << why.toStdString();
        for (int i = 0; i < 20; ++i) {
            history::AnalysisRecord r = record;
            r.sha256 = QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0')); // each a run of its own
            for (auto& [target, cqs] : r.controls.pko_cqs) {
                for (double& cq : cqs) {
                    cq += i % 2 == 0 ? 0.1 : -0.1;
                }
            }
            ASSERT_TRUE(h->record_load(r)) << h->error().toStdString();
        }
    }
    // The same file again: said to be analysed before (record 1), no point of its own.
    loadRun(QString(), "run2.txt");
    ASSERT_EQ(window->noticeStrip()->messageCount(), 1);
    EXPECT_TRUE(
        window->noticeStrip()->fullText().contains(QStringLiteral("Файл run2.txt уже анализировался: № 1, ")))
        << window->noticeStrip()->fullText().toStdString();
    loadRun(QString(), "run5.txt"); // PKO Cq 2 cycles above every target's mean
    ASSERT_EQ(window->noticeStrip()->messageCount(), 1);
    EXPECT_TRUE(window->noticeStrip()->isVisible());
    EXPECT_TRUE(window->noticeStrip()->fullText().contains(
        QStringLiteral("Контроль качества во времени: запуск № %1 нарушает правила Вестгарда (3)").arg(23)))
        << window->noticeStrip()->fullText().toStdString();
    const QString said = window->noticeStrip()->detailsText();
    EXPECT_TRUE(said.contains(
        QStringLiteral("Контроль качества во времени: запуск № %1 нарушает правила Вестгарда — ").arg(23)))
        << said.toStdString();
    for (const char* target : {"O, PKO: средний Cq: 1-3s", "EGFR ex19 delX, PKO: средний Cq: 1-3s",
                               "EGFR ex21 L858R, PKO: средний Cq: 1-3s"}) {
        EXPECT_TRUE(said.contains(QString::fromUtf8(target))) << target << "\n" << said.toStdString();
    }
    EXPECT_FALSE(said.contains(QStringLiteral("ΔCq"))) << said.toStdString();
}

} // namespace

} // namespace tamvero::testing
