// The found-files list: its columns, its cell texts, and its sorting by clicks on the header
// with the three comparison kinds and the direction remembered across scans; the columns share
// the list's width, the sorted header keeps room for its arrow, and a cut cell shows its whole
// text as a tip.

#include "gui/scan/custom_list.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "core/catalogue/app_data.h"
#include "tests/support/folder_text.h"
#include "tests/support/local_time.h"

using namespace vellora;

namespace {

struct Row {
    const char* name;
    const char* type;
    const char* location;
    std::uint64_t size;
    const char* modified;
    int chance;
};

void Load(AppData& data, std::initializer_list<Row> rows) {
    data.ClearCatalogue();
    for (const Row& r : rows) {
        FoundRow row;
        row.name = r.name;
        row.type = r.type;
        row.folder = test::FolderOfText(data, r.location);
        row.size = r.size;
        row.modified = test::LocalTime(r.modified);
        row.chance = r.chance;
        data.AppendFatRow(row);
    }
    data.m_foundCount = data.RowCount();
}

// The "Number" cells from top to bottom: which catalogue rows the list shows in which order.
QStringList Numbers(const CCustomList& list) {
    QStringList numbers;
    for (int r = 0; r < list.RowCount(); ++r) {
        numbers << list.Model()->data(list.Model()->index(r, 0)).toString();
    }
    return numbers;
}

// Clicks a column header with a mouse button, as a person does.
void ClickHeader(CCustomList& list, int column, Qt::MouseButton button = Qt::LeftButton) {
    QHeaderView* header = list.horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), button, {}, QPoint(x, header->height() / 2));
}

// The tip shown for a help request at `pos` of `target`, empty when none is shown.
QString TipAt(QWidget* target, QPoint pos) {
    QToolTip::hideText();
    (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); });  // a tip fades out
    QHelpEvent help(QEvent::ToolTip, pos, target->mapToGlobal(pos));
    QCoreApplication::sendEvent(target, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The right edge of the last column, in the list's viewport.
int ColumnsEnd(const CCustomList& list) {
    const QHeaderView* header = list.horizontalHeader();
    const int last = FoundFilesModel::kColumnCount - 1;
    return header->sectionViewportPosition(last) + header->sectionSize(last);
}

}  // namespace

class CustomListTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void columnsHaveTheirHeadersWidthsAndTips();
    void headerTipsFollowTheColumns();
    void columnsShareTheListsWidth_data();
    void columnsShareTheListsWidth();
    void aDraggedColumnTakesItsWidthFromTheLast();
    void cutCellsShowTheirWholeTextAsATip();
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
    CCustomList::s_sortColumn = -1;
    CCustomList::s_sortAscending = true;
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
    list.FillRows();
    for (int c = 0; c < 7; ++c) {
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), QString(expected[c].header));
        QCOMPARE(model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QString(expected[c].tip));
        QCOMPARE(list.horizontalHeader()->sectionSize(c), expected[c].width);
        const auto cellAlignment =
            Qt::Alignment(model->data(model->index(0, c), Qt::TextAlignmentRole).toInt());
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
    auto tipOver = [&](int column) {
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        return TipAt(header->viewport(), QPoint(x, header->height() / 2));
    };
    QCOMPARE(tipOver(2), QString("File Type"));
    const int typeAt = header->sectionViewportPosition(2) + header->sectionSize(2) / 2;
    header->resizeSection(0, header->sectionSize(0) + 150);  // the first column widened
    QCOMPARE(TipAt(header->viewport(), QPoint(typeAt, header->height() / 2)), QString("File Name"));
    QCOMPARE(tipOver(2), QString("File Type"));
    QCOMPARE(tipOver(6), QString("Chance of Recovery"));
    QToolTip::hideText();
}

// Every column stays in view however narrow the list is, no header is cut while there is room
// for it, the sorted one keeps room for its arrow, and the last column ends at the list's right
// edge; the long texts take the room of a wide list.
void CustomListTest::columnsShareTheListsWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("roomForEveryHeader");
    // The list on the scan page at the window's first size, and at the page's smallest.
    QTest::newRow("first window size") << 510 << false;
    QTest::newRow("smallest page") << 500 << false;
    QTest::newRow("designed width") << 762 << true;
    QTest::newRow("maximised") << 1500 << true;
}

