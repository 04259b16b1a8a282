// The QC table: three rows, fixed column widths, two-line cells, clean and result drawings.
#include "window_fixture.h"

#include "core/catalogue.h"

#include <QFontMetrics>
#include <QHeaderView>

namespace tamvero::testing {
namespace {

QString cellText(const QcTableWidget* t, int row, int column) {
    const QTableWidgetItem* item = t->item(row, column);
    return item == nullptr ? QStringLiteral("<no item>") : item->text();
}

// Every target cell of both control rows, with the control row's line placement checked.
void expectMarks(const QcTableWidget* t, const QcMarks& marks) {
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(cellText(t, 1, 0), QStringLiteral("\nPKO"));
    EXPECT_EQ(cellText(t, 2, 0), QStringLiteral("NTC\n"));
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(cellText(t, 1, c + 1), u'\n' + marks[0][c]) << "PKO column " << c;
        EXPECT_EQ(cellText(t, 2, c + 1), marks[1][c] + u'\n') << "NTC column " << c;
    }
}

TEST_F(WindowTest, TableHasThreeRowsTenFixedColumnsAndNoHeadings) {
    const QcTableWidget* t = window->tblQC();
    EXPECT_EQ(t->rowCount(), 3);
    ASSERT_EQ(t->columnCount(), 10);
    const int widths[] = {95, 30, 75, 75, 75, 75, 75, 75, 75, 75};
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(t->columnWidth(c), widths[c]) << "column " << c;
        EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(c), QHeaderView::Fixed);
    }
    EXPECT_FALSE(t->horizontalHeader()->isVisible());
    EXPECT_FALSE(t->verticalHeader()->isVisible());
    EXPECT_FALSE(t->horizontalHeader()->stretchLastSection());

    QFont header(QStringLiteral("helvetica"), 8, QFont::Bold);
    header.setStyleHint(QFont::Helvetica);
    const QFontMetrics metrics(header);
    const int rowHeight = 2 * (metrics.ascent() + metrics.descent()) + 4;
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(t->rowHeight(r), rowHeight) << "row " << r;
    }
    // Exactly three rows high: nothing to scroll to.
    EXPECT_EQ(t->height(), 3 * rowHeight + 2 * t->frameWidth());
}

TEST_F(WindowTest, TitleRowAndFonts) {
    const QcTableWidget* t = window->tblQC();
    EXPECT_EQ(cellText(t, 0, 0), QStringLiteral("Контрольный\nобразец"));
    EXPECT_EQ(cellText(t, 0, 1), QStringLiteral("O\n"));
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(cellText(t, 0, c + 1), targets_names_for_qc_table(qc_table_columns_ordered_list[c]));
        EXPECT_EQ(cellText(t, 0, c + 1).count(u'\n'), 1);
    }
    ASSERT_TRUE(t->item(0, 3));
    const QFont header = t->item(0, 3)->font();
    EXPECT_EQ(header.family(), QStringLiteral("helvetica"));
    EXPECT_EQ(header.pointSize(), 8);
    EXPECT_TRUE(header.bold());
    for (int r : {1, 2}) {
        ASSERT_TRUE(t->item(r, 3));
        const QFont value = t->item(r, 3)->font();
        EXPECT_EQ(value.family(), QStringLiteral("helvetica"));
        EXPECT_EQ(value.pointSize(), 9);
        EXPECT_FALSE(value.bold());
    }
}

TEST_F(WindowTest, CleanTableShowsADashInAllEighteenTargetCells) {
    expectMarks(window->tblQC(), clean_qc_marks());
    int dashes = 0;
    for (int r : {1, 2}) {
        for (int c = 1; c < 10; ++c) {
            dashes += cellText(window->tblQC(), r, c).trimmed() == QStringLiteral("—") ? 1 : 0;
        }
    }
    EXPECT_EQ(dashes, 18);
}

TEST_F(WindowTest, CellsCannotBeSelectedOrEdited) {
    const QcTableWidget* t = window->tblQC();
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 10; ++c) {
            ASSERT_TRUE(t->item(r, c)) << r << "," << c;
            EXPECT_FALSE(t->item(r, c)->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEditable));
        }
    }
}

TEST_F(WindowTest, ResultDrawingShowsTheControlMarksAndADrawingReplacesTheLast) {
    loadPassing();
    const QcMarks result = window->outcome().qc_marks;
    expectMarks(window->tblQC(), result);
    // O and ex19 delX were run with both controls; the seven other targets were not loaded.
    const int ex19 = static_cast<int>(qc_table_columns_ordered_list.indexOf(QStringLiteral("EGFREX19DELX")));
    EXPECT_EQ(cellText(window->tblQC(), 1, 1), QStringLiteral("\nКП"));
    EXPECT_EQ(cellText(window->tblQC(), 1, ex19 + 1), QStringLiteral("\nКП"));
    EXPECT_EQ(cellText(window->tblQC(), 2, 1), QStringLiteral("КП\n"));

    window->draw_QC_result_table();
    expectMarks(window->tblQC(), result);
    window->draw_clean_tblQC();
    expectMarks(window->tblQC(), clean_qc_marks());
    window->draw_clean_tblQC();
    EXPECT_EQ(window->tblQC()->rowCount(), 3);
    window->draw_QC_result_table();
    expectMarks(window->tblQC(), result);
}

