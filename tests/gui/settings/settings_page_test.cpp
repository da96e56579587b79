// The settings page: what it shows from the settings, what marks it changed, Apply with its
// checks, the stored hash and the file it saves, the autostart entry, Reset and the question
// asked before leaving it.

#include "gui/settings/settings_page.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "core/catalogue/app_data.h"
#include "gui/scan/main_scan_page.h"
#include "tests/gui/modal_answerer.h"

namespace vellora {

namespace {

// Works the settings page with clicks and key presses and follows each change through three
// places: the controls, the AppData behind them and the files in a scratch folder. PageRig holds
// all three; a test sets up the settings first and then calls Page, because the page fills its
// controls from them when it is built. Edits stay in the controls until "Apply" checks the
// password fields, writes the settings and saves the file. "Reset" goes the other way and fills
// the controls again from the settings.
const QString kExecutable = QStringLiteral("/opt/my apps/vellora-rescue");

// A page over settings kept in a scratch folder, shown as a person sees it.
struct PageRig {
    // The install directory ends in a slash because file names are joined straight onto it.
    // XDG_CONFIG_HOME points into the same folder, so the autostart entry lands there and not in
    // the home of whoever runs the tests. The variable applies to the whole process, so the rig
    // built last decides.
    PageRig() {
        settings.m_installDir = folder.path().toStdString() + "/";
        settings.SetDefaultSettings();
        qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    }
    // Builds the page after the test has set up the settings.
    CWindowSettings& Page() {
        // The page works on the rig's own settings object, which is how a test sees what "Apply"
        // stored. A second call replaces the earlier page.
        page = std::make_unique<CWindowSettings>(settings);
        page->SetExecutablePath(kExecutable);
        // Uses the smallest size allowed, so every control clicked in these tests has to be
        // reachable even there.
        page->resize(CWindowSettings::kMinimumSize);
        page->show();
        return *page;
    }
    // Finds a control by its object name, the numeric id as text. An id that belongs to another
    // widget type gives null.
    template <class T>
    T* Control(int id) const {
        return page->findChild<T*>(QString::number(id));
    }
    QCheckBox* Check(int id) const { return Control<QCheckBox>(id); }
    QLineEdit* Edit(int id) const { return Control<QLineEdit>(id); }
    QPushButton* Button(int id) const { return Control<QPushButton>(id); }
    // On a check box a person clicks its box, at its left end.
    void Click(int id) const {
        auto* button = Control<QAbstractButton>(id);
        // A wide check box reacts only over its box and label, so a click at its centre could miss
        // both. Six pixels from the left lands on the box; other buttons are clicked in the
        // middle.
        const QPoint where = qobject_cast<QCheckBox*>(button) != nullptr
                                 ? QPoint(6, button->height() / 2)
                                 : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, {}, where);
    }
    // QFileInfo reports 0 for a file that does not exist, so 0 here also stands for "nothing saved
    // yet".
    qint64 FileSize() const { return QFileInfo(folder.filePath("settings.dat")).size(); }
    bool ButtonsEnabled() const {
        return Button(CWindowSettings::kApplyButton)->isEnabled() &&
               Button(CWindowSettings::kResetButton)->isEnabled();
    }
    // Not the opposite of ButtonsEnabled: with one button on and the other off, both functions
    // return false, so a mixed state passes neither check.
    bool ButtonsDisabled() const {
        return !Button(CWindowSettings::kApplyButton)->isEnabled() &&
               !Button(CWindowSettings::kResetButton)->isEnabled();
    }

    // Members are destroyed in reverse order: the page first, then the settings it works on, and
    // the folder last.
    QTemporaryDir folder;
    AppData settings;
    std::unique_ptr<CWindowSettings> page;
};

}  // namespace

class SettingsPageTest : public QObject {
    Q_OBJECT
  private slots:
    void showsTheStoredOptionsWithEightHiddenMarks();
    void clicksAndTypingMarkThePageChanged_data();
    void clicksAndTypingMarkThePageChanged();
    void applySwitchesProtectionOnAndSavesTheHash();
    void applyRefusesAnEmptyOrUnmatchedPassword_data();
    void applyRefusesAnEmptyOrUnmatchedPassword();
    void applyKeepsOrReplacesTheStoredPassword();
    void applyWithProtectionOffRemovesTheHash();
    void startWithTheSessionWritesAndRemovesTheAutostartEntry();
    void leavingAsksToResetAndResetRestoresThePage();
};

