// The program as a screen reader and a person without a mouse meet it: every box's message is
// exposed, every control has a name, Tab reaches the toolbar, the navigation tree and the page,
// F1 opens the help page, the found-files list works with its keys; and the texts drawn in
// black or blue stay readable on a dark desktop theme.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

#include "gui/help/about_page.h"
#include "gui/help/help_page.h"
#include "gui/help/update_check_page.h"
#include "gui/scan/custom_list.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/progress_window.h"
#include "gui/settings/check_password.h"
#include "gui/settings/settings_page.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/main_window.h"
#include "gui/shell/splitter_bar.h"
#include "gui/shell/tray_menu.h"
#include "gui/widgets/message_boxes.h"
#include "gui/widgets/readable_colour.h"
#include "gui/widgets/toolbar_extension.h"
#include "tests/gui/box_driver.h"

namespace vellora {
namespace {

// Visits `node` and everything below it, except the cells of lists, tables and trees.
void Walk(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit,
          int depth = 0) {
    // The null test covers a widget without an accessible interface as well as a child index that
    // yields nothing. Depth starts at 0, so nodes at depths 0 to 40 are visited and a deeper or
    // looping tree still ends.
    if (node == nullptr || depth > 40) {
        return;
    }
    // The visit comes before the role test, so a list, tree, table or combo box is itself judged
    // and only its contents are left out.
    visit(node);
    const QAccessible::Role role = node->role();
    if (role == QAccessible::Table || role == QAccessible::Tree || role == QAccessible::List ||
        role == QAccessible::ComboBox) {
        return;
    }
    // Each node is visited before its children, so the reports follow the order of the accessible
    // tree.
    for (int i = 0; i < node->childCount(); ++i) {
        Walk(node->child(i), visit, depth + 1);
    }
}

// Tables, trees and lists count as controls here: the container needs a name even though Walk
// doesn't go down to its cells. Roles not listed, such as static text, separators and windows, are
// never reported by UnnamedControls.
bool IsControl(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::Table:
        case QAccessible::Tree:
        case QAccessible::List:
        case QAccessible::ProgressBar:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
        case QAccessible::PageTab:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
            return true;
        default:
            return false;
    }
}

// The shown controls below `widget` that a screen reader would announce without a name.
QStringList UnnamedControls(QWidget* widget) {
    // The lambda holds this list by reference, which is fine because Walk calls it only before
    // returning.
    QStringList unnamed;
    Walk(QAccessible::queryAccessibleInterface(widget), [&](QAccessibleInterface* node) {
        // Invisible controls are passed over, so a caller has to show a window or select a page
        // first, or its controls go unchecked. NamelessNodes makes no such exception.
        if (!IsControl(node->role()) || node->state().invisible) {
            return;
        }
        // A label beside the control names it as well: on Linux a screen reader reads the
        // "labelled by" relation (a combo box's own name is its current entry there).
        const bool labelled = !node->relations(QAccessible::Label).isEmpty();
        // A name of blanks only counts as missing, since a screen reader would say nothing for it.
        if (node->text(QAccessible::Name).trimmed().isEmpty() && !labelled) {
            // An accessible node need not stand for a QObject, hence the null tests. An unnamed
            // line edit without an object name would be reported as QLineEdit "".
            const QObject* object = node->object();
            unnamed << QStringLiteral("%1 \"%2\"")
                           .arg(object != nullptr ? object->metaObject()->className() : "?",
                                object != nullptr ? object->objectName() : QString());
        }
    });
    return unnamed;
}

// The names and descriptions a screen reader can read below `widget`.
QStringList ReadableTexts(QWidget* widget) {
    QStringList texts;
    Walk(QAccessible::queryAccessibleInterface(widget), [&](QAccessibleInterface* node) {
        // Both kinds are gathered because a text may be exposed as either the name or the
        // description. Hidden nodes add their texts too, as there is no test of the state.
        for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description}) {
            const QString text = node->text(kind);
            if (!text.isEmpty()) {
                texts << text;
            }
        }
    });
    return texts;
}

