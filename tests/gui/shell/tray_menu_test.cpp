// The tray menu as a person sees it: its items in order, their measures, the header, band and
// link colours on screen, what hovering highlights, the command a click sends, the two links,
// and the plain form the desktop draws.

#include "gui/shell/tray_menu.h"

#include <QSignalSpy>
#include <QtTest>
#include <set>

namespace vellora {

class TrayMenuTest : public QObject {
    Q_OBJECT
  private slots:
    void ownerDrawnItemsInOrderWithTheirMeasures();
    void headerBandLinksAndHighlightsOnScreen();
    void clickSendsTheItemsCommandAndTheHeaderNone();
    void linksAreTwoDifferentProducts();
    void desktopDrawnMenuIsPlain();

  private:
    // Colours compared as their 8-bit RGB values.
    static QColor Pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }
};

namespace {

struct Expected {
    int command;  // 0: separator
    const char* text;
    int picture;
};
// Header first, then the items.
const Expected kOwnerDrawn[] = {
    {kTrayFirstLink, "", 0},
    {kTrayFirstLink, "<link>", 0},
    {0, "", 0},
    {kTrayOpenMainWindow, "Open Main Window", 90},
    {0, "", 0},
    {kTrayLockUnlock, "Lock/Unlock", 92},
    {0, "", 0},
    {kTrayAbout, "About", 87},
    {kTrayHelp, "Help", 89},
    {kTrayCheckUpdates, "Check the latest version", 94},
    {0, "", 0},
    {kTrayExit, "Exit", 88},
    {0, "", 0},
    {kTraySecondLink, "<link>", 0},
};

QColor Rgb(const QColor& colour) {
    return QColor(colour.rgb());
}

bool Near(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage Shot(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

void TrayMenuTest::ownerDrawnItemsInOrderWithTheirMeasures() {
    CTrayMenu menu;
    menu.SetLinks({1, 3});
    menu.PrepareTrayMenu(TrayMenuDrawing::Program);
    menu.OpenTrayMenu(QPoint(300, 400));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));

    const auto actions = menu.actions();
    const auto& items = menu.Items();
    QCOMPARE(actions.size(), 14);
    QCOMPARE(static_cast<int>(items.size()), 14);
    const auto& links = TrayLinkList();
    int top = actions[0]->isVisible() ? menu.actionGeometry(actions[0]).top() : -1;
    QCOMPARE(top, 1);
    for (int i = 0; i < 14; ++i) {
        const Expected& expected = kOwnerDrawn[i];
        const QRect rect = menu.actionGeometry(actions[i]);
        QCOMPARE(items[i].isHeader, i == 0);
        QCOMPARE(items[i].isSeparator, expected.command == 0);
        QCOMPARE(actions[i]->isSeparator(), expected.command == 0);
        QCOMPARE(items[i].isLink, i == 1 || i == 13);
        QCOMPARE(items[i].hasIcon, expected.picture != 0);
        QCOMPARE(items[i].iconBitmap, expected.picture);
        if (expected.command != 0) {
            QCOMPARE(actions[i]->data().toInt(), expected.command);
        }
        QCOMPARE(actions[i]->isEnabled(), i != 0);
        if (i == 1 || i == 13) {
            QCOMPARE(actions[i]->text(), QString::fromUtf8(links[i == 1 ? 1 : 3].name));
        } else if (i != 0) {
            QCOMPARE(actions[i]->text(), QString::fromUtf8(expected.text));
        }
        // One column, items stacked without gaps, each as tall as its kind.
        QCOMPARE(rect.left(), 1);
        QCOMPARE(rect.top(), top);
        QCOMPARE(rect.height(), i == 0 ? 25 : expected.command == 0 ? 6 : 20);
        QCOMPARE(rect.right(), menu.width() - 2);
        // Every text fits between the picture cell and the right edge.
        if (i != 0 && expected.command != 0) {
            QVERIFY2(rect.left() + 50 + menu.fontMetrics().horizontalAdvance(actions[i]->text()) <=
                         rect.right(),
                     qPrintable(actions[i]->text()));
        }
        top += rect.height();
    }
    // The band covers exactly the items below the header: 25 + 8 × 20 + 5 × 6 = 215.
    QCOMPARE(top - 1, 215);
    QCOMPARE(menu.height(), 217);
    // Opened upwards from the cursor: its bottom-left corner there.
    QCOMPARE(menu.geometry().bottomLeft() + QPoint(0, 1), QPoint(300, 400));
    QVERIFY(menu.CommandAction(kTrayFirstLink) == actions[1]);
}

void TrayMenuTest::headerBandLinksAndHighlightsOnScreen() {
    CTrayMenu menu;
    menu.SetLinks({0, 2});
    menu.PrepareTrayMenu(TrayMenuDrawing::Program);
    menu.OpenTrayMenu(QPoint(200, 400));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    const auto actions = menu.actions();
    const QColor menuColour = Rgb(menu.palette().color(QPalette::Window));
    const QColor highlight = Rgb(menu.palette().color(QPalette::Highlight));

    QImage shot = Shot(&menu);
    const QRect header = menu.actionGeometry(actions[0]);
    // Header: framed in the dark gradient colour, dark on the left, light on the right, with
    // white writing in its middle.
    QCOMPARE(Pixel(shot, header.left(), header.top()), QColor(30, 30, 136));
    QCOMPARE(Pixel(shot, header.right(), header.bottom()), QColor(30, 30, 136));
    QVERIFY(Near(Pixel(shot, header.left() + 2, header.top() + 3), QColor(30, 30, 136), 20));
    QVERIFY(Near(Pixel(shot, header.right() - 2, header.top() + 3), QColor(129, 129, 255), 20));
    bool white = false;
    for (int x = header.left() + 20; x < header.right() - 20; ++x) {
        white = white || Pixel(shot, x, header.center().y()) == QColor(Qt::white);
    }
    QVERIFY(white);

    // Band: dark at its top, light at its bottom, unbroken across the separators.
    const int left = header.left();
    QVERIFY(Near(Pixel(shot, left + 1, 1 + 26), QColor(30, 30, 136), 20));
    QVERIFY(Near(Pixel(shot, left + 1, 1 + 213), QColor(129, 129, 255), 20));
    for (int i : {2, 4, 6, 10, 12}) {
        const QRect separator = menu.actionGeometry(actions[i]);
        QVERIFY(!Near(Pixel(shot, left + 1, separator.center().y()), menuColour, 4));
        // ... while the separator's line runs right of the band.
        QCOMPARE(Pixel(shot, left + 30, separator.top() + 3),
                 Rgb(menu.palette().color(QPalette::Shadow)));
        QCOMPARE(Pixel(shot, left + 30, separator.top() + 4),
                 Rgb(menu.palette().color(QPalette::Light)));
    }
    // Link text in blue.
    const QRect link = menu.actionGeometry(actions[13]);
    int blue = 0;
    for (int x = link.left() + 50; x < link.right(); ++x) {
        for (int y = link.top(); y <= link.bottom(); ++y) {
            const QColor c = Pixel(shot, x, y);
            blue += c.blue() > 200 && c.red() < 90 && c.green() < 90;
        }
    }
    QVERIFY(blue > 5);

    // Hovering "Exit": only the area right of its picture is highlighted, and the picture's
    // cell is framed.
    QAction* exit = menu.CommandAction(kTrayExit);
    const QRect exitRect = menu.actionGeometry(exit);
    QTest::mouseMove(&menu, exitRect.center());
    QTRY_COMPARE(menu.activeAction(), exit);
    shot = Shot(&menu);
    const int middle = exitRect.center().y();
    QCOMPARE(Pixel(shot, left + 48, middle), highlight);
    QCOMPARE(Pixel(shot, left + 46, middle), QColor(Qt::white));
    QVERIFY(Pixel(shot, left + 26, exitRect.top() + 1) != highlight);
    QCOMPARE(Pixel(shot, left + 44, exitRect.bottom()),
             Rgb(menu.palette().color(QPalette::Shadow)));
    QCOMPARE(Pixel(shot, left + 26, exitRect.top()), Rgb(menu.palette().color(QPalette::Mid)));

    // Hovering a link: highlighted from the band's end to the right edge.
    QTest::mouseMove(&menu, link.center());
    QTRY_COMPARE(menu.activeAction(), actions[13]);
    shot = Shot(&menu);
    QCOMPARE(Pixel(shot, left + 28, link.center().y()), highlight);
    QCOMPARE(Pixel(shot, link.right() - 2, link.center().y()), highlight);
    QVERIFY(Pixel(shot, left + 1, link.center().y()) != highlight);
    // "Exit" lost its highlight.
    QVERIFY(Pixel(shot, left + 48, middle) != highlight);

    // The header never shows a selection.
    QTest::mouseMove(&menu, header.center());
    QTest::qWait(50);
    QVERIFY(menu.activeAction() != actions[0]);
    QCOMPARE(Pixel(Shot(&menu), header.left(), header.top()), QColor(30, 30, 136));
}

void TrayMenuTest::clickSendsTheItemsCommandAndTheHeaderNone() {
    const int commands[] = {kTrayOpenMainWindow, kTrayLockUnlock, kTrayAbout,     kTrayHelp,
                            kTrayCheckUpdates,   kTrayExit,       kTrayFirstLink, kTraySecondLink};
    for (int command : commands) {
        CTrayMenu menu;
        menu.PrepareTrayMenu(TrayMenuDrawing::Program);
        QSignalSpy spy(&menu, &CTrayMenu::Command);
        menu.OpenTrayMenu(QPoint(200, 400));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // A click on the header does nothing and leaves the menu open.
        QTest::mouseClick(&menu, Qt::LeftButton, {},
                          menu.actionGeometry(menu.actions()[0]).center());
        QCOMPARE(spy.count(), 0);
        QVERIFY(menu.isVisible());
        QTest::mouseClick(&menu, Qt::LeftButton, {},
                          menu.actionGeometry(menu.CommandAction(command)).center());
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toInt(), command);
        QTRY_VERIFY(!menu.isVisible());
    }
}

