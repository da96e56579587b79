// The message and question boxes: geometry for one and several lines, the answers of every
// button and key, and boxes asked for from a worker thread.

#include "gui/widgets/message_boxes.h"

#include <QApplication>
#include <QGroupBox>
#include <QPalette>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <thread>

#include "gui/widgets/readable_colour.h"
#include "tests/gui/box_driver.h"

using namespace vellora;
using vellora::testing::OnNextBox;

namespace {

// Both arrays are indexed by button position: entry k belongs to what Button(k) returns on the
// five-way box. Reordering one without the other, or without the answer tables below, breaks the
// match.
const std::array<bool, 5> kAllEnabled{true, true, true, true, true};
const std::array<QString, 5> kCaptions{"Overwrite", "Overwite all", "Cancel", "Skip", "Skip all"};

// Client-area rectangle of a child, as the box laid it out.
QRect Place(const QWidget* w) {
    // geometry() is measured from the widget's direct parent, so moving a control to another
    // parent changes these numbers even if it stays at the same spot on the screen.
    return w->geometry();
}

}  // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test of its own: it fills the table of rows, and its partner runs once for each row.
class MessageBoxesTest : public QObject {
    Q_OBJECT
  private slots:
    void oneLineTextIsCentredInTheNarrowBoxes();
    void severalLinesAreLeftAlignedAndGrowTheBox();
    void wideBoxPlacesFiveButtons();
    void longWordsBreakInsideTheArea();
    void emptyLabelLeavesTheFrameWithoutCaption();
    void messageBoxCloses_data();
    void messageBoxCloses();
    void yesNoAnswers_data();
    void yesNoAnswers();
    void fiveWayAnswers_data();
    void fiveWayAnswers();
    void disabledButtonCannotBeChosen();
    void boxesAskedFromAWorkerRunOnTheInterfaceThread();
    void everyBoxTakesTheKeyboardWhenItAppears_data();
    void everyBoxTakesTheKeyboardWhenItAppears();
    void textStandsOutOnADarkPalette();
};

void MessageBoxesTest::oneLineTextIsCentredInTheNarrowBoxes() {
    CMessageBox message(nullptr, "Warning", "", "Please select any disk.",
                        MessageIcon::Exclamation);
    // The line height depends on the font of the machine, so every vertical figure is written
    // relative to it. With l = 16 the text spans 20 to 36, the frame ends at 46, the button spans
    // 51 to 71 and the box is 76 high.
    const int l = message.TextControl()->LineHeight();
    QCOMPARE(message.windowTitle(), QString("Warning"));
    QCOMPARE(message.TextHeight(), l);
    QCOMPARE(Place(message.TextControl()), QRect(15, 20, 265, l));
    QCOMPARE(message.TextControl()->TextAlignment(), Qt::AlignHCenter);
    QCOMPARE(Place(message.Frame()), QRect(5, 0, 285, l + 30));
    // The button is 100 wide at x = 100 in a box 300 wide, so it sits in the middle.
    QCOMPARE(Place(message.OkButton()), QRect(100, l + 35, 100, 20));
    QCOMPARE(message.OkButton()->text(), QString("Ok"));
    QVERIFY(message.OkButton()->isDefault());
    QCOMPARE(message.size(), QSize(300, l + 60));

    CAnswerBox answer(nullptr, "Warning", "", "Do you want to terminate Scan?",
                      MessageIcon::Question);
    QCOMPARE(Place(answer.TextControl()), QRect(15, 20, 265, l));
    QCOMPARE(answer.TextControl()->TextAlignment(), Qt::AlignHCenter);
    QCOMPARE(Place(answer.YesButton()), QRect(5, l + 35, 100, 20));
    // No starts at 190 and ends at 290, which is also where the frame ends (5 + 285); Yes starts
    // at 5, in line with the frame's left edge.
    QCOMPARE(Place(answer.NoButton()), QRect(190, l + 35, 100, 20));
    // No is the default, so a stray Enter answers a question with the choice that does nothing;
    // yesNoAnswers checks the same through the key itself.
    QVERIFY(answer.NoButton()->isDefault());
    QVERIFY(!answer.YesButton()->isDefault());
    QCOMPARE(answer.size(), QSize(300, l + 60));
}