// Below `widget`, shown or hidden (a screen reader lists both, and a hidden one may show once
// the window narrows or a run ends): the buttons without a name and the labels that take the
// focus with nothing to say.
QStringList NamelessNodes(QWidget* widget) {
    QStringList nameless;
    Walk(QAccessible::queryAccessibleInterface(widget), [&](QAccessibleInterface* node) {
        const QAccessible::Role role = node->role();
        const bool button = role == QAccessible::Button || role == QAccessible::ButtonMenu ||
                            role == QAccessible::ButtonDropDown || role == QAccessible::CheckBox ||
                            role == QAccessible::RadioButton;
        // Plain labels without a name are accepted, since the focus never stops on them. Only a
        // label that can take the focus must have something to say.
        const bool focusableLabel = role == QAccessible::StaticText && node->state().focusable;
        if ((button || focusableLabel) && node->text(QAccessible::Name).trimmed().isEmpty()) {
            const QObject* object = node->object();
            nameless << QStringLiteral("%1 \"%2\"")
                            .arg(object != nullptr ? object->metaObject()->className() : "?",
                                 object != nullptr ? object->objectName() : QString());
        }
    });
    return nameless;
}

// Gives a copy of the state at the time of the call, so a test has to call it again after each
// click. The widget must have an accessible interface, as the pointer is used without a test.
QAccessible::State StateOf(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget)->state();
}

// Each setColor call without a colour group sets the active, inactive and disabled groups alike,
// so a widget in an inactive window gets the same dark colours. Roles not set here keep the
// defaults of QPalette.
QPalette DarkPalette() {
    QPalette dark;
    const QColor face(0x35, 0x35, 0x35);
    dark.setColor(QPalette::Window, face);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::AlternateBase, face);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, face);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x6a, 0xb0, 0xff));
    return dark;
}

// The strongest contrast between the background and any pixel of a widget as it is drawn.
double InkContrast(QWidget* widget, const QColor& background) {
    // The widget is rendered into an image, so the result covers colours picked while painting and
    // not only those in its palette.
    const QImage shot = widget->grab().toImage();
    // Two equal colours have a ratio of 1.0, so a widget that draws nothing over its background
    // stays at 1.0 and fails a readability limit.
    double best = 1.0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // The maximum is taken because the smoothed edges of letters lie between ink and
            // background and would pull an average down. The background passed in must be the one
            // really drawn, or the plain surface itself would count as ink.
            best = std::max(best, ContrastRatio(QColor(shot.pixel(x, y)), background));
        }
    }
    return best;
}

}  // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// row of a _data table, so no test sees the window of another. What does carry over is state
// outside the window, such as the static sort fields of CCustomList and the application palette.
class AccessibilityTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void boxesExposeTheirMessage_data();
    void boxesExposeTheirMessage();
    void everyControlHasAName();
    void hiddenButtonsAndFocusableLabelsHaveNames();
    void theWindowIsAFrame();
    void toolbarButtonsAreButtons_data();
    void toolbarButtonsAreButtons();
    void toolbarShowsTheCurrentSection();
    void lockIsPressedWhileLocked();
    void tabReachesToolbarTreeAndPage();
    void f1OpensTheHelpPage();
    void listMovesAndSelectsWithTheKeyboard();
    void textsStayReadableOnADarkPalette();

  private:
    // One test object serves the whole run. These three are made anew by init and deleted by
    // cleanup, and the test owns them throughout.
    QTemporaryDir* m_folder = nullptr;
    AppData* m_data = nullptr;
    CMainWindow* m_window = nullptr;
};

