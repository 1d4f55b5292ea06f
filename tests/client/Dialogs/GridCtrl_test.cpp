// The grid window over its row store: rows, texts, check boxes, hidden
// columns, header lines, selection, sorting by header and the nine grids
// created over a demo database.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QTest>

#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "Dialogs/GridCtrl.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"
#include "support/GridClicks.h"
#include "support/GridDemoData.h"
#include "support/TimeZoneScope.h"

namespace {

// The %RO% mark is filled in by Setup, so one definition serves the read-only and the editable
// grid. "Ok" and "Fixed" show the same database column, and "Fixed" alone is read-only, so the
// tests can compare an editable with a locked check box on equal data. The tests address the
// columns by position: 0 name, 1 age, 2 hidden code, 3 and 4 check boxes.
const char* kXml = R"(<Root><Grid HeaderLineCount="2" isSingleSel="1" isReadOnly="%RO%"/><Sqlite/><Columns Count="5">
<I0 Name="Name" Sqlite="name" Grid="Имя" Type="WString" ShouldSort="1" Width="120"/>
<I1 Name="Age" Sqlite="age" Grid="Полных лет на сегодня" Type="Integer" ShouldSort="1" ColumnAlign="Right" isHeaderMultiLine="1"/>
<I2 Name="Secret" Sqlite="id" Grid="Код" Type="Integer" isHiden="1"/>
<I3 Name="Ok" Sqlite="ok" Grid="Да" Type="Bool" Represented="CheckBox"/>
<I4 Name="Fixed" Sqlite="ok" Grid="Нет" Type="Bool" Represented="CheckBox" isReadOnly="1"/>
</Columns><Xml/></Root>)";

// Each test gets its own in-memory table, row store and grid. Setup connects them; ShowNotingCalls
// also puts the grid on screen and records what it tells its window.
class GridCtrlTest : public ::testing::Test {
protected:
    void Setup(bool readOnly)
    {
        std::string xml = kXml;
        const size_t mark = xml.find("%RO%");
        ASSERT_NE(mark, std::string::npos);
        // Cuts "RO%" and then overwrites the remaining percent sign, so isReadOnly="%RO%" becomes
        // isReadOnly="1" or "0".
        xml.erase(mark + 1, 3);
        xml[mark] = readOnly ? '1' : '0';
        ASSERT_TRUE(info.LoadXmlBytes(xml.data(), xml.size()));
        db.exec("create table t (id integer primary key, name text, age integer, ok integer)");
        // The ages put the rows in another order than the ids do: by id Иванов, Петров, Сидоров;
        // by age Петров 9, Сидоров 20, Иванов 30. The tests below count on both orders.
        db.exec("insert into t (name, age, ok) values ('Иванов', 30, 1), ('Петров', 9, 0), ('Сидоров', 20, 1)");
        data.info = &info;
        // The grid is connected to the row store while that is still empty; the rows loaded next
        // reach the grid through the store.
        view.SetupFromData(data);
        ASSERT_TRUE(data.LoadFromSql(std::string("select * from t order by id"), &db));
        view.resize(600, 300);
    }
    // The grid on screen, each selection call noted in `calls`.
    void ShowNotingCalls(bool readOnly)
    {
        Setup(readOnly);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Set after the loading and showing, so calls holds nothing from the setup.
        view.selectionCallback = [this](int top, int bottom, bool selected) {
            calls.emplace_back(top, bottom, selected);
        };
    }
    // Reads a cell through the grid's model, so the row is a row as displayed, after sorting and
    // searching, and not a record's place in the table.
    QString Text(int row, int column) const
    {
        return view.model()->data(view.model()->index(row, column), Qt::DisplayRole).toString();
    }

    // The order matters at the end of a test: the view is declared last and destroyed first, while
    // the row store, the grid definition and the call list it works with still exist.
    SQLite::Database db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    CKVGridInfo info;
    CKVGridData data;
    std::vector<std::tuple<int, int, bool>> calls;
    CKVCBCGPGridCtrlEx view;
};

}  // namespace

