// The found-files list: its columns, its cell texts, and its sorting by clicks on the header
// with the three comparison kinds and the direction remembered across scans.

#include "gui/scan/custom_list.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>
#include <QToolTip>

#include "core/catalogue/app_data.h"

using namespace vellora;

namespace {

// One catalogue entry in short form. The size has 64 bits because some test files are larger than
// 4 GB.
struct Row {
    const char* name;
    const char* type;
    const char* location;
    std::uint64_t size;
    const char* modified;
    int chance;
};

// Replaces the catalogue instead of adding to it, so a test may load its own rows over those from
// init. The found count is set at the end to match the number of rows.
void Load(AppData& data, std::initializer_list<Row> rows) {
    data.ClearCatalogue();
    for (const Row& r : rows) {
        FoundRow row;
        row.name = r.name;
        row.type = r.type;
        row.location = r.location;
        row.size = r.size;
        row.modified = r.modified;
        row.chance = r.chance;
        data.AppendFatRow(row);
    }
    data.m_foundCount = data.RowCount();
}

// The "Number" cells from top to bottom: which catalogue rows the list shows in which order.
QStringList Numbers(const CCustomList& list) {
    // The number counts from 1 in catalogue order and moves with its row, so "5" at the top means
    // that the fifth loaded entry is shown first.
    QStringList numbers;
    for (int r = 0; r < list.RowCount(); ++r) {
        numbers << list.Model()->data(list.Model()->index(r, 0)).toString();
    }
    return numbers;
}

// Clicks a column header with a mouse button, as a person does.
void ClickHeader(CCustomList& list, int column, Qt::MouseButton button = Qt::LeftButton) {
    QHeaderView* header = list.horizontalHeader();
    // The middle of the section is used because a press near its edge would start resizing the
    // column instead of sorting.
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    // The event goes to the viewport, which is the widget that receives a header's mouse input.
    QTest::mouseClick(header->viewport(), button, {}, QPoint(x, header->height() / 2));
}

}  // namespace

// The catalogue is a member reloaded before each test and each data row; the lists are local to
// the tests.
class CustomListTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void columnsHaveTheirHeadersWidthsAndTips();
    void headerTipsFollowTheColumns();
    void cellsShowTheCatalogue();
    void sortsByClicks_data();
    void sortsByClicks();
    void unreadableDatesKeepTheirPlaces();
    void namesDifferingInCaseStandTogether();
    void rightClickDoesNotSort();
    void directionIsRememberedAcrossScans();
    void selectedRowsNameTheirCatalogueEntriesAfterASort();

  private:
    AppData m_data;
};

void CustomListTest::init() {
    // Sort column and direction are static and outlive every list. Without this reset a click
    // could turn round the direction left by an earlier test; -1 stands for no column sorted yet.
    CCustomList::s_sortColumn = -1;
    CCustomList::s_sortAscending = true;
    // The values are picked so that wrong comparisons show. 3000000000 does not fit a signed
    // 32-bit number, and 5000000000 cut to 32 bits would be 705032704 and sort before it. The
    // third row has no date, and the chances 7, 9 and 87 stand in another order as text than as
    // numbers.
    Load(m_data, {
                     {"Holiday Plan.txt", "txt", "/img/", 2200, "03/05/2009 14:07:08", 99},
                     {"video.avi", "avi", "/img/Movies/", 3000000000ULL, "12/31/2008 23:59:58", 7},
                     {"huge.iso", "iso", "/img/", 5000000000ULL, "", 87},
                     {"notes.doc", "doc", "/img/Docs/", 2000000, "03/05/2009 09:00:00", 100 - 91},
                     {"a.bin", "bin", "/img/", 0, "01/01/2010 00:00:00", 1},
                 });
}