void AccessibilityTest::init() {
    m_folder = new QTemporaryDir;
    m_data = new AppData;
    // QTemporaryDir gives its path without a trailing slash, so one is added for the install
    // folder.
    m_data->m_installDir = m_folder->path().toStdString() + "/";
    m_window = new CMainWindow(*m_data, {QStringLiteral(VELLORA_FIXTURE_DIR "/ntfs.img")});
    m_window->SetTrayPresence(TrayPresence::Present);
    // A failed check in init makes Qt Test skip the test function, so the tests can rely on a
    // built and exposed window.
    QVERIFY(m_window->BuildMainWindow());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void AccessibilityTest::cleanup() {
    // A scan worker may outlive the test that started it. Waiting for the count to reach 0 keeps
    // the window and data from being deleted under it; on a timeout the macro returns before the
    // deletes.
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    // The window goes first because it was built on the data by reference. The folder goes last,
    // since deleting the QTemporaryDir also removes the directory from disk.
    delete m_window;
    delete m_data;
    delete m_folder;
}

void AccessibilityTest::boxesExposeTheirMessage_data() {
    // The kind picks the function that opens the box: 0 for ShowMessageBox, 1 for AskYesNo, 2 for
    // AskYesNoAll.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("message, one line") << 0 << QString("Please select any disk.");
    // The text is compared as a whole, so its double space must come through the wrapping
    // unchanged, as must the line break in the five-way row.
    QTest::newRow("message, wrapped") << 0
                                      << QString(
                                             "Disk /tmp/some/rather/long/folder/name/"
                                             "card.img/  scanning has been completed.");
    QTest::newRow("yes/no") << 1 << QString("Do you want to terminate Scan?");
    QTest::newRow("five-way") << 2 << QString("/tmp/out/a.txt already exists.\nOverwrite it?");
}

void AccessibilityTest::boxesExposeTheirMessage() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QStringList texts;
    QString role;
    QStringList unnamed;
    // The handler has to be in place before the box opens, because the call that opens it returns
    // only once the box is closed. What it finds is kept in locals, as the box can't be examined
    // afterwards.
    testing::OnNextBox<CBoxBase>([&](CBoxBase* box) {
        texts = ReadableTexts(box);
        if (QAccessibleInterface* node =
                QAccessible::queryAccessibleInterface(box->TextControl())) {
            // The role is kept as text so that an empty string can mean the message had no
            // accessible interface; the comparison below then fails instead of reading a default
            // role.
            role = QString::number(node->role());
        }
        unnamed = UnnamedControls(box);
        // Closing the box, rather than clicking a button, works for all three kinds whatever their
        // buttons are.
        box->close();
    });
    if (kind == 0) {
        ShowMessageBox(m_window, "Warning", QString(), text, MessageIcon::Exclamation);
    } else if (kind == 1) {
        AskYesNo(m_window, "Warning", QString(), text, MessageIcon::Question);
    } else {
        AskYesNoAll(m_window, "Warning", QString(), text, MessageIcon::Exclamation,
                    {true, true, true, true, true},
                    {"Overwrite", "Overwite all", "Cancel", "Skip", "Skip all"});
    }
    // The message itself, as static text, and not only the caption and the buttons.
    QVERIFY2(texts.contains(text), qPrintable(texts.join(" | ")));
    QCOMPARE(role, QString::number(QAccessible::StaticText));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
}

void AccessibilityTest::everyControlHasAName() {
    for (int page : {kPageSettings, kPageScan}) {
        // Controls of pages that aren't shown are invisible and so skipped, which is why each page
        // is selected in turn. The walk starts at the window, so the toolbar and the navigation
        // tree are checked again with each page.
        m_window->LeftPanel()->SelectPage(page);
        const QStringList unnamed = UnnamedControls(m_window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(QString::number(page) + ": " + unnamed.join(", ")));
    }
    // The view is switched before its pages are selected; the same order is kept below when going
    // back to the scan page.
    m_window->LeftPanel()->ShowView(NavigationView::Help);
    for (int page : {kPageAbout, kPageHelp, kPageCheckUpdates}) {
        m_window->LeftPanel()->SelectPage(page);
        const QStringList unnamed = UnnamedControls(m_window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(QString::number(page) + ": " + unnamed.join(", ")));
    }
    // The password dialog and the progress window.
    SettingsData settings;
    CCheckPassword password(settings);
    // Without show() the controls would be in the invisible state and UnnamedControls would pass
    // over them.
    password.show();
    QStringList unnamed = UnnamedControls(&password);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));

    m_window->LeftPanel()->ShowView(NavigationView::Tools);
    m_window->LeftPanel()->SelectPage(kPageScan);
    CWindowWiperEntries* page = m_window->ScanPage();
    // count() - 1 is the last entry, however many disks the machine adds to the list.
    page->DiskCombo()->setCurrentIndex(page->DiskCombo()->count() - 1);
    // setCurrentIndex doesn't emit activated, which QComboBox sends only for a choice by the user,
    // so the signal is emitted by hand.
    emit page->DiskCombo()->activated(page->DiskCombo()->count() - 1);
    testing::OnNextBox<CMessageBox>([&](CMessageBox* box) {
        // The progress window is examined while the message box is still open, before the click on
        // OK lets the run finish.
        if (CWindowProgressUnDelete* progress = page->ProgressWindow()) {
            unnamed = UnnamedControls(progress);
        }
        box->OkButton()->click();
    });
    QTest::mouseClick(page->ScanButton(), Qt::LeftButton);
    // The Scan button being enabled again is taken as the end of the run, with up to 20 seconds
    // allowed for it.
    QTRY_VERIFY_WITH_TIMEOUT(page->ScanButton()->isEnabled(), 20000);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
}