void MessageBoxesTest::severalLinesAreLeftAlignedAndGrowTheBox() {
    const QString text =
        "Jpg,jpeg,gif and bmp files are available for 'Preview' only.\nTo restore these files, "
        "please use Dorvane\nDo you want to restore the other files?";
    CAnswerBox box(nullptr, "Warning", "", text, MessageIcon::Question);
    const int l = box.TextControl()->LineHeight();
    // The expected count is asked of the control for the same 265 pixels the box gives its text,
    // because where the sentences wrap depends on the font. Only the lower bound of three is
    // fixed, by the two line breaks in the text.
    const int n = box.TextControl()->LineCount(265);
    QVERIFY2(n >= 3, qPrintable(QString::number(n)));  // three paragraphs, some wrapped
    QCOMPARE(box.TextHeight(), n * l);
    QCOMPARE(box.TextControl()->TextAlignment(), Qt::AlignLeft);
    QCOMPARE(Place(box.TextControl()), QRect(15, 20, 265, n * l));
    QCOMPARE(box.size(), QSize(300, n * l + 60));
    QCOMPARE(Place(box.YesButton()).top(), n * l + 35);

    // One line more of text makes the box exactly one line height taller.
    CMessageBox one(nullptr, "Warning", "", "a", MessageIcon::Exclamation);
    // Two one-letter paragraphs cannot wrap, so the height difference comes from the line break
    // alone.
    CMessageBox two(nullptr, "Warning", "", "a\nb", MessageIcon::Exclamation);
    QCOMPARE(two.height() - one.height(), l);
    QCOMPARE(two.TextControl()->Lines(), QStringList({"a", "b"}));
}

void MessageBoxesTest::wideBoxPlacesFiveButtons() {
    CAnswerBoxFull box(nullptr, "Warning", "", "The file /tmp/a.txt exists.",
                       MessageIcon::Exclamation, kAllEnabled, kCaptions);
    const int l = box.TextControl()->LineHeight();
    QCOMPARE(Place(box.TextControl()), QRect(15, 20, 500, l));
    QCOMPARE(box.TextControl()->TextAlignment(), Qt::AlignHCenter);
    QCOMPARE(Place(box.Frame()), QRect(5, 0, 520, l + 30));
    for (int k = 0; k < 5; ++k) {
        // Buttons are 100 wide with a gap of 5, hence the step of 105. The last one, k = 4, starts
        // at 425 and ends at 525, exactly where the frame ends (5 + 520).
        QCOMPARE(Place(box.Button(k)), QRect(5 + 105 * k, l + 35, 100, 25));
        QCOMPARE(box.Button(k)->text(), kCaptions[static_cast<std::size_t>(k)]);
    }
    // Button 3 answers 3 in fiveWayAnswers, which is why Enter and a click on it share an answer
    // there.
    QVERIFY(box.Button(3)->isDefault());
    // These buttons are 25 high instead of 20, so they end at l + 60 and leave 10 below them,
    // where the narrow boxes leave 5.
    QCOMPARE(box.size(), QSize(535, l + 70));
}

void MessageBoxesTest::longWordsBreakInsideTheArea() {
    // The run of 120 letters has no space to break at, so wrapping at words alone could not keep
    // it inside the area.
    const QString path = "/media/card/" + QString(120, 'x') + "/Holiday Plan.txt";
    CMessageBox box(nullptr, "Error", "", "Cannot open " + path, MessageIcon::Exclamation);
    box.show();
    const QStringList lines = box.TextControl()->Lines();
    QVERIFY(lines.size() >= 3);
    QString joined = lines.join(QString());
    QString whole = "Cannot open " + path;
    // Spaces are removed from both sides because a wrapped line may or may not keep the blank at
    // its break. What remains must match letter for letter, so no character is lost or doubled by
    // the wrapping.
    QCOMPARE(joined.remove(' '), whole.remove(' '));
    const QFontMetrics metrics(box.TextControl()->font());
    for (const QString& line : lines) {
        // Each line is measured in the control's own font and without its outer blanks, since a
        // space hanging past the edge is not visible.
        QVERIFY2(metrics.horizontalAdvance(line.trimmed()) <= 265, qPrintable(line));
    }
}