void CustomListTest::columnsHaveTheirHeadersWidthsAndTips() {
    CCustomList list(m_data);
    const struct {
        const char* header;
        const char* tip;
        int width;
        Qt::Alignment alignment;
    } expected[] = {
        {"Number", "Number", 50, Qt::AlignHCenter},
        {"File Name", "File Name", 150, Qt::AlignLeft},
        {"Type", "File Type", 50, Qt::AlignLeft},
        {"File Location", "Original Location", 150, Qt::AlignLeft},
        {"Size", "File Size", 80, Qt::AlignLeft},
        {"Modified", "Date Modified", 150, Qt::AlignLeft},
        {"Chance of Recovery", "Chance of Recovery", 130, Qt::AlignLeft},
    };
    QAbstractItemModel* model = list.model();
    QCOMPARE(model->columnCount(), 7);
    // Filled before the loop because the alignment is read from cells of row 0, which do not exist
    // in an empty list.
    list.FillRows();
    for (int c = 0; c < 7; ++c) {
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), QString(expected[c].header));
        QCOMPARE(model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QString(expected[c].tip));
        QCOMPARE(list.horizontalHeader()->sectionSize(c), expected[c].width);
        const auto cellAlignment =
            Qt::Alignment(model->data(model->index(0, c), Qt::TextAlignmentRole).toInt());
        // The mask drops the vertical part of the alignment, which the table does not state.
        QCOMPARE(cellAlignment & Qt::AlignHorizontal_Mask, expected[c].alignment);
    }
    QCOMPARE(list.selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list.selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(list.showGrid());
}