void AccessibilityTest::hiddenButtonsAndFocusableLabelsHaveNames() {
    for (int page : {kPageSettings, kPageScan}) {
        m_window->LeftPanel()->SelectPage(page);
        const QStringList nameless = NamelessNodes(m_window);
        QVERIFY2(nameless.isEmpty(),
                 qPrintable(QString::number(page) + ": " + nameless.join(", ")));
    }
    // The help page as installed, with its own toolbar.
    CWindowHelp help(QStringLiteral(VELLORA_HELP_DIR "/vellora.qhc"), nullptr);
    // This page is built directly on the help collection, because the window in m_window was given
    // a fresh temporary folder as its install folder.
    QVERIFY(help.ToolBar() != nullptr);
    help.show();
    QStringList nameless = NamelessNodes(&help);
    QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(", ")));
    // The button behind which a narrow toolbar keeps the rest.
    auto* more =
        m_window->ToolBar()->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    // Qt itself gives the extension button this object name, so the lookup depends on Qt keeping
    // it. The button exists even while the toolbar is wide enough to hide it.
    QVERIFY(more != nullptr);
    QCOMPARE(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Name),
             QString::fromUtf8(kToolbarExtensionName));

    // The restore summary beside the totals: no stop until there is something to read.
    CWindowWiperEntries* page = m_window->ScanPage();
    QCOMPARE(page->RestoreSummaryLine()->focusPolicy(), Qt::NoFocus);
    // An empty label that took the focus would be a silent stop for Tab. Once the summary has text
    // it must also be its accessible name, and the second walk repeats the check with the line
    // filled.
    page->RestoreEnded(QStringLiteral("2 files restored to /tmp/out"));
    QCOMPARE(
        QAccessible::queryAccessibleInterface(page->RestoreSummaryLine())->text(QAccessible::Name),
        QStringLiteral("2 files restored to /tmp/out"));
    nameless = NamelessNodes(page);
    QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(", ")));
}

void AccessibilityTest::theWindowIsAFrame() {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Vellora Rescue Tool Suite"));
    // A top-level window hangs below the application node in the accessible tree, which is where a
    // screen reader starts looking for windows.
    QVERIFY(window->parent() != nullptr);
    QCOMPARE(window->parent()->role(), QAccessible::Application);
    // Nothing inside it is a frame too (a frame is a window with a title, to a screen reader).
    QStringList frames;
    Walk(window, [&](QAccessibleInterface* node) {
        // Walk visits its starting node too, so the window has to be left out of its own search.
        if (node != window &&
            (node->role() == QAccessible::Window || node->role() == QAccessible::Border)) {
            frames << node->object()->metaObject()->className();
        }
    });
    QVERIFY2(frames.isEmpty(), qPrintable(frames.join(", ")));
    QCOMPARE(QAccessible::queryAccessibleInterface(m_window->SplitterBar())->role(),
             QAccessible::Separator);
}