// A target that failed a control: its cell in the control's row is bold on a hatched ground (told
// apart without colours) and its tooltip names the control, the rule and the values; the marks'
// texts and every other cell stay as they are. A redrawing keeps the marking, a clean load drops it.
TEST_F(WindowTest, FailedControlCellIsHatchedAndItsTooltipSaysWhy) {
    struct Case {
        const char* file;
        int row; // 1 PKO, 2 NTC
        const char* target;
        QStringList tip; // parts of the tooltip
        int code = SUCCESS;
    };
    const std::vector<Case> cases = {
        {"ntc_on_l858r.txt",
         2,
         "EGFREX21L858R",
         {QStringLiteral("Контроль NTC не пройден по мишени EGFR ex21 L858R."),
          QStringLiteral("Причина: Cq NTC не больше 45."), QStringLiteral("Значения: 33,10."),
          QStringLiteral("Результаты по этой мишени — «Н/О»")}},
        {"pko_out_of_range.txt",
         1,
         "EGFREX20T790M",
         {QStringLiteral("Контроль PKO не пройден по мишени EGFR ex20 T790M."),
          QStringLiteral("Причина: ΔCq PKO вне диапазона от "), QStringLiteral("Значения: 15,06.")}},
        // PKO's O at 31,00 and 31,40: the whole table reads "—", and the O cell says why.
        {"pko_o_late.txt",
         1,
         "O",
         {QStringLiteral("Контроль PKO не пройден по мишени O."),
          QStringLiteral("Причина: средний Cq PKO больше 30."),
          QStringLiteral("Значения: 31,00; 31,40; среднее 31,20."),
          QStringLiteral("анализ исследуемых образцов невозможен")},
         CPCQ_O_PKO_GT_THRESHOLD_ERROR},
    };
    const QcTableWidget* t = window->tblQC();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        loadThroughMenu(QStringLiteral(TAMVERO_TEST_DATA "/notices/") + QString::fromUtf8(c.file));
        ASSERT_EQ(window->outcome().LAST_ERROR, c.code);
        ASSERT_EQ(window->outcome().qc_failures.size(), 1u);
        const int failed =
            static_cast<int>(qc_table_columns_ordered_list.indexOf(QString::fromUtf8(c.target))) + 1;
        ASSERT_GT(failed, 0);
        auto expectMarking = [&] {
            expectMarks(t, window->outcome().qc_marks);
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 10; ++column) {
                    SCOPED_TRACE(::testing::Message() << "row " << row << " column " << column);
                    const QTableWidgetItem* item = t->item(row, column);
                    ASSERT_NE(item, nullptr);
                    const bool marked = row == c.row && column == failed;
                    EXPECT_EQ(item->background().style(), marked ? Qt::TexturePattern : Qt::NoBrush);
                    EXPECT_EQ(item->toolTip().isEmpty(), !marked);
                    if (row > 0) {
                        EXPECT_EQ(item->font().bold(), marked);
                    }
                }
            }
            const QString tip = t->item(c.row, failed)->toolTip();
            for (const QString& part : c.tip) {
                EXPECT_TRUE(tip.contains(part)) << tip.toStdString();
            }
        };
        expectMarking();
        window->draw_QC_result_table();
        expectMarking();
        // Pale amber crossed by vermilion diagonals.
        const QImage ground = t->item(c.row, failed)->background().textureImage();
        ASSERT_FALSE(ground.isNull());
        EXPECT_EQ(ground.pixelColor(0, 0), QcTableWidget::FAILURE_GROUND);
        EXPECT_EQ(ground.pixelColor(0, ground.height() - 1), QcTableWidget::FAILURE_LINES);
        // The control failure is no data notice.
        EXPECT_FALSE(window->noticeStrip()->isVisible());
    }

    loadPassing();
    for (int row = 1; row < 3; ++row) {
        for (int column = 1; column < 10; ++column) {
            const QTableWidgetItem* item = t->item(row, column);
            EXPECT_EQ(item->background().style(), Qt::NoBrush);
            EXPECT_TRUE(item->toolTip().isEmpty());
            EXPECT_FALSE(item->font().bold());
        }
    }
}

} // namespace
} // namespace tamvero::testing