void CustomListTest::headerTipsFollowTheColumns() {
    CCustomList list(m_data);
    list.resize(900, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QHeaderView* header = list.horizontalHeader();
    // Sends the tooltip event straight to the header's viewport, so the test needs no real pointer
    // and no waiting time. The old tip is hidden first so that it is not mistaken for the new one.
    auto tipAt = [&](int x) {
        QToolTip::hideText();
        const QPoint pos(x, header->height() / 2);
        QHelpEvent help(QEvent::ToolTip, pos, header->viewport()->mapToGlobal(pos));
        QCoreApplication::sendEvent(header->viewport(), &help);
        return QToolTip::text();
    };
    // 225 lies in the third column, which runs from 200 to 250 at the starting widths.
    QCOMPARE(tipAt(50 + 150 + 25), QString("File Type"));
    header->resizeSection(0, 200);  // the first column widened
    // With the first column at 200 the same 225 falls into the second, from 200 to 350, and the
    // third has moved to 350, where 375 finds it. Tips tied to fixed positions would fail here.
    QCOMPARE(tipAt(50 + 150 + 25), QString("File Name"));
    QCOMPARE(tipAt(200 + 150 + 25), QString("File Type"));
    QToolTip::hideText();
}

void CustomListTest::cellsShowTheCatalogue() {
    CCustomList list(m_data);
    // A new list is empty although the catalogue is loaded; rows appear with FillRows.
    QCOMPARE(list.RowCount(), 0);
    list.FillRows();
    QCOMPARE(list.RowCount(), 5);
    QAbstractItemModel* model = list.model();
    const QStringList second{"2",          "video.avi",           "avi", "/img/Movies/",
                             "3000000000", "12/31/2008 23:59:58", "7%"};
    for (int c = 0; c < 7; ++c) {
        QCOMPARE(model->data(model->index(1, c)).toString(), second[c]);
    }
    // The size is shown in full digits, with no unit and no separators.
    QCOMPARE(model->data(model->index(2, 4)).toString(), QString("5000000000"));
    QCOMPARE(model->data(model->index(2, 5)).toString(), QString());
    // Empties the list alone.
    list.DeleteAllItems();
    QCOMPARE(list.RowCount(), 0);
    QCOMPARE(m_data.RowCount(), std::size_t{5});  // the catalogue stays

    // A new scan empties the name column before the list is refilled: nothing is read past it.
    list.FillRows();
    // The list still believes in five rows while the name column has none, which is the state
    // between the start of a scan and the next refill.
    m_data.m_names.clear();
    QCOMPARE(model->data(model->index(4, 1)).toString(), QString());
    // Sorting by the emptied column must get by without the missing names as well.
    list.SortByColumn(1, Qt::LeftButton);
    list.FillRows();
    // Only the names were cleared, yet the refill gives no rows.
    QCOMPARE(list.RowCount(), 0);
}

void CustomListTest::sortsByClicks_data() {
    // The columns clicked one after another, then the expected "Number" cells from top to bottom
    // and the sort column and direction left behind.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    // Sizes above 4 GB compare by their full value.
    QTest::newRow("size ascending")
        << QList<int>{4} << QStringList{"5", "1", "4", "2", "3"} << 4 << true;
    // A second click on the same column turns the direction round.
    QTest::newRow("size twice: descending")
        << QList<int>{4, 4} << QStringList{"3", "2", "4", "1", "5"} << 4 << false;
    QTest::newRow("size, then number: ascending")
        << QList<int>{4, 0} << QStringList{"1", "2", "3", "4", "5"} << 0 << true;
    // The number in front of "%": 1, 7, 9, 87, 99.
    QTest::newRow("chance") << QList<int>{6} << QStringList{"5", "2", "4", "3", "1"} << 6 << true;
    // Case is ignored: by character code "Holiday Plan.txt" would come before "a.bin", as capitals
    // precede small letters.
    QTest::newRow("name") << QList<int>{1} << QStringList{"5", "1", "3", "4", "2"} << 1 << true;
    QTest::newRow("type descending")
        << QList<int>{2, 2} << QStringList{"1", "3", "4", "5", "2"} << 2 << false;
    // Rows 1, 3 and 5 share the location "/img/" and stay in catalogue order among themselves.
    QTest::newRow("location") << QList<int>{3} << QStringList{"1", "3", "5", "4", "2"} << 3 << true;
    // Dates by time, across years; row 3 has no date and keeps its place.
    QTest::newRow("date ascending")
        << QList<int>{5} << QStringList{"2", "4", "3", "1", "5"} << 5 << true;
    // Row 3 again stays in the third place while the four dated rows change around it.
    QTest::newRow("date descending")
        << QList<int>{5, 5} << QStringList{"5", "1", "3", "4", "2"} << 5 << false;
}

void CustomListTest::sortsByClicks() {
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, numbers);
    QFETCH(int, column);
    QFETCH(bool, ascending);
    CCustomList list(m_data);
    // The seven columns take 760 pixels together, so at 900 each header can be clicked without
    // scrolling.
    list.resize(900, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.FillRows();
    for (int c : clicks) {
        ClickHeader(list, c);
    }
    QCOMPARE(Numbers(list), numbers);
    QCOMPARE(CCustomList::s_sortColumn, column);
    QCOMPARE(CCustomList::s_sortAscending, ascending);
}

void CustomListTest::unreadableDatesKeepTheirPlaces() {
    Load(m_data, {
                     {"a", "", "/", 1, "garbage", 1},
                     {"b", "", "/", 1, "05/06/2011 10:00:00", 1},
                     {"c", "", "/", 1, "", 1},
                     {"d", "", "/", 1, "05/06/2011 09:59:58", 1},
                     {"e", "", "/", 1, "13/40/2011 10:00:00", 1},
                     {"f", "", "/", 1, "01/02/2003 04:05:06", 1},
                 });
    CCustomList list(m_data);
    list.FillRows();
    // Rows 1, 3 and 5 have no usable date: there is no month 13 and no day 40. They stay put, and
    // the dated rows share out places 2, 4 and 6. In ascending order that is row 6 from 2003, row
    // 4 at 09:59:58 and row 2 at 10:00:00, giving 1, 6, 3, 4, 5, 2.
    list.SortByColumn(5, Qt::LeftButton);
    QCOMPARE(Numbers(list), QStringList({"1", "6", "3", "4", "5", "2"}));
    list.SortByColumn(5, Qt::LeftButton);
    // Turned round, places 2, 4 and 6 get rows 2, 4 and 6, which happens to be catalogue order
    // again.
    QCOMPARE(Numbers(list), QStringList({"1", "2", "3", "4", "5", "6"}));
}

void CustomListTest::namesDifferingInCaseStandTogether() {
    Load(m_data, {
                     {"README.TXT", "", "/", 1, "", 1},
                     {"Zeta", "", "/", 1, "", 1},
                     {"readme.txt", "", "/", 1, "", 1},
                     {"Readme.Txt", "", "/", 1, "", 1},
                     {"alpha", "", "/", 1, "", 1},
                 });
    CCustomList list(m_data);
    list.FillRows();
    list.SortByColumn(1, Qt::LeftButton);
    const QStringList numbers = Numbers(list);
    QCOMPARE(numbers.front(), QString("5"));
    QCOMPARE(numbers.back(), QString("2"));
    // The three spellings count as equal, so their order among themselves is left open: they are
    // sorted before the comparison and only have to stand between "alpha" and "Zeta".
    QStringList middle = numbers.mid(1, 3);
    middle.sort();
    QCOMPARE(middle, QStringList({"1", "3", "4"}));
}

void CustomListTest::rightClickDoesNotSort() {
    CCustomList list(m_data);
    list.resize(900, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.FillRows();
    ClickHeader(list, 4, Qt::RightButton);
    // Neither the remembered column nor the rows may change.
    QCOMPARE(CCustomList::s_sortColumn, -1);
    QCOMPARE(Numbers(list), QStringList({"1", "2", "3", "4", "5"}));
    // A left click after it still sorts ascending.
    ClickHeader(list, 4);
    // On a column that is already sorted, a right click taken for a left one would turn the order
    // to descending.
    ClickHeader(list, 4, Qt::RightButton);
    QCOMPARE(Numbers(list), QStringList({"5", "1", "4", "2", "3"}));
    QVERIFY(CCustomList::s_sortAscending);
}

void CustomListTest::directionIsRememberedAcrossScans() {
    CCustomList list(m_data);
    list.resize(900, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.FillRows();
    ClickHeader(list, 4);
    QVERIFY(CCustomList::s_sortAscending);
    // A new scan: the rows come in catalogue order again ...
    list.DeleteAllItems();
    // Refilling does not sort again by the remembered column, but column and direction themselves
    // are kept.
    list.FillRows();
    QCOMPARE(Numbers(list), QStringList({"1", "2", "3", "4", "5"}));
    // ... and the next click on "Size" turns the remembered direction round.
    ClickHeader(list, 4);
    // So the first click after the refill counts as the second on "Size" and goes straight to
    // descending.
    QVERIFY(!CCustomList::s_sortAscending);
    QCOMPARE(Numbers(list), QStringList({"3", "2", "4", "1", "5"}));
}

void CustomListTest::selectedRowsNameTheirCatalogueEntriesAfterASort() {
    CCustomList list(m_data);
    list.resize(900, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.FillRows();
    // Select "video.avi" (catalogue row 1) and "a.bin" (catalogue row 4) with the mouse.
    auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        // The cell's place is asked for at each click, because it depends on the present layout.
        const QRect cell = list.visualRect(list.model()->index(row, 1));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, cell.center());
    };
    clickRow(1, {});
    clickRow(4, Qt::ControlModifier);
    // Before any sort the list rows and the catalogue rows, both counted from 0 here, are the
    // same.
    QCOMPARE(list.SelectedCatalogueRows(), (std::vector<std::size_t>{1, 4}));
    ClickHeader(list, 4);  // sizes: a.bin first, video.avi fourth
    // The selection moves with its entries and does not stay at rows 1 and 4.
    QCOMPARE(list.SelectedRows(), (std::vector<int>{0, 3}));
    // Given in list order, so catalogue row 4 comes first. Code that acts on the selection has to
    // use these numbers, since after a sort a list row no longer names the catalogue entry.
    QCOMPARE(list.SelectedCatalogueRows(), (std::vector<std::size_t>{4, 1}));
    QCOMPARE(list.CellText(0, 1), QString("a.bin"));
    QCOMPARE(list.CellText(3, 1), QString("video.avi"));
}

QTEST_MAIN(CustomListTest)
#include "custom_list_test.moc"
