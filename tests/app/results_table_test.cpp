// The results table under "2. Анализ исследуемых образцов": the protocols' rows and marks after a
// passing run, nothing after a failed one, tooltips with the calling's own numbers, the legend,
// copying, and how it shares the height of the window.
#include "core/catalogue.h"
#include "window_fixture.h"

#include <QClipboard>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QLayout>
#include <QScrollBar>
#include <QTextDocumentFragment>

namespace tamvero::testing {
namespace {

// marks.txt: PKO dCq 5.95 on ex19 delX and 4.9 on ex21 L858R. S1 is called M and P, S2's
// replicates disagree on delX and one L858R replicate lies below -1, S3's O comes too late, S4's
// delX well fails its IPC, S5 has no L858R well.
const QString MARKS = QStringLiteral("marks.txt");
const QString DELX = QStringLiteral("EGFREX19DELX");
const QString L858R = QStringLiteral("EGFREX21L858R");

QStringList rowTexts(const QTableWidget* table, int row) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        out << (table->item(row, c) != nullptr ? table->item(row, c)->text() : QStringLiteral("<none>"));
    }
    return out;
}

QString plainTooltip(const QTableWidgetItem* item) {
    return QTextDocumentFragment::fromHtml(item->toolTip()).toPlainText();
}

class ResultsTest : public WindowTest {
  protected:
    void loadMarks() {
        loadThroughMenu(fixture(MARKS));
        ASSERT_EQ(window->outcome().LAST_ERROR, 0)
            << window->statusSamplesText()->toPlainText().toStdString();
    }
    ResultsTableWidget* table() const { return window->resultsArea()->resultsTable(); }
};

TEST_F(ResultsTest, PassingRunShowsTheProtocolRowsWithTheirMarks) {
    loadMarks();
    const QString M = QC_MUT, P = QC_REF, NO = QC_FAILURE, DASH = QC_NOT_LOADED;
    const std::vector<QStringList> expected = {
        {QStringLiteral("S1"), M, P},  {QStringLiteral("S2"), NO, NO},  {QStringLiteral("S3"), NO, NO},
        {QStringLiteral("S4"), NO, P}, {QStringLiteral("S5"), M, DASH},
    };
    ASSERT_EQ(table()->rowCount(), static_cast<int>(expected.size()));
    ASSERT_EQ(table()->columnCount(), 3);
    EXPECT_EQ(table()->horizontalHeaderItem(0)->text(), QStringLiteral("Образец"));
    EXPECT_EQ(table()->horizontalHeaderItem(1)->text(), QStringLiteral("EGFR ex19\ndelX"));
    EXPECT_EQ(table()->horizontalHeaderItem(2)->text(), QStringLiteral("EGFR ex21\nL858R"));
    for (int r = 0; r < table()->rowCount(); ++r) {
        EXPECT_EQ(rowTexts(table(), r), expected[r]) << "row " << r;
    }
    // The very rows the protocols print.
    const std::vector<ResultRow> rows = window->outcome().result_rows;
    ASSERT_EQ(rows.size(), expected.size());
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        EXPECT_EQ(QStringList{rows[r].name} + rows[r].marks, rowTexts(table(), r));
    }
    // Nothing in it can be edited.
    EXPECT_EQ(table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < table()->rowCount(); ++r) {
        for (int c = 0; c < table()->columnCount(); ++c) {
            EXPECT_FALSE(table()->item(r, c)->flags() & Qt::ItemIsEditable);
        }
    }
}