void MessageBoxesTest::emptyLabelLeavesTheFrameWithoutCaption() {
    CMessageBox plain(nullptr, "Warning", "", "text", MessageIcon::Exclamation);
    QVERIFY(plain.Frame()->title().isEmpty());
    CMessageBox labelled(nullptr, "Warning", "Details", "text", MessageIcon::Exclamation);
    QCOMPARE(labelled.Frame()->title(), QString("Details"));
}

// Click0 to Click4 must keep the values 0 to 4: Perform uses them directly as an index into the
// buttons it is given. New actions belong after them and need a case of their own.
enum class Act { Click0, Click1, Click2, Click3, Click4, Enter, Escape, Close };

// The caller passes the buttons in index order and must supply at least as many as the highest
// click in its table, because the index is not checked. Enter and Escape are sent to the box
// itself, not to a button, so they test how the dialog handles the key.
static void Perform(QDialog* box, Act act, const std::vector<QPushButton*>& buttons) {
    switch (act) {
        case Act::Enter:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case Act::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Act::Close:
            box->close();
            break;
        default:
            QTest::mouseClick(buttons[static_cast<std::size_t>(act)], Qt::LeftButton);
            break;
    }
}

void MessageBoxesTest::messageBoxCloses_data() {
    QTest::addColumn<int>("act");
    // Actions are stored as int because a column type has to be known to Qt's meta-type system;
    // the test casts them back to Act.
    QTest::newRow("Ok") << int(Act::Click0);
    QTest::newRow("Enter") << int(Act::Enter);
    QTest::newRow("Escape") << int(Act::Escape);
    QTest::newRow("close box") << int(Act::Close);
}

void MessageBoxesTest::messageBoxCloses() {
    QFETCH(int, act);
    bool seen = false;
    // The handler is set up before the box is asked for, since the call below returns only once
    // the box has been closed. Capturing locals by reference works for the same reason.
    OnNextBox<CMessageBox>([&](CMessageBox* box) {
        seen = true;
        Perform(box, Act(act), {box->OkButton()});
    });
    ShowMessageBox(nullptr, "Warning", "", "Please select any disk.", MessageIcon::Exclamation);
    // ShowMessageBox gives no answer to compare, so the flag proves that a box really appeared;
    // that the call returned proves that the action closed it.
    QVERIFY(seen);
}

void MessageBoxesTest::yesNoAnswers_data() {
    QTest::addColumn<int>("act");
    QTest::addColumn<bool>("expected");
    // Only a click on Yes gives true. Every other way out, including the close box, counts as No.
    QTest::newRow("Yes") << int(Act::Click0) << true;
    QTest::newRow("No") << int(Act::Click1) << false;
    QTest::newRow("Enter chooses No") << int(Act::Enter) << false;
    QTest::newRow("Escape") << int(Act::Escape) << false;
    QTest::newRow("close box") << int(Act::Close) << false;
}

void MessageBoxesTest::yesNoAnswers() {
    QFETCH(int, act);
    QFETCH(bool, expected);
    OnNextBox<CAnswerBox>([&](CAnswerBox* box) {
        Perform(box, Act(act), {box->YesButton(), box->NoButton()});
    });
    QCOMPARE(
        AskYesNo(nullptr, "Warning", "", "Do you want to terminate Scan?", MessageIcon::Question),
        expected);
}

void MessageBoxesTest::fiveWayAnswers_data() {
    QTest::addColumn<int>("act");
    QTest::addColumn<int>("expected");
    // The answer is not the button's index: buttons 0 and 1 answer 1 and 2, Cancel in the middle
    // answers 0, and buttons 3 and 4 answer 3 and 4. Escape and the close box share the 0 of
    // Cancel, while Enter gives the 3 of the default button.
    QTest::newRow("Yes") << int(Act::Click0) << 1;
    QTest::newRow("Yes for all") << int(Act::Click1) << 2;
    QTest::newRow("Cancel") << int(Act::Click2) << 0;
    QTest::newRow("No") << int(Act::Click3) << 3;
    QTest::newRow("No for all") << int(Act::Click4) << 4;
    QTest::newRow("Enter chooses No") << int(Act::Enter) << 3;
    QTest::newRow("Escape") << int(Act::Escape) << 0;
    QTest::newRow("close box") << int(Act::Close) << 0;
}