TEST_F(GridCtrlTest, ShowsTheViewOfTheRowStore)
{
    Setup(true);
    QAbstractItemModel* model = view.model();
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->columnCount(), 5);
    EXPECT_EQ(Text(0, 0), QStringLiteral("Иванов"));
    EXPECT_EQ(Text(1, 1), QStringLiteral("9"));
    // The hidden column still counts among the model's five columns, so the positions of the
    // columns after it do not shift.
    EXPECT_TRUE(view.isColumnHidden(2));
    // A check box column gives its value as a check state; its display text is empty, or a 1 or 0
    // would be drawn beside the box.
    EXPECT_EQ(model->data(model->index(0, 3), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model->data(model->index(1, 3), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(Text(0, 3).isEmpty());
    const auto alignment = model->data(model->index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_TRUE(alignment & Qt::AlignRight);
    const auto header = model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_TRUE(header & Qt::TextWordWrap);
    // HeaderLineCount is 2 in the definition, so the header has room for at least two lines of its
    // font.
    EXPECT_GE(view.horizontalHeader()->height(), 2 * view.horizontalHeader()->fontMetrics().height());
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
    // The view follows the row store's search, and an empty result empties it.
    data.BuildSearchIndex();
    // Searches column 0. "ров" is in Петров and Сидоров but not in Иванов, so two rows are left
    // and Сидоров is the second.
    data.SearchAnyWord({0}, true, L"ров");
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(Text(1, 0), QStringLiteral("Сидоров"));
    data.SearchAnyWord({0}, true, L"нет");
    EXPECT_EQ(model->rowCount(), 0);
    data.ClearSearchAndFilters();
    EXPECT_EQ(model->rowCount(), 3);
}

TEST_F(GridCtrlTest, HeaderClicksSortSortableColumns)
{
    Setup(true);
    view.show();
    // The signal is emitted directly, so this test needs neither a mouse position nor an exposed
    // window.
    Q_EMIT view.horizontalHeader()->sectionClicked(1);
    // 9 comes first because the ages are compared as numbers; as text, "20" and "30" would come
    // before "9". The second click turns the order round.
    EXPECT_EQ(Text(0, 1), QStringLiteral("9"));
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorSection(), 1);
    Q_EMIT view.horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(Text(0, 1), QStringLiteral("30"));
    Q_EMIT view.horizontalHeader()->sectionClicked(3);  // not sortable
    EXPECT_EQ(Text(0, 1), QStringLiteral("30"));
}

TEST_F(GridCtrlTest, CheckBoxesToggleOnlyOnScreen)
{
    Setup(false);
    QAbstractItemModel* model = view.model();
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectItems);
    const QModelIndex editable = model->index(1, 3);
    const QModelIndex fixed = model->index(1, 4);
    // The flag and setData have to agree: the locked column neither offers the check box to the
    // user nor takes a value set from code.
    EXPECT_TRUE(model->flags(editable) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->flags(fixed) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model->setData(editable, Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(model->setData(fixed, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model->data(editable, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model->data(fixed, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Петров has ok = 0. The tick lives in the grid's model, so code that reads the row store does
    // not see what the user ticked.
    EXPECT_EQ(*static_cast<const uint8_t*>(data.GetCell(1, 3, nullptr)), 0);  // the row store keeps its value
}

TEST_F(GridCtrlTest, SelectionCallback)
{
    Setup(true);
    view.show();
    view.selectRow(1);  // no callback: nothing to tell
    std::vector<int> tops;
    view.selectionCallback = [&](int top, int, bool selected) {
        // The callback also reports rows that lose their selection, so those calls are left out.
        // The number of calls is not fixed by this test, just the last row reported.
        if (selected)
            tops.push_back(top);
    };
    view.selectRow(2);
    ASSERT_FALSE(tops.empty());
    EXPECT_EQ(tops.back(), 2);
}

using kv::test::ClickGridHeader;
using kv::test::ClickGridRow;

TEST_F(GridCtrlTest, TheSelectedRecordStaysSelectedWhenTheRowsMove)
{
    // A failed ASSERT in a helper leaves that helper and not the test; the wrapper ends the test
    // here, since nothing below makes sense without the shown grid.
    ASSERT_NO_FATAL_FAILURE(ShowNotingCalls(true));
    const auto selectedName = [&] {
        const int row = view.SelectedViewRow();
        return row < 0 ? QString() : Text(row, 0);
    };
    ClickGridRow(view, 0);  // Иванов, 30
    ASSERT_EQ(selectedName(), QStringLiteral("Иванов"));
    // The selection is compared as a record of the row store, not as a row number, because the
    // number changes with the order while the record stays the same.
    ASSERT_EQ(view.SelectedRecord(), data.ViewRow(0));
    calls.clear();

    // Sorted by age: Иванов moves to the last row and stays the selected one,
    // nothing to tell the window.
    ClickGridHeader(view, 1);
    ASSERT_EQ(Text(0, 0), QStringLiteral("Петров"));
    EXPECT_EQ(view.SelectedViewRow(), 2);
    EXPECT_EQ(selectedName(), QStringLiteral("Иванов"));
    EXPECT_TRUE(view.selectionModel()->isRowSelected(2, QModelIndex()));
    EXPECT_FALSE(view.selectionModel()->isRowSelected(0, QModelIndex()));
    EXPECT_EQ(view.currentIndex().row(), 2);
    EXPECT_TRUE(calls.empty());

    // A search that keeps it keeps it; one that hides it takes it off and
    // says so once.
    data.BuildSearchIndex();
    // "ов" is in all three names, so this search hides no row; "пет" further down is not in Иванов
    // and takes the selected row away.
    data.SearchAnyWord({0}, true, L"ов");
    data.Refresh();
    EXPECT_EQ(selectedName(), QStringLiteral("Иванов"));
    EXPECT_TRUE(calls.empty());
    data.SearchAnyWord({0}, true, L"пет");
    data.Refresh();
    EXPECT_EQ(view.SelectedViewRow(), -1);
    EXPECT_EQ(view.SelectedRecord(), nullptr);
    ASSERT_EQ(calls.size(), 1u);
    // A lost selection is reported as rows -1 to -1 with false.
    EXPECT_EQ(calls[0], std::make_tuple(-1, -1, false));
    data.ClearSearchAndFilters();
    EXPECT_EQ(view.SelectedViewRow(), -1);  // a record once gone does not come back selected

    // Reloaded: the rows are new; the selection goes and the window is told.
    ClickGridRow(view, 1);
    ASSERT_FALSE(selectedName().isEmpty());
    calls.clear();
    // The same rows are read again, but as new records, so the grid has nothing by which to carry
    // the old selection over.
    ASSERT_TRUE(data.LoadFromSql(std::string("select * from t order by id"), &db));
    EXPECT_EQ(view.SelectedViewRow(), -1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_tuple(-1, -1, false));
}

TEST_F(GridCtrlTest, AHeaderClickInACellGridSortsAndKeepsTheSelectedCell)
{
    ASSERT_NO_FATAL_FAILURE(ShowNotingCalls(false));  // cells, not whole rows
    ASSERT_EQ(view.selectionBehavior(), QAbstractItemView::SelectItems);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.visualRect(view.model()->index(0, 0)).center());
    ASSERT_EQ(Text(view.SelectedViewRow(), 0), QStringLiteral("Иванов"));
    ClickGridHeader(view, 1);  // by age: Иванов last
    EXPECT_EQ(view.SelectedViewRow(), 2);
    EXPECT_EQ(Text(view.SelectedViewRow(), 0), QStringLiteral("Иванов"));
    // In Qt a click on a header can select the whole column. One index left in the selection shows
    // that the click sorted and did nothing else.
    EXPECT_EQ(view.selectionModel()->selectedIndexes().size(), 1);  // not the age column
    EXPECT_TRUE(view.selectionModel()->isSelected(view.model()->index(2, 0)));
}

TEST_F(GridCtrlTest, SeveralSelectedRecordsStaySelected)
{
    ASSERT_NO_FATAL_FAILURE(ShowNotingCalls(true));
    ClickGridRow(view, 0);                        // Иванов
    ClickGridRow(view, 2, Qt::ControlModifier);  // and Сидоров
    ClickGridHeader(view, 1);                     // by age: Петров 9, Сидоров 20, Иванов 30
    QStringList names;
    for (const QModelIndex& index : view.selectionModel()->selectedRows())
        names << Text(index.row(), 0);
    // selectedRows() promises no order, so the names are sorted before they are compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Иванов"), QStringLiteral("Сидоров")}));
    EXPECT_EQ(Text(view.SelectedViewRow(), 0), QStringLiteral("Сидоров"));  // the current one
}

TEST_F(GridCtrlTest, ACtrlClickDeselectLeavesNoSelectedRow)
{
    ASSERT_NO_FATAL_FAILURE(ShowNotingCalls(true));
    ClickGridRow(view, 1);
    ASSERT_EQ(view.SelectedViewRow(), 1);
    calls.clear();
    ClickGridRow(view, 1, Qt::ControlModifier);
    // Qt leaves the row current after a Ctrl+click takes its selection off. Code that asked for
    // the current index alone would still act on this row.
    EXPECT_EQ(view.SelectedViewRow(), -1);  // the current row is no longer a selected one
    EXPECT_EQ(view.SelectedRecord(), nullptr);
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(std::get<2>(calls.back()));
    // Sorting afterwards selects nothing.
    ClickGridHeader(view, 1);
    EXPECT_EQ(view.SelectedViewRow(), -1);
}

TEST(ConcreteGridWindows, AnEmptyGridSaysNoData)
{
    CKVResourceDataWorker archive(CKVResourceDataWorker::DefaultPassword(), Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/"));
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    ASSERT_TRUE(kv::test::FillGridDemoData(db, archive, static_cast<int64_t>(std::time(nullptr))));
    CKVActsDetailsGrid lines;  // loaded by its window: empty at first
    lines.Create(&archive, &db);
    lines.resize(400, 200);
    lines.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lines));
    ASSERT_EQ(lines.model()->rowCount(), 0);
    EXPECT_EQ(lines.EmptyText(), QStringLiteral("Нет данных"));
    // The text is painted, not stored in a cell, so the test compares two pictures of the
    // viewport: with the text and with an empty one.
    const QImage said = lines.viewport()->grab().toImage();
    lines.SetEmptyText(QString());
    const QImage silent = lines.viewport()->grab().toImage();
    EXPECT_NE(said, silent);  // the text is drawn
    // With rows there is nothing to say.
    lines.SetEmptyText(QStringLiteral("Нет данных"));
    CKVActsMainGrid acts;
    acts.Create(&archive, &db);
    acts.resize(400, 200);
    acts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&acts));
    ASSERT_GT(acts.model()->rowCount(), 0);
    const QImage rows = acts.viewport()->grab().toImage();
    // With rows in the grid the empty text must not change a single pixel.
    acts.SetEmptyText(QString());
    EXPECT_EQ(acts.viewport()->grab().toImage(), rows);
}

TEST(ConcreteGridWindows, FlamesCountTheDaysOnTheClockOfTheStoredDates)
{
    // The end date is stored as the digits of the portal's clock; in Moscow
    // an action that ended an hour ago on that clock has no flame (read
    // against the UTC instant it would still have three hours to go).
    kv::test::TimeZoneScope moscow("Europe/Moscow");
    CKVResourceDataWorker archive(CKVResourceDataWorker::DefaultPassword(), Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/"));
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    const int64_t clock = LocalClockTime(static_cast<int64_t>(std::time(nullptr)));
    // The demo's first action ends ten days and an hour after the time given.
    ASSERT_TRUE(kv::test::FillGridDemoData(db, archive, clock - 3600 - (10 * 86400 + 3600)));
    CKVBonusCompanyViewDetailsGrid bonuses;
    bonuses.Create(&archive, &db);
    std::string script;
    // Select holds the name of a script in the archive, not the SQL itself. The script's text is
    // converted to UTF-8, which SQLite expects, before it is prepared.
    ASSERT_TRUE(archive.GetText(script, WideToAnsi(bonuses.Info().Select)));
    SQLite::Statement statement(db, AnsiToUtf8(script));
    statement.bind(":IdCompany", int32_t{7});
    ASSERT_TRUE(bonuses.Rows().LoadFromStatement(statement));
    const int img = bonuses.Rows().GetColumnIndex(L"Img");
    EXPECT_TRUE(bonuses.model()->data(bonuses.model()->index(0, img), Qt::DecorationRole).isNull());
}

TEST(ConcreteGridWindows, EveryGridShowsTheDemoRows)
{
    CKVResourceDataWorker archive(CKVResourceDataWorker::DefaultPassword(), Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/"));
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(kv::test::FillGridDemoData(db, archive, now));

    CKVActsMainGrid acts;
    acts.Create(&archive, &db);
    EXPECT_EQ(acts.objectName(), QStringLiteral("CKVActsMainGrid"));
    ASSERT_EQ(acts.model()->rowCount(), 5);
    // The columns are looked up by name, so a change of their order in the grid's definition does
    // not break these checks.
    const int state = acts.Rows().GetColumnIndex(L"STATESTR");
    EXPECT_EQ(acts.model()->data(acts.model()->index(4, state)).toString(),
              QStringLiteral("Подписан АО «Брантекс Технологии»"));

    CKVBonusCompanyViewDetailsGrid bonuses;
    bonuses.Create(&archive, &db);
    std::string script;
    ASSERT_TRUE(archive.GetText(script, WideToAnsi(bonuses.Info().Select)));
    SQLite::Statement statement(db, AnsiToUtf8(script));
    statement.bind(":IdCompany", int32_t{7});
    // This grid's query needs a company, so its rows are loaded here with :IdCompany bound, while
    // the acts grid has its rows after Create.
    ASSERT_TRUE(bonuses.Rows().LoadFromStatement(statement));
    ASSERT_EQ(bonuses.model()->rowCount(), 3);
    const int img = bonuses.Rows().GetColumnIndex(L"Img");
    // The first action ends in ten days and an hour: three flames, and five of ten collected: orange.
    EXPECT_FALSE(bonuses.model()->data(bonuses.model()->index(0, img), Qt::DecorationRole).isNull());
    EXPECT_EQ(bonuses.model()->data(bonuses.model()->index(0, 1), Qt::BackgroundRole).value<QColor>(), QColor(254, 165, 1));
    // The third action is the contrast: no flames and no background colour of its own.
    EXPECT_TRUE(bonuses.model()->data(bonuses.model()->index(2, img), Qt::DecorationRole).isNull());
    EXPECT_FALSE(bonuses.model()->data(bonuses.model()->index(2, 1), Qt::BackgroundRole).isValid());
}