TEST_F(ResultsTest, MarksAreToldApartAtAGlance) {
    loadMarks();
    const QTableWidgetItem* m = table()->item(0, 1);
    const QTableWidgetItem* p = table()->item(0, 2);
    const QTableWidgetItem* no = table()->item(1, 1);
    const QTableWidgetItem* dash = table()->item(4, 2);
    ASSERT_EQ(m->text(), QC_MUT);
    ASSERT_EQ(p->text(), QC_REF);
    ASSERT_EQ(no->text(), QC_FAILURE);
    ASSERT_EQ(dash->text(), QC_NOT_LOADED);

    EXPECT_TRUE(m->font().bold());
    EXPECT_EQ(m->foreground().color(), markLook(Mark::Mut).foreground);
    EXPECT_EQ(m->background().color(), markLook(Mark::Mut).background);
    EXPECT_FALSE(p->font().bold());
    EXPECT_EQ(p->foreground().style(), Qt::NoBrush); // the palette's own text colour
    EXPECT_TRUE(no->font().italic());
    EXPECT_FALSE(no->font().bold());
    EXPECT_EQ(no->foreground().color(), markLook(Mark::Failure).foreground);
    EXPECT_EQ(dash->foreground().color(), markLook(Mark::NotLoaded).foreground);
    // Four different looks; M is the one that stands out most: it alone is bold.
    const QColor colours[] = {markLook(Mark::Mut).foreground, markLook(Mark::Failure).foreground,
                              markLook(Mark::NotLoaded).foreground};
    EXPECT_NE(colours[0], colours[1]);
    EXPECT_NE(colours[0], colours[2]);
    EXPECT_NE(colours[1], colours[2]);

    // The legend gives the four meanings in the protocols' words.
    const QString legend =
        QTextDocumentFragment::fromHtml(window->resultsArea()->resultsLegend()->text()).toPlainText();
    EXPECT_TRUE(legend.contains(QStringLiteral("Расшифровка обозначений в таблице результатов")));
    ASSERT_EQ(result_mark_legend.size(), 4u);
    for (const MarkExplanation& meaning : result_mark_legend) {
        EXPECT_TRUE(legend.contains(meaning.mark + QStringLiteral("\u00A0") + meaning.text) ||
                    legend.contains(meaning.text))
            << meaning.text.toStdString();
    }
}

TEST_F(ResultsTest, EmptyBeforeAnyLoadAndAfterEveryFailedLoad) {
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_EQ(table()->columnCount(), 1);
    for (const char* failing : {"no_header.txt", "pko_without_o.txt", "undecodable.txt"}) {
        SCOPED_TRACE(failing);
        loadMarks();
        ASSERT_EQ(table()->rowCount(), 5);
        loadThroughMenu(fixture(QString::fromUtf8(failing)));
        EXPECT_NE(window->outcome().LAST_ERROR, 0);
        EXPECT_EQ(table()->rowCount(), 0);
        EXPECT_EQ(table()->columnCount(), 1);
        EXPECT_TRUE(window->outcome().calls.empty());
    }
    // A cancelled open dialog changes nothing.
    loadMarks();
    window->loadAction()->trigger();
    EXPECT_EQ(table()->rowCount(), 5);
}

TEST_F(ResultsTest, TooltipsCarryTheCallingsNumbersAndRule) {
    loadMarks();
    const CallDetails& calls = window->outcome().calls;
    // Every cell has its detail and shows it.
    for (int r = 0; r < table()->rowCount(); ++r) {
        const QString sample = table()->item(r, 0)->text();
        for (int c = 1; c < table()->columnCount(); ++c) {
            const QString target = c == 1 ? DELX : L858R;
            ASSERT_TRUE(calls.count(sample) && calls.at(sample).count(target)) << sample.toStdString();
            const CallDetail& d = calls.at(sample).at(target);
            EXPECT_EQ(mark_text(d.mark), table()->item(r, c)->text());
            EXPECT_EQ(table()->item(r, c)->toolTip(), callTooltip(sample, target, d));
        }
    }

    // What the calling computed, from the fixture's Cq values.
    const CallDetail& s1 = calls.at(QStringLiteral("S1")).at(DELX);
    EXPECT_EQ(s1.rule, CallRule::Agreed);
    ASSERT_TRUE(s1.o_mean && s1.limit);
    EXPECT_NEAR(*s1.o_mean, 25.1, 1e-9);
    EXPECT_NEAR(*s1.limit, 30.15 - 24.2, 1e-9);
    ASSERT_EQ(s1.dcqs.size(), 2u);
    EXPECT_NEAR(s1.dcqs[0], 0.9, 1e-9);
    EXPECT_NEAR(s1.dcqs[1], 1.2, 1e-9);
    EXPECT_EQ(s1.votes, (std::vector<Mark>{Mark::Mut, Mark::Mut}));

    struct Case {
        const char* sample;
        QString target;
        CallRule rule;
        std::vector<const char*> shown; // texts the tooltip shows
    };
    const Case cases[] = {
        {"S1",
         DELX,
         CallRule::Agreed,
         {"S1 — EGFR ex19 delX", "Cq O образца: 25,00; 25,20", "Среднее Cq O: 25,10",
          "ΔCq PKO (предел): 5,95", "Повтор 1: Cq мишени 26,00, ΔCq 0,90 → M",
          "Повтор 2: Cq мишени 26,30, ΔCq 1,20 → M", "Все повторы согласны:"}},
        {"S1",
         L858R,
         CallRule::Agreed,
         {"ΔCq PKO (предел): 4,90", "Повтор 1: Cq мишени нет Cq, ΔCq нет Cq → P"}},
        {"S2",
         DELX,
         CallRule::ReplicatesDisagree,
         {"Повторы расходятся", "Повтор 1: Cq мишени 27,00, ΔCq 2,00 → M",
          "Повтор 2: Cq мишени 33,00, ΔCq 8,00 → P"}},
        {"S2",
         L858R,
         CallRule::DcqBelowMinusOne,
         {"ΔCq повтора ниже −1", "Повтор 1: Cq мишени 23,50, ΔCq -1,50"}},
        {"S3",
         DELX,
         CallRule::OTooLate,
         {"выше 33,50", "Cq O образца: 34,00; 34,20", "Среднее Cq O: 34,10", "Cq мишени: 36,00"}},
        {"S4",
         DELX,
         CallRule::FailedIpc,
         {"контроль IPC", "не больше 30,00", "Cq VIC (IPC) не прошедших лунок: нет Cq", "Cq мишени: 30,00"}},
        {"S4", L858R, CallRule::Agreed, {"Один повтор:", "Повтор 1: Cq мишени 31,00, ΔCq 6,00 → P"}},
        {"S5", L858R, CallRule::NotTested, {"не исследовался"}},
    };
    for (const Case& c : cases) {
        const QString sample = QString::fromUtf8(c.sample);
        SCOPED_TRACE(QString(sample + u' ' + c.target).toStdString());
        EXPECT_EQ(calls.at(sample).at(c.target).rule, c.rule);
        const int row = static_cast<int>(table()->findItems(sample, Qt::MatchExactly).front()->row());
        const QString tip = plainTooltip(table()->item(row, c.target == DELX ? 1 : 2));
        for (const char* text : c.shown) {
            EXPECT_TRUE(tip.contains(QString::fromUtf8(text))) << text << "\nin\n" << tip.toStdString();
        }
        // The file's stand-in for a missing Cq is never shown.
        EXPECT_FALSE(tip.contains(QStringLiteral("255"))) << tip.toStdString();
    }
}