void AccessibilityTest::toolbarButtonsAreButtons_data() {
    // Positions count the spacers, so Lock is 3 and Save is 5. The other tests use the same
    // numbers with ToolButton.
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("toggle");
    QTest::newRow("Tools") << 0 << "Tools" << int(QAccessible::Button) << true;
    QTest::newRow("Help") << 1 << "Help" << int(QAccessible::Button) << true;
    QTest::newRow("spacer") << 2 << "Separator" << int(QAccessible::Separator) << false;
    QTest::newRow("Lock") << 3 << "Lock" << int(QAccessible::Button) << true;
    QTest::newRow("spacer 2") << 4 << "Separator" << int(QAccessible::Separator) << false;
    QTest::newRow("Save") << 5 << "Save" << int(QAccessible::Button) << false;
    QTest::newRow("Exit") << 6 << "Exit" << int(QAccessible::Button) << false;
}

void AccessibilityTest::toolbarButtonsAreButtons() {
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(bool, toggle);
    QAccessibleInterface* button =
        QAccessible::queryAccessibleInterface(m_window->ToolButton(position));
    QCOMPARE(button->text(QAccessible::Name), name);
    QCOMPARE(int(button->role()), role);
    // The state fields are single bits, so the cast gives QCOMPARE two operands of type bool.
    QCOMPARE(bool(button->state().checkable), toggle);
    QAccessibleActionInterface* actions = button->actionInterface();
    QVERIFY(actions != nullptr);
    // The check works both ways: a button must offer the press action, and a spacer must not,
    // though it still has an action interface.
    QCOMPARE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()),
             role == int(QAccessible::Button));
}

void AccessibilityTest::toolbarShowsTheCurrentSection() {
    QToolButton* tools = m_window->ToolButton(0);
    QToolButton* help = m_window->ToolButton(1);
    QToolButton* save = m_window->ToolButton(5);
    QVERIFY(StateOf(tools).checked);
    QVERIFY(!StateOf(help).checked);
    // "Help" pressed as a screen reader does, "Tools" with the mouse; "Save" in either section
    // is pressed while its message is open, and the section stays the current one.
    for (QToolButton* section : {help, tools}) {
        // Help comes first because Tools is already current at the start; in this order each press
        // really changes the section.
        QToolButton* other = section == help ? tools : help;
        if (section == help) {
            QAccessible::queryAccessibleInterface(help)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
            // An accessible press may take effect only later through the event loop, so the state
            // is polled. The mouse click below is delivered at once and needs no wait.
            QTRY_VERIFY(StateOf(help).checked);
        } else {
            QTest::mouseClick(section, Qt::LeftButton);
        }
        QVERIFY(StateOf(section).checked);
        QVERIFY(!StateOf(other).checked);
        bool pressedDuringSave = false;
        testing::OnNextBox<CMessageBox>([&](CMessageBox* box) {
            // The state is read inside the handler because the press lasts only as long as the
            // message is open; after the click on OK it would be too late.
            pressedDuringSave = StateOf(save).pressed;
            box->OkButton()->click();
        });
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY2(StateOf(section).checked, qPrintable(section->text()));
        QVERIFY(!StateOf(other).checked);
        QVERIFY(pressedDuringSave);
        QVERIFY(!StateOf(save).pressed);
    }
}

void AccessibilityTest::lockIsPressedWhileLocked() {
    QToolButton* lock = m_window->ToolButton(3);
    QVERIFY(!StateOf(lock).checked);
    // The option is set after the window was built, so the window has to read the shared data at
    // the time of the click.
    m_data->m_protectWithPassword = 1;
    QTest::mouseClick(lock, Qt::LeftButton);
    QVERIFY(m_window->IsLocked());
    QVERIFY(StateOf(lock).checked);
    // However the window comes back, it comes back unlocked.
    m_window->show();
    QVERIFY(!StateOf(lock).checked);
}