void SettingsPageTest::showsTheStoredOptionsWithEightHiddenMarks() {
    PageRig rig;
    rig.settings.m_startWithWindows = 1;
    rig.settings.m_protectWithPassword = 1;
    rig.settings.SetPassword("secret");
    rig.settings.m_restoreModifiedDate = 1;  // never shown as on
    rig.Page();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));

    QVERIFY(rig.Check(CWindowSettings::kStartWithWindowsCheck)->isChecked());
    QVERIFY(!rig.Check(CWindowSettings::kScanZeroSizeCheck)->isChecked());
    QVERIFY(rig.Check(CWindowSettings::kProtectCheck)->isChecked());
    QCOMPARE(rig.Check(CWindowSettings::kRestoreDateCheck)->text(),
             QStringLiteral("Restore the original last modified date"));
    QVERIFY(!rig.Check(CWindowSettings::kRestoreDateCheck)->isChecked());
    QVERIFY(!rig.Check(CWindowSettings::kRestoreDateCheck)->isEnabled());
    for (int id : {CWindowSettings::kPasswordEdit, CWindowSettings::kConfirmEdit}) {
        QLineEdit* edit = rig.Edit(id);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(edit->isEnabled());
        // The page cannot know the password, so it fills both fields with the first eight
        // characters of the stored hash. Password echo hides them, and the user sees eight marks.
        QCOMPARE(edit->text(), QString::fromStdString(rig.settings.m_passwordHash.substr(0, 8)));
    }
    QVERIFY(rig.ButtonsDisabled());
    // Filling the fields from code must not count as an edit, or the page would look changed from
    // the start.
    QVERIFY(!rig.page->Changed() && !rig.page->PasswordEdited());

    auto* note = rig.Control<QTextEdit>(CWindowSettings::kNote);
    QVERIFY(note->isReadOnly());
    QVERIFY(note->toPlainText().startsWith(
        QStringLiteral("Note: The full list of options is available in 'Dorvane'\n")));
    QCOMPARE(note->palette().color(QPalette::Text), QColor(Qt::blue));

    // Without protection the edits are empty and disabled.
    PageRig plain;
    plain.Page();
    QCOMPARE(plain.Edit(CWindowSettings::kPasswordEdit)->text(), QString());
    QVERIFY(!plain.Edit(CWindowSettings::kPasswordEdit)->isEnabled());
    QVERIFY(!plain.Edit(CWindowSettings::kConfirmEdit)->isEnabled());
}

void SettingsPageTest::clicksAndTypingMarkThePageChanged_data() {
    QTest::addColumn<int>("control");
    // Chooses between typing and clicking, and is also the expected answer of PasswordEdited: only
    // typing in a password field sets that.
    QTest::addColumn<bool>("typed");
    QTest::newRow("start with Windows") << int(CWindowSettings::kStartWithWindowsCheck) << false;
    QTest::newRow("zero size") << int(CWindowSettings::kScanZeroSizeCheck) << false;
    QTest::newRow("protect") << int(CWindowSettings::kProtectCheck) << false;
    QTest::newRow("password") << int(CWindowSettings::kPasswordEdit) << true;
    QTest::newRow("confirmation") << int(CWindowSettings::kConfirmEdit) << true;
}

void SettingsPageTest::clicksAndTypingMarkThePageChanged() {
    QFETCH(int, control);
    QFETCH(bool, typed);
    PageRig rig;
    rig.settings.m_protectWithPassword = 1;  // so the edits take typing
    rig.settings.SetPassword("secret");
    rig.Page();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    QVERIFY(rig.ButtonsDisabled());
    if (typed) {
        QTest::keyClicks(rig.Edit(control), QStringLiteral("x"));
    } else {
        rig.Click(control);
    }
    QVERIFY(rig.page->Changed());
    QVERIFY(rig.ButtonsEnabled());
    QCOMPARE(rig.page->PasswordEdited(), typed);
    // "Protect with password" switches the edits with it.
    const bool editsOn = control != CWindowSettings::kProtectCheck;
    QCOMPARE(rig.Edit(CWindowSettings::kPasswordEdit)->isEnabled(), editsOn);
    QCOMPARE(rig.Edit(CWindowSettings::kConfirmEdit)->isEnabled(), editsOn);
    // Nothing is stored before "Apply".
    QCOMPARE(rig.FileSize(), 0);
}

