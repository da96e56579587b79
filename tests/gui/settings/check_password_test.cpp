// The password dialog: its texts, the messages for an empty and a wrong password, Ok with the
// right one, Escape, and that a second request while one is open is refused.

#include "gui/settings/check_password.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <algorithm>

#include "tests/gui/box_driver.h"
#include "tests/gui/modal_answerer.h"

namespace vellora {

namespace {

// Shows the password dialog on its own to check its layout, and through the static AskPassword to
// check its answers. AskPassword returns only when the dialog has closed, so each test first
// queues a handler that types and clicks inside it, then checks what the handler gathered. EditOf
// and OkOf find controls by object name, which is the control's numeric id as text. Locked
// supplies settings whose hash comes from a known password. The open state is asked of the class,
// not of one dialog, so a test must not leave a dialog behind.
QLineEdit* EditOf(CCheckPassword* dialog) {
    return dialog->findChild<QLineEdit*>(QString::number(CCheckPassword::kPasswordEdit));
}
QPushButton* OkOf(CCheckPassword* dialog) {
    return dialog->findChild<QPushButton*>(QString::number(CCheckPassword::kOkButton));
}

// Sets both halves of a locked state: the option itself and the stored hash that goes with it.
SettingsData Locked(const char* password) {
    SettingsData settings;
    settings.m_protectWithPassword = 1;
    settings.SetPassword(password);
    return settings;
}

}  // namespace

class CheckPasswordTest : public QObject {
    Q_OBJECT
  private slots:
    void showsItsTexts();
    void onlyTheRightPasswordOpens();
    void escapeCancels();
    void aHashThatCannotMatchNeverOpens_data();
    void aHashThatCannotMatchNeverOpens();
    void aSecondRequestWhileOneIsOpenIsRefused();
};

void CheckPasswordTest::showsItsTexts() {
    const SettingsData settings = Locked("secret");
    CCheckPassword dialog(settings);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Enter password"));
    auto* label = dialog.findChild<QLabel*>();
    QCOMPARE(label->text(), QStringLiteral("Password"));
    QCOMPARE(EditOf(&dialog)->echoMode(), QLineEdit::Password);
    QCOMPARE(OkOf(&dialog)->text(), QStringLiteral("Ok"));
    QVERIFY(OkOf(&dialog)->isDefault());
    // Nothing overlaps: the label stands left of the edit, "Ok" below it.
    QVERIFY(label->geometry().right() < EditOf(&dialog)->geometry().left());
    QVERIFY(OkOf(&dialog)->geometry().top() > EditOf(&dialog)->geometry().bottom());
    // A label narrower than its size hint would have its text cut off.
    QVERIFY(label->width() >= label->sizeHint().width());
}

void CheckPasswordTest::onlyTheRightPasswordOpens() {
    const SettingsData settings = Locked("secret");
    test::ModalAnswerer answerer;
    QStringList afterEachOk;
    // Combined with AND after each wrong try, so one early close is remembered to the end.
    bool stillOpen = true;
    testing::OnNextBox<CCheckPassword>([&](CCheckPassword* dialog) {
        QLineEdit* edit = EditOf(dialog);
        OkOf(dialog)->click();  // nothing typed
        stillOpen = stillOpen && dialog->isVisible();
        // Differs from the right password only in the case of its first letter, so the comparison
        // has to be case-sensitive.
        QTest::keyClicks(edit, QStringLiteral("Secret"));
        OkOf(dialog)->click();
        stillOpen = stillOpen && dialog->isVisible();
        // The field has to be empty at this point because keyClicks adds to what is there; the
        // next entry would otherwise read "Secretsecret".
        afterEachOk << edit->text();  // emptied after a wrong password
        QTest::keyClicks(edit, QStringLiteral("secret"));
        QTest::keyClick(edit, Qt::Key_Return);  // Enter presses the default "Ok"
    });
    QVERIFY(CCheckPassword::AskPassword(settings));
    QVERIFY(stillOpen);
    // Expects a list holding one empty string, which is not the same as an empty list.
    QCOMPARE(afterEachOk, QStringList{QString()});
    // Exactly two messages in this order: one for the empty field, one for the wrong password, and
    // none for the right one.
    QCOMPARE(answerer.Texts(), (QStringList{QStringLiteral("Please enter the password."),
                                            QStringLiteral("Wrong password.")}));
    for (const auto& box : answerer.Seen()) {
        QCOMPARE(box.caption, QStringLiteral("Error"));
    }
    QVERIFY(!CCheckPassword::IsOpen());
}

void CheckPasswordTest::escapeCancels() {
    const SettingsData settings = Locked("secret");
    testing::OnNextBox<CCheckPassword>([](CCheckPassword* dialog) {
        // The right password is typed first, so the refusal can come only from Escape.
        QTest::keyClicks(EditOf(dialog), QStringLiteral("secret"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QVERIFY(!CCheckPassword::AskPassword(settings));
    QVERIFY(!CCheckPassword::IsOpen());
}

void CheckPasswordTest::aHashThatCannotMatchNeverOpens_data() {
    QTest::addColumn<QString>("storedHash");
    SettingsData settings = Locked("secret");
    // Takes the hash of the right password and changes nothing but its letter case, so the match
    // has to be exact.
    QTest::newRow("lower case") << QString::fromStdString(settings.m_passwordHash).toLower();
    QTest::newRow("empty") << QString();
}

void CheckPasswordTest::aHashThatCannotMatchNeverOpens() {
    QFETCH(QString, storedHash);
    SettingsData settings = Locked("secret");
    settings.m_passwordHash = storedHash.toStdString();
    test::ModalAnswerer answerer;
    testing::OnNextBox<CCheckPassword>([](CCheckPassword* dialog) {
        // The single space is a typed password, so it earns "Wrong password." and not the message
        // for an empty field. Three tries give the three messages expected below.
        for (const char* typed : {"secret", "SECRET", " "}) {
            QTest::keyClicks(EditOf(dialog), QString::fromUtf8(typed));
            OkOf(dialog)->click();
        }
        // The dialog is still open after the wrong tries, and rejecting it is what lets
        // AskPassword return.
        dialog->reject();
    });
    QVERIFY(!CCheckPassword::AskPassword(settings));
    QCOMPARE(answerer.Texts(), QStringList(3, QStringLiteral("Wrong password.")));
}

void CheckPasswordTest::aSecondRequestWhileOneIsOpenIsRefused() {
    const SettingsData settings = Locked("secret");
    // Each of these starts as the opposite of what is expected, so the test fails if the handler
    // never runs.
    bool secondAnswer = true;
    bool flagWhileOpen = false;
    int dialogsWhileOpen = 0;
    testing::OnNextBox<CCheckPassword>([&](CCheckPassword* dialog) {
        flagWhileOpen = CCheckPassword::IsOpen();
        // As a second tray double-click would: refused at once, no second dialog.
        secondAnswer = CCheckPassword::AskPassword(settings);
        const auto windows = QApplication::topLevelWidgets();
        // Counts visible windows of this dialog class only, leaving out other top-level widgets.
        dialogsWhileOpen = int(std::count_if(windows.begin(), windows.end(), [](QWidget* w) {
            return qobject_cast<CCheckPassword*>(w) != nullptr && w->isVisible();
        }));
        QTest::keyClicks(EditOf(dialog), QStringLiteral("secret"));
        OkOf(dialog)->click();
    });
    QVERIFY(CCheckPassword::AskPassword(settings));
    QVERIFY(flagWhileOpen);
    QVERIFY(!secondAnswer);
    QCOMPARE(dialogsWhileOpen, 1);
    QVERIFY(!CCheckPassword::IsOpen());
    // Closed, the next request shows a dialog again.
    testing::OnNextBox<CCheckPassword>([](CCheckPassword* dialog) { dialog->reject(); });
    QVERIFY(!CCheckPassword::AskPassword(settings));
}

}  // namespace vellora

QTEST_MAIN(vellora::CheckPasswordTest)
#include "check_password_test.moc"