void CustomListTest::columnsShareTheListsWidth() {
    QFETCH(int, width);
    QFETCH(bool, roomForEveryHeader);
    CCustomList list(m_data);
    list.resize(width, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.FillRows();
    QHeaderView* header = list.horizontalHeader();
    // What each header needs to show its text whole, without an arrow.
    std::vector<int> needs;
    for (int c = 0; c < FoundFilesModel::kColumnCount; ++c) {
        needs.push_back(header->sectionSizeHint(c));
    }
    ClickHeader(list, FoundFilesModel::kChance);
    QTRY_COMPARE(ColumnsEnd(list), list.viewport()->width());
    QCOMPARE(list.horizontalScrollBar()->maximum(), 0);
    QCOMPARE(header->sectionViewportPosition(0), 0);
    // The sorted header shows its whole text beside its arrow; every other header has room
    // for an arrow too.
    QVERIFY2(header->sectionSize(FoundFilesModel::kChance) >=
                 header->sectionSizeHint(FoundFilesModel::kChance),
             qPrintable(QString::number(header->sectionSize(FoundFilesModel::kChance))));
    for (int c = 0; c < FoundFilesModel::kColumnCount; ++c) {
        QVERIFY2(header->sectionSize(c) >= header->minimumSectionSize(),
                 qPrintable(QString::number(c)));
        if (roomForEveryHeader) {
            QVERIFY2(header->sectionSize(c) >= needs[c], qPrintable(QString::number(c)));
        }
    }
    QVERIFY(header->minimumSectionSize() > header->height());
    // A date is never cut: the names and folders give their room up first.
    const int date = list.fontMetrics().horizontalAdvance(QStringLiteral("12/31/2008 23:59:58"));
    QVERIFY2(header->sectionSize(FoundFilesModel::kModified) > date,
             qPrintable(QStringLiteral("%1 for %2")
                            .arg(header->sectionSize(FoundFilesModel::kModified))
                            .arg(date)));
    if (width > 1000) {
        // Wider than designed, the long texts take the room: names and locations share what
        // the columns of short texts leave.
        const int name = header->sectionSize(FoundFilesModel::kFileName);
        const int location = header->sectionSize(FoundFilesModel::kLocation);
        QVERIFY2(std::abs(name - location) <= 1,
                 qPrintable(QStringLiteral("%1 %2").arg(name).arg(location)));
        QVERIFY2(location >= 150 + (list.viewport()->width() - 760) / 2 - 40,
                 qPrintable(QString::number(location)));
        QCOMPARE(header->sectionSize(FoundFilesModel::kModified), 150);
    }
    // Narrowed and widened again, the columns follow.
    list.resize(width + 200, 300);
    QTRY_COMPARE(ColumnsEnd(list), list.viewport()->width());
    list.resize(width, 300);
    QTRY_COMPARE(ColumnsEnd(list), list.viewport()->width());
}

// A column dragged wider takes the room from the last one, and keeps it when the list is
// resized.
void CustomListTest::aDraggedColumnTakesItsWidthFromTheLast() {
    CCustomList list(m_data);
    list.resize(1000, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QHeaderView* header = list.horizontalHeader();
    QTRY_COMPARE(ColumnsEnd(list), list.viewport()->width());
    const int location = header->sectionSize(FoundFilesModel::kLocation);
    const int last = header->sectionSize(FoundFilesModel::kChance);
    // Drag the right edge of "File Location" 60 pixels to the right with the mouse.
    const int edge = header->sectionViewportPosition(FoundFilesModel::kLocation) + location - 1;
    const int y = header->height() / 2;
    QTest::mouseMove(header->viewport(), QPoint(edge, y));
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(edge + 60, y),
                     header->viewport()->mapToGlobal(QPointF(edge + 60, y)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(header->viewport(), &move);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 60, y));
    QCOMPARE(header->sectionSize(FoundFilesModel::kLocation), location + 60);
    QCOMPARE(header->sectionSize(FoundFilesModel::kChance), last - 60);
    QCOMPARE(ColumnsEnd(list), list.viewport()->width());
    QVERIFY(CCustomList::s_sortColumn == -1);  // a drag is no click

    // Wider: the short texts keep their widths, the names and locations share the room, and
    // the dragged one keeps what the user gave it.
    const int type = header->sectionSize(FoundFilesModel::kType);
    list.resize(list.width() + 400, 300);
    QTRY_COMPARE(ColumnsEnd(list), list.viewport()->width());
    QCOMPARE(header->sectionSize(FoundFilesModel::kType), type);
    QVERIFY(header->sectionSize(FoundFilesModel::kLocation) > location + 60 + 150);
    QVERIFY(header->sectionSize(FoundFilesModel::kLocation) -
                header->sectionSize(FoundFilesModel::kFileName) >=
            60);
    // And narrow again, every column is back in view.
    list.resize(510, 300);
    QTRY_COMPARE(ColumnsEnd(list), list.viewport()->width());
    QCOMPARE(list.horizontalScrollBar()->maximum(), 0);
}

// A cell too narrow for its text shows the whole text as its tip; a cell that shows all of its
// text has none.
void CustomListTest::cutCellsShowTheirWholeTextAsATip() {
    const std::string longLocation = "/home/me/images/fs.img/Pictures/Holiday in Crete/";
    const std::string longName = "A very long name of a letter to the insurance company.doc";
    Load(m_data,
         {
             {longName.c_str(), "doc", longLocation.c_str(), 2200, "03/05/2009 14:07:08", 99},
             {"a.txt", "txt", "/", 1, "01/01/2010 00:00:00", 1},
         });
    CCustomList list(m_data);
    list.resize(510, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.FillRows();
    QTRY_COMPARE(ColumnsEnd(list), list.viewport()->width());
    auto tipOver = [&](int row, int column) {
        return TipAt(list.viewport(), list.visualRect(list.model()->index(row, column)).center());
    };
    QCOMPARE(tipOver(0, FoundFilesModel::kLocation), QString::fromStdString(longLocation));
    QCOMPARE(tipOver(0, FoundFilesModel::kFileName), QString::fromStdString(longName));
    QCOMPARE(tipOver(1, FoundFilesModel::kFileName), QString());
    QCOMPARE(tipOver(1, FoundFilesModel::kType), QString());
    QCOMPARE(tipOver(0, FoundFilesModel::kChance), QString());
    // Wide enough, the location is shown whole and has no tip.
    list.resize(2400, 300);
    QTRY_COMPARE(ColumnsEnd(list), list.viewport()->width());
    QCOMPARE(tipOver(0, FoundFilesModel::kLocation), QString());

    QToolTip::hideText();
}

void CustomListTest::cellsShowTheCatalogue() {
    CCustomList list(m_data);
    QCOMPARE(list.RowCount(), 0);
    list.FillRows();
    QCOMPARE(list.RowCount(), 5);
    QAbstractItemModel* model = list.model();
    const QStringList second{"2",          "video.avi",           "avi", "/img/Movies/",
                             "3000000000", "12/31/2008 23:59:58", "7%"};
    for (int c = 0; c < 7; ++c) {
        QCOMPARE(model->data(model->index(1, c)).toString(), second[c]);
    }
    QCOMPARE(model->data(model->index(2, 4)).toString(), QString("5000000000"));
    QCOMPARE(model->data(model->index(2, 5)).toString(), QString());
    list.DeleteAllItems();
    QCOMPARE(list.RowCount(), 0);
    QCOMPARE(m_data.RowCount(), std::size_t{5});  // the catalogue stays

    // A new scan empties the name column before the list is refilled: nothing is read past it.
    list.FillRows();
    m_data.m_names.clear();
    QCOMPARE(model->data(model->index(4, 1)).toString(), QString());
    list.SortByColumn(1, Qt::LeftButton);
    list.FillRows();
    QCOMPARE(list.RowCount(), 0);
}

void CustomListTest::sortsByClicks_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    // Sizes above 4 GB compare by their full value.
    QTest::newRow("size ascending")
        << QList<int>{4} << QStringList{"5", "1", "4", "2", "3"} << 4 << true;
    QTest::newRow("size twice: descending")
        << QList<int>{4, 4} << QStringList{"3", "2", "4", "1", "5"} << 4 << false;
    QTest::newRow("size, then number: ascending")
        << QList<int>{4, 0} << QStringList{"1", "2", "3", "4", "5"} << 0 << true;
    // The number in front of "%": 1, 7, 9, 87, 99.
    QTest::newRow("chance") << QList<int>{6} << QStringList{"5", "2", "4", "3", "1"} << 6 << true;
    QTest::newRow("name") << QList<int>{1} << QStringList{"5", "1", "3", "4", "2"} << 1 << true;
    QTest::newRow("type descending")
        << QList<int>{2, 2} << QStringList{"1", "3", "4", "5", "2"} << 2 << false;
    QTest::newRow("location") << QList<int>{3} << QStringList{"1", "3", "5", "4", "2"} << 3 << true;
    // Dates by time, across years; row 3 has no date and keeps its place.
    QTest::newRow("date ascending")
        << QList<int>{5} << QStringList{"2", "4", "3", "1", "5"} << 5 << true;
    QTest::newRow("date descending")
        << QList<int>{5, 5} << QStringList{"5", "1", "3", "4", "2"} << 5 << false;
}

void CustomListTest::sortsByClicks() {
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, numbers);
    QFETCH(int, column);
    QFETCH(bool, ascending);
    CCustomList list(m_data);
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
    list.SortByColumn(5, Qt::LeftButton);
    QCOMPARE(Numbers(list), QStringList({"1", "6", "3", "4", "5", "2"}));
    list.SortByColumn(5, Qt::LeftButton);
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
    QCOMPARE(CCustomList::s_sortColumn, -1);
    QCOMPARE(Numbers(list), QStringList({"1", "2", "3", "4", "5"}));
    // A left click after it still sorts ascending.
    ClickHeader(list, 4);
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
    list.FillRows();
    QCOMPARE(Numbers(list), QStringList({"1", "2", "3", "4", "5"}));
    // ... and the next click on "Size" turns the remembered direction round.
    ClickHeader(list, 4);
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
        const QRect cell = list.visualRect(list.model()->index(row, 1));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, cell.center());
    };
    clickRow(1, {});
    clickRow(4, Qt::ControlModifier);
    QCOMPARE(list.SelectedCatalogueRows(), (std::vector<std::size_t>{1, 4}));
    ClickHeader(list, 4);  // sizes: a.bin first, video.avi fourth
    QCOMPARE(list.SelectedRows(), (std::vector<int>{0, 3}));
    QCOMPARE(list.SelectedCatalogueRows(), (std::vector<std::size_t>{4, 1}));
    QCOMPARE(list.CellText(0, 1), QString("a.bin"));
    QCOMPARE(list.CellText(3, 1), QString("video.avi"));
}

QTEST_MAIN(CustomListTest)
#include "custom_list_test.moc"