void SettingsPageTest::applySwitchesProtectionOnAndSavesTheHash() {
    PageRig rig;
    rig.Page();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    // Protection starts off and the fields are disabled, so it has to be switched on before they
    // take any typing.
    rig.Click(CWindowSettings::kProtectCheck);
    QVERIFY(rig.Edit(CWindowSettings::kPasswordEdit)->isEnabled());
    QTest::keyClicks(rig.Edit(CWindowSettings::kPasswordEdit), QStringLiteral("Pass word"));
    QTest::keyClicks(rig.Edit(CWindowSettings::kConfirmEdit), QStringLiteral("Pass word"));
    test::ModalAnswerer answerer;
    rig.Click(CWindowSettings::kApplyButton);

    QVERIFY(answerer.Seen().isEmpty());
    QCOMPARE(rig.settings.m_protectWithPassword, 1);
    // The hash must come from the typed text, capital letter and space included.
    QCOMPARE(rig.settings.m_passwordHash, PasswordHash("Pass word"));
    QVERIFY(rig.settings.VerifyPassword("Pass word"));
    // Size with a password hash stored. With protection off the same file takes 84 bytes, as a
    // later test checks.
    QCOMPARE(rig.FileSize(), 148);
    QVERIFY(QFileInfo::exists(rig.folder.filePath("forms.dat")));
    const QString marks = QString::fromStdString(rig.settings.m_passwordHash.substr(0, 8));
    // After "Apply" the typed text is gone and both fields show the marks of the new hash, just as
    // on a page opened afresh.
    QCOMPARE(rig.Edit(CWindowSettings::kPasswordEdit)->text(), marks);
    QCOMPARE(rig.Edit(CWindowSettings::kConfirmEdit)->text(), marks);
    QVERIFY(!rig.page->Changed() && !rig.page->PasswordEdited());
    QVERIFY(rig.ButtonsDisabled());

    // What was saved is what the next start loads.
    SettingsData next;
    // Only the folder is handed over, so the password check below depends on what the file held.
    next.m_installDir = rig.settings.m_installDir;
    QVERIFY(next.LoadSettings());
    QVERIFY(next.VerifyPassword("Pass word"));
}

void SettingsPageTest::applyRefusesAnEmptyOrUnmatchedPassword_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << QString()
                           << "The password field is empty. Please try again.";
    // The empty password is checked before the comparison, so this pair gets the "empty" message
    // although the two fields differ as well. The reverse case, a password without a confirmation,
    // counts as a mismatch.
    QTest::newRow("empty, confirmation typed") << QString() << "abc"
                                               << "The password field is empty. Please try again.";
    QTest::newRow("mismatch") << "abc"
                              << "abd"
                              << "The confirmation password does not match. Please try again.";
    // The two fields are compared with regard to case.
    QTest::newRow("case differs") << "abc"
                                  << "ABC"
                                  << "The confirmation password does not match. Please try again.";
    QTest::newRow("only one field")
        << "abc" << QString() << "The confirmation password does not match. Please try again.";
}

void SettingsPageTest::applyRefusesAnEmptyOrUnmatchedPassword() {
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, message);
    PageRig rig;
    rig.Page();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    // Changes an unrelated option too, so the checks below can show that a refused password holds
    // back the whole "Apply", not just its own part.
    rig.Click(CWindowSettings::kScanZeroSizeCheck);
    rig.Click(CWindowSettings::kProtectCheck);
    QTest::keyClicks(rig.Edit(CWindowSettings::kPasswordEdit), password);
    QTest::keyClicks(rig.Edit(CWindowSettings::kConfirmEdit), confirmation);
    test::ModalAnswerer answerer;
    rig.Click(CWindowSettings::kApplyButton);

    QCOMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Warning"));
    QCOMPARE(answerer.Seen()[0].text, message);
    // Nothing applied, nothing saved; the page keeps its changes.
    QCOMPARE(rig.settings.m_protectWithPassword, 0);
    QCOMPARE(rig.settings.m_scanZeroSizeFiles, 0);
    QVERIFY(rig.settings.m_passwordHash.empty());
    QVERIFY(!QFileInfo::exists(rig.folder.filePath("settings.dat")));
    QVERIFY(rig.page->Changed());
    QVERIFY(rig.ButtonsEnabled());
    // The refusal leaves the typed text in place, so the user can correct it without starting
    // over.
    QCOMPARE(rig.Edit(CWindowSettings::kConfirmEdit)->text(), confirmation);
}