TEST_F(ResultsTest, ExcludedTargetsAndSamplesSayWhy) {
    CallDetail target;
    target.mark = Mark::Failure;
    target.rule = CallRule::TargetExcluded;
    EXPECT_TRUE(QTextDocumentFragment::fromHtml(callTooltip(QStringLiteral("S<1>"), DELX, target))
                    .toPlainText()
                    .contains(QStringLiteral("Мишень исключена из анализа")));
    // A sample name is text, never markup.
    EXPECT_TRUE(QTextDocumentFragment::fromHtml(callTooltip(QStringLiteral("S<b>1</b>"), DELX, target))
                    .toPlainText()
                    .startsWith(QStringLiteral("S<b>1</b> — EGFR ex19 delX")));
}

// Each Н/О cell of a loaded run names the rule that put it there: a target the PKO check removed
// (see 1.3), a sample the quality check removed (see 1.1). The example export, with PKO well A4 of
// ex19 delX at 33.00 instead of 30.62 and without the O wells of ОБР-10.
TEST_F(ResultsTest, ExcludedCellsOfALoadedRunNameTheirRule) {
    QFile example(QStringLiteral(TAMVERO_SOURCE_DIR "/examples/abi7500_egfr_run.txt"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(example.readAll()).split(u'\n');
    const QString a4 = QStringLiteral("A4\tPKO\tEGFR ex19 delX\tUNKNOWN\tFAM\tNFQ-MGB\t");
    qsizetype changed = 0;
    for (QString& line : lines) {
        if (line.startsWith(a4 + QStringLiteral("30.62\t"))) {
            line.replace(a4.size(), 5, QStringLiteral("33.00"));
            ++changed;
        }
    }
    ASSERT_EQ(changed, 1);
    const qsizetype removed = lines.removeIf([](const QString& line) {
        return line.startsWith(QStringLiteral("G1\tОБР-10\t")) ||
               line.startsWith(QStringLiteral("G2\tОБР-10\t"));
    });
    ASSERT_EQ(removed, 4);
    const QString path = tmp.filePath(QStringLiteral("pko_delx_failed.txt"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lines.join(u'\n').toUtf8());
    out.close();
    loadThroughMenu(path);
    ASSERT_EQ(window->outcome().LAST_ERROR, 0) << window->statusSamplesText()->toPlainText().toStdString();

    const QString target_rule = QStringLiteral(
        "Мишень исключена из анализа: контрольные образцы по ней не прошли проверку (см. 1.3).");
    const QString sample_rule = QStringLiteral(
        "Образец или его лунки этой мишени исключены из анализа при контроле качества (см. 1.1).");
    struct Case {
        const char* sample;
        QString target;
        CallRule rule;
        QString shown;
        QString not_shown;
    };
    const Case cases[] = {
        {"ОБР-01", DELX, CallRule::TargetExcluded, target_rule, sample_rule},
        {"ОБР-10", L858R, CallRule::SampleExcluded, sample_rule, target_rule},
    };
    const CallDetails& calls = window->outcome().calls;
    for (const Case& c : cases) {
        const QString sample = QString::fromUtf8(c.sample);
        SCOPED_TRACE(QString(sample + u' ' + c.target).toStdString());
        const QList<QTableWidgetItem*> found = table()->findItems(sample, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        int column = -1;
        for (int col = 1; col < table()->columnCount(); ++col) {
            if (table()->horizontalHeaderItem(col)->text().replace(u'\n', u' ') ==
                targets_names_for_report(c.target)) {
                column = col;
            }
        }
        ASSERT_GT(column, 0);
        const QTableWidgetItem* cell = table()->item(found.front()->row(), column);
        EXPECT_EQ(cell->text(), QC_FAILURE);
        EXPECT_EQ(calls.at(sample).at(c.target).rule, c.rule);
        const QString tip = plainTooltip(cell);
        EXPECT_TRUE(tip.contains(c.shown)) << tip.toStdString();
        EXPECT_FALSE(tip.contains(c.not_shown)) << tip.toStdString();
    }
}

TEST_F(ResultsTest, CtrlCCopiesTheSelectedRowsAsTabSeparatedTextWithAHeader) {
    loadMarks();
    QApplication::clipboard()->clear();
    table()->setFocus();
    // Nothing selected: nothing copied.
    table()->clearSelection();
    keyClick(table(), Qt::Key_C, QString(), Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());

    table()->selectRow(0);
    table()->selectionModel()->select(table()->model()->index(4, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    keyClick(table(), Qt::Key_C, QString(), Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Образец\tEGFR ex19 delX\tEGFR ex21 L858R\n"
                                                                "S1\tM\tP\n"
                                                                "S5\tM\t\u2014\n"));
}

TEST_F(ResultsTest, SharesTheHeightAtTheSmallestWindowAndShowsEveryRowWhenThereIsRoom) {
    loadMarks();
    // The parts of the main area on their own: a docked curves chart takes its width apart (at
    // the smallest window it squeezes the QC table and this legend; told to its owner).
    for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
        dock->hide();
    }
    window->resize(1000, 700);
    window->centralWidget()->layout()->activate();
    QCoreApplication::processEvents();
    // At the smallest size: six result rows or more (the notice strip shown above), two lines of
    // each pane at least, and nothing overlapping on the way down.
    const int rowHeight = table()->verticalHeader()->defaultSectionSize();
    EXPECT_GE(table()->viewport()->height(), std::min(table()->rowCount(), 6) * rowHeight);
    EXPECT_GE(window->statusSamplesText()->height(), window->statusSamplesText()->heightForLines(2));
    EXPECT_GE(window->statusQcText()->height(), window->statusQcText()->heightForLines(2));
    const QWidget* order[] = {window->entryPanel()->dateEntry(),
                              window->statusSamplesText(),
                              window->tblQC(),
                              window->statusQcText(),
                              table(),
                              window->entryPanel()->saveTotal()};
    // Where each part lies in the window's content area.
    auto at = [this](const QWidget* part) {
        return QRect(part->mapTo(window->centralWidget(), QPoint(0, 0)), part->size());
    };
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_LE(at(order[i]).bottom(), at(order[i + 1]).top()) << i;
    }
    EXPECT_LE(at(window->entryPanel()->saveTotal()).bottom(), window->centralWidget()->height());
    // The legend stands beside the table and shows in full.
    EXPECT_GE(at(window->resultsArea()->resultsLegend()).x(), at(table()).right());
    EXPECT_GE(window->resultsArea()->resultsLegend()->height(),
              window->resultsArea()->resultsLegend()->heightForWidth(
                  window->resultsArea()->resultsLegend()->width()));

    window->resize(1920, 1080);
    window->centralWidget()->layout()->activate();
    QCoreApplication::processEvents();
    // The turn to two columns fits the areas again once the layouts have run.
    window->centralWidget()->layout()->activate();
    QCoreApplication::processEvents();
    // Every row shows in full.
    EXPECT_LT(table()->visualRect(table()->model()->index(4, 0)).bottom(), table()->viewport()->height());
    EXPECT_EQ(table()->verticalScrollBar()->maximum(), 0);
}

} // namespace
} // namespace tamvero::testing