void TrayMenuTest::linksAreTwoDifferentProducts() {
    const int count = static_cast<int>(TrayLinkList().size());
    QVERIFY(count >= 2);
    std::set<int> firsts;
    for (unsigned seed = 0; seed < 500; ++seed) {
        const ChosenLinks links = ChooseLinks(seed * 7919u, count);
        QVERIFY(links.first != links.second);
        QVERIFY(links.first >= 0 && links.first < count);
        QVERIFY(links.second >= 0 && links.second < count);
        firsts.insert(links.first);
    }
    // Every product gets its turn.
    QCOMPARE(static_cast<int>(firsts.size()), count);
    // With only two products they are the two.
    const ChosenLinks two = ChooseLinks(12345, 2);
    QCOMPARE(two.first + two.second, 1);

    CTrayMenu menu;
    menu.SetLinks({4, 0});
    menu.PrepareTrayMenu(TrayMenuDrawing::Program);
    QCOMPARE(menu.LinkAddress(kTrayFirstLink), QString::fromUtf8(TrayLinkList()[4].address));
    QCOMPARE(menu.LinkAddress(kTraySecondLink), QString::fromUtf8(TrayLinkList()[0].address));
    QVERIFY(menu.LinkAddress(kTrayExit).isEmpty());
}

void TrayMenuTest::desktopDrawnMenuIsPlain() {
    CTrayMenu menu;
    menu.SetLinks({2, 1});
    menu.PrepareTrayMenu(TrayMenuDrawing::Desktop);
    const auto actions = menu.actions();
    QCOMPARE(actions.size(), 13);
    for (int i = 0; i < 13; ++i) {
        const Expected& expected = kOwnerDrawn[i + 1];
        QCOMPARE(actions[i]->isSeparator(), expected.command == 0);
        QVERIFY(actions[i]->icon().isNull());
        QVERIFY(actions[i]->isEnabled());
        QVERIFY(!menu.Items()[i].hasIcon);
        if (expected.command != 0) {
            QCOMPARE(actions[i]->data().toInt(), expected.command);
        }
    }
    QCOMPARE(actions[0]->text(), QString::fromUtf8(TrayLinkList()[2].name));
    QCOMPARE(actions[12]->text(), QString::fromUtf8(TrayLinkList()[1].name));
    QCOMPARE(actions[10]->text(), QStringLiteral("Exit"));
}

}  // namespace vellora

QTEST_MAIN(vellora::TrayMenuTest)
#include "tray_menu_test.moc"