void SettingsPageTest::applyKeepsOrReplacesTheStoredPassword() {
    PageRig rig;
    rig.settings.m_protectWithPassword = 1;
    rig.settings.SetPassword("old");
    const std::string oldHash = rig.settings.m_passwordHash;
    rig.Page();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    test::ModalAnswerer answerer;

    // Another option, the password fields untouched: the hash stays.
    rig.Click(CWindowSettings::kScanZeroSizeCheck);
    rig.Click(CWindowSettings::kApplyButton);
    QCOMPARE(rig.settings.m_scanZeroSizeFiles, 1);
    QCOMPARE(rig.settings.m_passwordHash, oldHash);

    // A character typed into the confirmation and taken back leaves the marks: the stored
    // password stays, rather than becoming the marks themselves.
    QLineEdit* confirm = rig.Edit(CWindowSettings::kConfirmEdit);
    // End puts the cursor behind the marks, so Backspace removes exactly the "z" and the eight
    // marks are left as they were.
    confirm->setFocus();
    QTest::keyClick(confirm, Qt::Key_End);
    QTest::keyClicks(confirm, QStringLiteral("z"));
    QTest::keyClick(confirm, Qt::Key_Backspace);
    // The edit flag stays set although the text is back to what it was, so "Apply" cannot rely on
    // the flag alone to spot a new password.
    QVERIFY(rig.page->PasswordEdited());
    rig.Click(CWindowSettings::kApplyButton);
    QCOMPARE(rig.settings.m_passwordHash, oldHash);
    QVERIFY(rig.settings.VerifyPassword("old"));

    // A new password in both fields replaces it.
    for (int id : {CWindowSettings::kPasswordEdit, CWindowSettings::kConfirmEdit}) {
        // With everything selected, the first key replaces the marks. Without it, "new" would be
        // added to them and become part of the password.
        rig.Edit(id)->selectAll();
        QTest::keyClicks(rig.Edit(id), QStringLiteral("new"));
    }
    rig.Click(CWindowSettings::kApplyButton);
    // The same answerer has watched every "Apply" so far, so none of them raised a box.
    QVERIFY(answerer.Seen().isEmpty());
    QCOMPARE(rig.settings.m_passwordHash, PasswordHash("new"));
    QCOMPARE(rig.FileSize(), 148);

    // The scan page hands the applied zero-size option to the engines.
    CWindowWiperEntries scanPage(rig.settings, {});
    QVERIFY(scanPage.ScanOptionsForWorker().scanZeroSizeFiles);
    rig.Click(CWindowSettings::kScanZeroSizeCheck);
    QVERIFY(scanPage.ScanOptionsForWorker().scanZeroSizeFiles);  // not before "Apply"
    rig.Click(CWindowSettings::kApplyButton);
    QVERIFY(!scanPage.ScanOptionsForWorker().scanZeroSizeFiles);
}

void SettingsPageTest::applyWithProtectionOffRemovesTheHash() {
    PageRig rig;
    rig.settings.m_protectWithPassword = 1;
    rig.settings.SetPassword("old");
    // Saves with the hash first, so the drop from 148 to 84 bytes shows that "Apply" rewrote the
    // file without it.
    QVERIFY(rig.settings.SaveSettings());
    QCOMPARE(rig.FileSize(), 148);
    rig.Page();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    // Switching protection off asks for no password, and the fields need no attention because they
    // are disabled along with it.
    rig.Click(CWindowSettings::kProtectCheck);
    rig.Click(CWindowSettings::kApplyButton);
    QCOMPARE(rig.settings.m_protectWithPassword, 0);
    QVERIFY(rig.settings.m_passwordHash.empty());
    QCOMPARE(rig.FileSize(), 84);
    QCOMPARE(rig.Edit(CWindowSettings::kPasswordEdit)->text(), QString());
    QVERIFY(!rig.Edit(CWindowSettings::kPasswordEdit)->isEnabled());
}