void AccessibilityTest::tabReachesToolbarTreeAndPage() {
    m_window->LeftPanel()->SelectPage(kPageScan);
    // QApplication::focusWidget() is null while no window of the program is active, and the Tab
    // loop would then end without reaching anything.
    QApplication::setActiveWindow(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_window->ToolButton(0)->setFocus(Qt::TabFocusReason);
    QSet<QWidget*> reached;
    // The widget is recorded before Tab is pressed, so the first button counts too. The set
    // absorbs repeats when the chain wraps round, and 60 presses bound the loop because a closed
    // chain never ends by itself.
    for (int press = 0; press < 60 && QApplication::focusWidget() != nullptr; ++press) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    CWindowWiperEntries* page = m_window->ScanPage();
    const QList<QPair<QString, QWidget*>> wanted{
        {"Tools", m_window->ToolButton(0)},
        {"Help", m_window->ToolButton(1)},
        {"Lock", m_window->ToolButton(3)},
        {"Save", m_window->ToolButton(5)},
        {"Exit", m_window->ToolButton(6)},
        {"the tree", m_window->LeftPanel()->Tree()},
        {"the disk list", page->DiskCombo()},
        {"Add disk image...", page->AddImageButton()},
        {"Scan", page->ScanButton()},
        {"the list", page->List()},
        {"Restore with original path", page->OriginalPathCheck()},
    };
    for (const auto& [name, widget] : wanted) {
        // The message names the control that was missed, as a bare pointer would say nothing in
        // the log.
        QVERIFY2(reached.contains(widget), qPrintable(name + " is not reached by Tab"));
    }
    // A toolbar button in the chain works with Space.
    m_window->ToolButton(1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_window->ToolButton(1), Qt::Key_Space);
    QCOMPARE(m_window->LeftPanel()->CurrentView(), int(NavigationView::Help));
}

void AccessibilityTest::f1OpensTheHelpPage() {
    m_window->LeftPanel()->SelectPage(kPageScan);
    QApplication::setActiveWindow(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // The focus is put on a control inside the page, so the key has to work from there and not
    // only from the window itself.
    m_window->ScanPage()->ScanButton()->setFocus();
    QTest::keyClick(m_window->ScanPage()->ScanButton(), Qt::Key_F1);
    // The page, the navigation view and the checked toolbar button must all agree, since F1 leaves
    // from the Tools section.
    QCOMPARE(m_window->CurrentPageId(), int(kPageHelp));
    QCOMPARE(m_window->LeftPanel()->CurrentView(), int(NavigationView::Help));
    QVERIFY(m_window->ToolButton(1)->isChecked());
}

void AccessibilityTest::listMovesAndSelectsWithTheKeyboard() {
    m_window->LeftPanel()->SelectPage(kPageScan);
    CWindowWiperEntries* page = m_window->ScanPage();
    page->DiskCombo()->setCurrentIndex(page->DiskCombo()->count() - 1);
    emit page->DiskCombo()->activated(page->DiskCombo()->count() - 1);
    testing::OnNextBox<CMessageBox>([](CMessageBox* box) { box->OkButton()->click(); });
    QTest::mouseClick(page->ScanButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page->ScanButton()->isEnabled(), 20000);
    CCustomList* list = page->List();
    // The steps below use rows 0, 1 and 2, so at least three found files are needed.
    QVERIFY(list->RowCount() >= 3);
    QApplication::setActiveWindow(m_window);
    list->setFocus();
    // Home goes to row 0 and Down to row 1, which alone is selected. Shift+Down then extends the
    // selection to 1 and 2 and leaves the current row at 2.
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->SelectedRows(), std::vector<int>{1});
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(list->SelectedRows(), (std::vector<int>{1, 2}));
    // Ctrl+arrows move without selecting; Ctrl+Space adds the row.
    QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
    // Two Ctrl+Up presses take the current row from 2 to 0 with 1 and 2 still selected, so
    // Ctrl+Space adds row 0 and gives 0, 1, 2.
    QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(list->SelectedRows(), (std::vector<int>{0, 1, 2}));
    // Ctrl and a column's number sort as a click on its header does, twice the other way.
    QTest::keyClick(list, Qt::Key_5, Qt::ControlModifier);
    QCOMPARE(CCustomList::s_sortColumn, int(FoundFilesModel::kSize));
    // The sort order is static and may come from an earlier list, so the direction is read here
    // and not assumed.
    const bool ascending = CCustomList::s_sortAscending;
    QCOMPARE(list->horizontalHeader()->sortIndicatorSection(), int(FoundFilesModel::kSize));
    // Sizes are compared as numbers, since as text "10" would come before "9". Only the first and
    // last rows are compared, and equal sizes pass in either direction.
    const auto sizeAt = [&](int row) {
        return list->CellText(row, FoundFilesModel::kSize).toULongLong();
    };
    QVERIFY(ascending ? sizeAt(0) <= sizeAt(list->RowCount() - 1)
                      : sizeAt(0) >= sizeAt(list->RowCount() - 1));
    QTest::keyClick(list, Qt::Key_5, Qt::ControlModifier);
    QCOMPARE(CCustomList::s_sortAscending, !ascending);
}

void AccessibilityTest::textsStayReadableOnADarkPalette() {
    const QPalette light = QApplication::palette();
    // The dark palette is set before any of the widgets below is built, so colours chosen during
    // construction are chosen against it.
    QApplication::setPalette(DarkPalette());
    const QColor face = DarkPalette().color(QPalette::Window);

    CMessageBox box(nullptr, "Warning", QString(), "Please select any disk.",
                    MessageIcon::Exclamation);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const double boxText = InkContrast(box.TextControl(), face);

    CWindowHelpCheckUpdates updates(nullptr);
    const QPalette status = updates.StatusBox()->palette();
    // For the status box, the note and the link, the ratio comes from palette roles, so these
    // widgets needn't be shown. The message box and the tray menu are measured from drawn pixels.
    const double statusText =
        ContrastRatio(status.color(QPalette::Text), status.color(QPalette::Base));

    CWindowSettings settingsPage(*m_data, nullptr);
    // The note is found by an object name that is its control number written as text.
    auto* note = settingsPage.findChild<QTextEdit*>(QString::number(CWindowSettings::kNote));
    const double noteText =
        ContrastRatio(note->palette().color(QPalette::Text), note->palette().color(QPalette::Base));

    CWindowHelpAbout about(nullptr);
    const double linkText = ContrastRatio(about.Link()->palette().color(QPalette::WindowText),
                                          about.Link()->palette().color(QPalette::Window));

    // The tray menu's link items, right of their picture cell.
    CTrayMenu menu;
    menu.SetLinks({0, 1});
    menu.PrepareTrayMenu(TrayMenuDrawing::Program);
    menu.OpenTrayMenu(QPoint(200, 400));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    const QImage shot = menu.grab().toImage();
    // The geometry is valid only once the menu is laid out, hence the wait until it is exposed.
    // Index 1 is the second entry of the menu.
    const QRect link = menu.actionGeometry(menu.actions()[1]);
    double trayLink = 1.0;
    for (int y = link.top(); y <= link.bottom(); ++y) {
        // The first 50 pixels are skipped because a bright picture there could reach the limit
        // even if the text beside it were unreadable.
        for (int x = link.left() + 50; x <= link.right(); ++x) {
            trayLink = std::max(trayLink, ContrastRatio(QColor(shot.pixel(x, y)),
                                                        menu.palette().color(QPalette::Window)));
        }
    }
    menu.hide();
    // The palette belongs to the whole application. It is put back before the ratios are checked,
    // as a failed check returns at once and would leave later tests with dark colours.
    QApplication::setPalette(light);

    // 4.5 is the WCAG minimum for normal text. By its formula, on the 0x35 grey face black reaches
    // only about 1.7 and pure blue about 1.4, while white has about 12.3.
    QVERIFY2(boxText >= 4.5, qPrintable(QString::number(boxText)));
    QVERIFY2(statusText >= 4.5, qPrintable(QString::number(statusText)));
    QVERIFY2(noteText >= 4.5, qPrintable(QString::number(noteText)));
    QVERIFY2(linkText >= 4.5, qPrintable(QString::number(linkText)));
    QVERIFY2(trayLink >= 4.5, qPrintable(QString::number(trayLink)));

    // On the light palette the colours stay as they were drawn.
    QCOMPARE(ReadableOn(Qt::black, QColor(0xef, 0xef, 0xef)), QColor(Qt::black));
    // On this light grey, black has a ratio of about 18 and blue about 7.5 by the WCAG formula,
    // both well above 4.5, so neither needs changing.
    QCOMPARE(ReadableOn(Qt::blue, QColor(0xef, 0xef, 0xef)), QColor(Qt::blue));
}

}  // namespace vellora

// The macro supplies main() with a QApplication, which the widgets need. The moc file is included
// below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(vellora::AccessibilityTest)
#include "accessibility_test.moc"