void MessageBoxesTest::fiveWayAnswers() {
    QFETCH(int, act);
    QFETCH(int, expected);
    OnNextBox<CAnswerBoxFull>([&](CAnswerBoxFull* box) {
        std::vector<QPushButton*> buttons;
        for (int k = 0; k < 5; ++k) {
            buttons.push_back(box->Button(k));
        }
        Perform(box, Act(act), buttons);
    });
    QCOMPARE(AskYesNoAll(nullptr, "Warning", "", "Overwrite?", MessageIcon::Exclamation,
                         kAllEnabled, kCaptions),
             expected);
}

void MessageBoxesTest::disabledButtonCannotBeChosen() {
    OnNextBox<CAnswerBoxFull>([](CAnswerBoxFull* box) {
        QVERIFY(!box->Button(0)->isEnabled());
        QTest::mouseClick(box->Button(0), Qt::LeftButton);  // nothing happens
        // Had the click been accepted, the box would have closed with answer 1. It is still open,
        // so button 4 is pressed to end it, and the final 4 shows that the first click left no
        // trace.
        QVERIFY(box->isVisible());
        QTest::mouseClick(box->Button(4), Qt::LeftButton);
    });
    QCOMPARE(AskYesNoAll(nullptr, "Warning", "", "Overwrite?", MessageIcon::Exclamation,
                         {false, true, true, true, true}, kCaptions),
             4);
}

void MessageBoxesTest::boxesAskedFromAWorkerRunOnTheInterfaceThread() {
    // Only this flag is read while the worker runs, so only it is atomic. The plain yes and code
    // are read after join(), which makes the worker's writes visible here.
    std::atomic<bool> done{false};
    bool yes = false;
    int code = -1;
    std::thread worker([&] {
        ShowMessageBox(nullptr, "Warning", "", "Disk /tmp/card.img/  scanning has been completed.",
                       MessageIcon::Exclamation);
        yes = AskYesNo(nullptr, "Warning", "", "Continue?", MessageIcon::Question);
        code = AskYesNoAll(nullptr, "Warning", "", "Overwrite?", MessageIcon::Exclamation,
                           kAllEnabled, kCaptions);
        done = true;
    });
    QThread* interfaceThread = QThread::currentThread();
    bool onInterfaceThread = true;
    // Each handler installs the next one after its own click, matching the order in which the
    // worker asks: message, yes/no, five-way. The worker cannot ask the next question before the
    // current box has closed.
    OnNextBox<CMessageBox>([&](CMessageBox* box) {
        onInterfaceThread = onInterfaceThread && box->thread() == interfaceThread;
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
        OnNextBox<CAnswerBox>([&](CAnswerBox* question) {
            onInterfaceThread = onInterfaceThread && question->thread() == interfaceThread;
            QTest::mouseClick(question->YesButton(), Qt::LeftButton);
            OnNextBox<CAnswerBoxFull>(
                [&](CAnswerBoxFull* full) { QTest::mouseClick(full->Button(1), Qt::LeftButton); });
        });
    });
    // The wait keeps the event loop running, which the boxes need in order to appear. Calling
    // join() first would block this thread while the worker waits for it, and neither would go on.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    worker.join();
    QVERIFY(onInterfaceThread);
    QVERIFY(yes);
    // Button 1 answers 2, as in fiveWayAnswers; the initial -1 is no valid answer.
    QCOMPARE(code, 2);
}

// Keyboard-only use: whatever window was active before, and whichever of the program's windows
// the window manager activates late, the box is active with its default button focused, so that
// the keys reach it. The keys go where the keyboard's would: to the focused widget.
void MessageBoxesTest::everyBoxTakesTheKeyboardWhenItAppears_data() {
    QTest::addColumn<int>("kind");  // 0 message, 1 yes/no, 2 five-way
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    // For the message box 1 means that its button was focused and pressed, and 0 that Escape was
    // used. The other kinds expect the box's own answer, so Return gives 0 for the default No and
    // 3 for the default of the five-way box.
    QTest::newRow("message, Return") << 0 << int(Qt::Key_Return) << 1;
    QTest::newRow("message, Space") << 0 << int(Qt::Key_Space) << 1;
    QTest::newRow("message, Escape") << 0 << int(Qt::Key_Escape) << 0;
    QTest::newRow("yes/no, Return") << 1 << int(Qt::Key_Return) << 0;
    QTest::newRow("yes/no, Space") << 1 << int(Qt::Key_Space) << 0;
    QTest::newRow("five-way, Return") << 2 << int(Qt::Key_Return) << 3;
    QTest::newRow("five-way, Escape") << 2 << int(Qt::Key_Escape) << 0;
}