void SettingsPageTest::startWithTheSessionWritesAndRemovesTheAutostartEntry() {
    PageRig rig;
    rig.Page();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    const QString entry = rig.folder.filePath("autostart/VelloraRescueToolSuite.desktop");
    // The path follows XDG_CONFIG_HOME, which the rig has pointed at its own folder.
    QCOMPARE(AutostartEntryPath(), entry);

    rig.Click(CWindowSettings::kStartWithWindowsCheck);
    rig.Click(CWindowSettings::kApplyButton);
    QCOMPARE(rig.settings.m_startWithWindows, 1);
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("[Desktop Entry]")));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));
    // The path contains a space, so it is quoted as a whole, while the argument stays outside the
    // quotes.
    QVERIFY(lines.contains(QStringLiteral("Exec=\"/opt/my apps/vellora-rescue\" --autostart")));

    rig.Click(CWindowSettings::kStartWithWindowsCheck);
    rig.Click(CWindowSettings::kApplyButton);
    QCOMPARE(rig.settings.m_startWithWindows, 0);
    QVERIFY(!QFileInfo::exists(entry));
    // Off again with no entry there: no error, the option is stored.
    rig.Click(CWindowSettings::kScanZeroSizeCheck);
    rig.Click(CWindowSettings::kApplyButton);
    QCOMPARE(rig.settings.m_scanZeroSizeFiles, 1);

    // The Exec value follows the desktop-entry quoting rules.
    QCOMPARE(DesktopExecValue(QStringLiteral("/usr/bin/vellora-rescue")),
             QStringLiteral("/usr/bin/vellora-rescue"));
    // Two layers of escaping apply. Quoting puts a backslash before "$", and the desktop file's
    // own string rules double that backslash. The four in this literal are two in the file.
    QCOMPARE(DesktopExecValue(QStringLiteral("/a b/c$d")), QStringLiteral("\"/a b/c\\\\$d\""));
    // The quotation mark gets the same double treatment. The percent sign is doubled because a
    // single one starts a field code in an Exec line.
    QCOMPARE(DesktopExecValue(QStringLiteral("/a\"b/100%")), QStringLiteral("\"/a\\\\\"b/100%%\""));
}

void SettingsPageTest::leavingAsksToResetAndResetRestoresThePage() {
    PageRig rig;
    auto& page = rig.Page();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    // Nothing changed: no question.
    {
        // Each step has its own block, so one answerer is gone before the next one with other
        // replies takes over.
        test::ModalAnswerer answerer;
        QVERIFY(page.ConfirmDiscardSettings());
        QVERIFY(answerer.Seen().isEmpty());
    }
    rig.Click(CWindowSettings::kScanZeroSizeCheck);
    {
        test::ModalAnswerer answerer({QStringLiteral("No")});
        // "No" returns false, which tells the caller to stay on the page, and the changes are
        // kept.
        QVERIFY(!page.ConfirmDiscardSettings());
        QCOMPARE(answerer.Seen().size(), 1);
        QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Warning"));
        QCOMPARE(answerer.Seen()[0].text,
                 QStringLiteral("You didn't apply any changes. Do you want to reset them?"));
        QVERIFY(page.Changed());
        QVERIFY(rig.Check(CWindowSettings::kScanZeroSizeCheck)->isChecked());
    }
    {
        test::ModalAnswerer answerer({QStringLiteral("Yes")});
        // "Yes" resets the page before returning true, so leaving it afterwards raises no second
        // question.
        QVERIFY(page.ConfirmDiscardSettings());
        QCOMPARE(answerer.Seen().size(), 1);
        QVERIFY(!page.Changed());
        QVERIFY(!rig.Check(CWindowSettings::kScanZeroSizeCheck)->isChecked());
        QVERIFY(rig.ButtonsDisabled());
    }
    // "Reset" puts back the stored values, typed passwords included.
    rig.Click(CWindowSettings::kProtectCheck);
    QTest::keyClicks(rig.Edit(CWindowSettings::kPasswordEdit), QStringLiteral("typed"));
    rig.Click(CWindowSettings::kResetButton);
    QVERIFY(!rig.Check(CWindowSettings::kProtectCheck)->isChecked());
    QCOMPARE(rig.Edit(CWindowSettings::kPasswordEdit)->text(), QString());
    QVERIFY(!rig.Edit(CWindowSettings::kPasswordEdit)->isEnabled());
    QVERIFY(!page.Changed() && !page.PasswordEdited());
    QVERIFY(rig.ButtonsDisabled());
    // The stored option was never touched, since "Apply" was not pressed at any point in this
    // test.
    QCOMPARE(rig.settings.m_protectWithPassword, 0);
}

}  // namespace vellora

QTEST_MAIN(vellora::SettingsPageTest)
#include "settings_page_test.moc"