void MessageBoxesTest::everyBoxTakesTheKeyboardWhenItAppears() {
    QFETCH(int, kind);
    QFETCH(int, key);
    QFETCH(int, expected);
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    // Another window must really hold the keyboard before the box opens, or the box would not have
    // to take it from anyone.
    QVERIFY(QTest::qWaitForWindowActive(&other));

    bool active = false;
    QString focused;
    auto press = [&](QDialog* box) {
        // A failed check leaves the lambda early: the box is closed, so the test goes on.
        bool pressed = false;
        // The checks below return from the lambda only, not from the test. Without this guard a
        // failed one would leave the box open and the call that opened it would never return.
        const auto closeOnFailure = qScopeGuard([&] {
            if (!pressed) {
                box->done(-1);
            }
        });
        QTRY_VERIFY(box->isActiveWindow());
        // The window manager activates a window of the program shown just before the box (the
        // progress window) only now: the box takes the keyboard back.
        QSignalSpy moved(qApp, &QGuiApplication::focusWindowChanged);
        other.activateWindow();
        QTRY_VERIFY(!moved.isEmpty());
        QTRY_VERIFY(box->isActiveWindow());
        active = true;
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus != nullptr && focus->window() == box);
        // The name is copied before the key is sent, because the key closes the box. The flag is
        // set first for the same reason: the guard must not end a box that the key has already
        // answered.
        focused = focus->objectName();
        pressed = true;
        QTest::keyClick(focus, Qt::Key(key));
    };
    // The worker's boxes are modal to their owner only: the other window is not blocked.
    int answer = -1;
    switch (kind) {
        case 0:
            OnNextBox<CMessageBox>([&](CMessageBox* box) { press(box); });
            ShowMessageBox(&owner, "Warning", "",
                           "Disk /tmp/card.img/  scanning has been completed.",
                           MessageIcon::Exclamation, Qt::WindowModal);
            // The message box returns nothing, so its answer is put together from the focused
            // widget's name and the key sent.
            answer = focused == QLatin1String("1") && key != Qt::Key_Escape ? 1 : 0;
            break;
        case 1:
            OnNextBox<CAnswerBox>([&](CAnswerBox* box) { press(box); });
            answer =
                AskYesNo(&owner, "Warning", "", "Continue?", MessageIcon::Question, Qt::WindowModal)
                    ? 1
                    : 0;
            break;
        default:
            OnNextBox<CAnswerBoxFull>([&](CAnswerBoxFull* box) { press(box); });
            answer = AskYesNoAll(&owner, "Warning", "", "Overwrite?", MessageIcon::Exclamation,
                                 kAllEnabled, kCaptions, Qt::WindowModal);
            break;
    }
    // This stays false if the handler never ran or gave up before the box became active again.
    QVERIFY(active);
    QCOMPARE(answer, expected);
}

// Builds the application object and runs the slots. The generated code is included right after it
// because the Q_OBJECT class lives in this source file and not in a header.
QTEST_MAIN(MessageBoxesTest)
#include "message_boxes_test.moc"

// On a dark desktop theme the text is drawn in the theme's own text colour, as bright as every
// other label, not in a grey barely past readable that looks like a disabled control.
void MessageBoxesTest::textStandsOutOnADarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    CMessageBox message(nullptr, "Warning", "", "Disk /tmp/ntfs.img/  scanning has been completed.",
                        MessageIcon::Exclamation);
    // The palette is set on the box before it is shown, so the text control has to pick its colour
    // from what it inherits.
    message.setPalette(dark);
    message.show();
    QVERIFY(QTest::qWaitForWindowExposed(&message));
    const QImage drawn = message.TextControl()->grab().toImage();
    double brightest = 1.0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            // Smoothed letters contain many in-between shades and most pixels are background, so
            // only the strongest contrast found says which colour the text was drawn in. The
            // search starts at 1.0, the ratio of a colour to itself.
            brightest =
                std::max(brightest, ContrastRatio(drawn.pixelColor(x, y), dark.window().color()));
        }
    }
    QVERIFY2(brightest >= 7.0, qPrintable(QString::number(brightest)));
}
