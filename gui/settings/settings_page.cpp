#include "gui/settings/settings_page.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSaveFile>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/widgets/message_boxes.h"
#include "gui/widgets/readable_colour.h"

namespace vellora {
namespace {

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// Both edits show this many hidden marks while a password is stored.
constexpr int kPlaceholderLength = 8;

// Takes the first eight characters of the hash, so "3fa9c1d27b04" gives "3fa9c1d2". An empty hash
// gives empty text, which leaves the edits blank.
QString Placeholder(const std::string& hash) {
    return QString::fromStdString(hash).left(kPlaceholderLength);
}

QLineEdit* PasswordEdit(int id, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(130);
    return edit;
}

}  // namespace

QString AutostartEntryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is treated like an unset one: "conf" fails this test just as an empty
    // string does, and both fall back to .config in the home directory.
    if (!config.startsWith(QLatin1Char('/'))) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/VelloraRescueToolSuite.desktop");
}

// Works in two passes whose order matters, because the second must also escape the backslashes the
// first one adds. For /opt/a$b the first pass gives "/opt/a\$b" with its quotes, and the second
// gives "/opt/a\\$b". A % alone does not call for quotes, so /opt/50%/x becomes /opt/50%%/x.
QString DesktopExecValue(const QString& executable) {
    // An argument holding a blank or another reserved character is put in double quotes,
    // with ", `, $ and \ escaped by a backslash inside them; then the value as a whole escapes
    // each backslash once more, and a field code mark % is doubled.
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (QChar c : executable) {
        quote = quote || kReserved.contains(c);
    }
    QString argument;
    if (quote) {
        argument = QStringLiteral("\"");
        for (QChar c : executable) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\')) {
                argument += QLatin1Char('\\');
            }
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = executable;
    }
    QString value;
    for (QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            value += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('%')) {
            value += QStringLiteral("%%");
        } else if (c == QLatin1Char('\n')) {
            // The line feed becomes a backslash and an n, which keeps the value on one line of the
            // entry. This backslash goes straight into the result and is not doubled.
            value += QStringLiteral("\\n");
        } else {
            value += c;
        }
    }
    return value;
}

void WriteAutostartEntry(bool on, const QString& executable) {
    const QString path = AutostartEntryPath();
    if (!on) {
        QFile::remove(path);
        return;
    }
    // QSaveFile does not create directories, so a missing autostart directory has to be made
    // first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed write
    // leaves an earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    // One arg call fills the only place marker. A second one chained after it would also search
    // the inserted path, where a % followed by a digit would be taken for a marker.
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Vellora Rescue Tool Suite\n"
                              "Exec=%1 --autostart\n"
                              "Icon=vellora-rescue\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(DesktopExecValue(executable));
    file.write(entry.toUtf8());
    file.commit();
}

// Builds the controls, connects them and calls Reset last, since Reset writes to the check boxes,
// both edits and both buttons and needs them all to exist.
CWindowSettings::CWindowSettings(SettingsData& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings) {
    auto* options = new QGroupBox(this);
    m_startCheck = new QCheckBox(Text(settings_text::kStartWithWindows), options);
    m_startCheck->setObjectName(QString::number(kStartWithWindowsCheck));
    m_restoreCheck = new QCheckBox(Text(settings_text::kRestoreModifiedDate), options);
    m_restoreCheck->setObjectName(QString::number(kRestoreDateCheck));
    m_zeroSizeCheck = new QCheckBox(Text(settings_text::kScanZeroSize), options);
    m_zeroSizeCheck->setObjectName(QString::number(kScanZeroSizeCheck));
    auto* optionsGrid = new QGridLayout(options);
    optionsGrid->addWidget(m_startCheck, 0, 0);
    optionsGrid->addWidget(m_restoreCheck, 1, 0);
    optionsGrid->addWidget(m_zeroSizeCheck, 1, 2);
    optionsGrid->setColumnStretch(1, 1);

    auto* password = new QGroupBox(this);
    m_protectCheck = new QCheckBox(Text(settings_text::kProtect), password);
    m_protectCheck->setObjectName(QString::number(kProtectCheck));
    m_passwordEdit = PasswordEdit(kPasswordEdit, password);
    m_confirmEdit = PasswordEdit(kConfirmEdit, password);
    auto* reenter = new QLabel(Text(settings_text::kReenter), password);
    // The first field has no label of its own on the page: it is the password the check box
    // above it protects with. Screen readers get the same names a person reads off the page.
    m_passwordEdit->setAccessibleName(QStringLiteral("Password"));
    reenter->setBuddy(m_confirmEdit);
    auto* passwordGrid = new QGridLayout(password);
    passwordGrid->addWidget(m_protectCheck, 0, 0, 1, 4);
    passwordGrid->addWidget(m_passwordEdit, 1, 0);
    passwordGrid->addWidget(reenter, 1, 2, Qt::AlignRight);
    passwordGrid->addWidget(m_confirmEdit, 1, 3);
    passwordGrid->setColumnStretch(1, 1);

    m_applyButton = new QPushButton(Text(settings_text::kApply), this);
    m_applyButton->setObjectName(QString::number(kApplyButton));
    m_resetButton = new QPushButton(Text(settings_text::kReset), this);
    m_resetButton->setObjectName(QString::number(kResetButton));
    for (auto* button : {m_applyButton, m_resetButton}) {
        // Keeps Enter from pressing these buttons when the page sits inside a QDialog, where push
        // buttons are auto-default otherwise.
        button->setAutoDefault(false);
        button->setMinimumWidth(90);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 0);
    buttons->addWidget(m_applyButton);
    buttons->addStretch(1);
    buttons->addWidget(m_resetButton);

    // The note: read-only, the button-face colour behind it, its whole text blue.
    m_note = new QTextEdit(this);
    m_note->setObjectName(QString::number(kNote));
    m_note->setReadOnly(true);
    m_note->setAccessibleName(QStringLiteral("Note"));
    m_note->setFrameShape(QFrame::NoFrame);
    m_note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette notePalette = m_note->palette();
    notePalette.setColor(QPalette::Base, palette().color(QPalette::Button));
    // The background is read back from notePalette, so Base has to be set before this line.
    const QColor blue = ReadableOn(Qt::blue, notePalette.color(QPalette::Base));
    notePalette.setColor(QPalette::Text, blue);
    m_note->setPalette(notePalette);
    m_note->setTextColor(blue);
    m_note->setPlainText(Text(settings_text::kNoteFirstLine) + QLatin1Char('\n') +
                         Text(settings_text::kNoteSecondLine));
    // Room for three lines plus the document margin above and below: with a spacing of 16 and a
    // margin of 4 that is 3 * 16 + 2 * 4 = 56 pixels. The note has two lines of its own, which
    // leaves one for wrapping; the scroll bars are off, so longer text needs a larger factor here.
    const int lineHeight = m_note->fontMetrics().lineSpacing();
    m_note->setFixedHeight(3 * lineHeight +
                           2 * static_cast<int>(m_note->document()->documentMargin()));

    auto* page = new QVBoxLayout(this);
    page->addWidget(options);
    page->addWidget(password);
    page->addLayout(buttons);
    page->addWidget(m_note);
    page->addStretch(1);

    // Clicks by the user, never the page's own filling, mark the page changed.
    for (auto* check : {m_startCheck, m_restoreCheck, m_zeroSizeCheck}) {
        connect(check, &QCheckBox::clicked, this, [this] { MarkChanged(); });
    }
    connect(m_protectCheck, &QCheckBox::clicked, this, [this] {
        EnablePasswordEdits();
        MarkChanged();
    });
    for (auto* edit : {m_passwordEdit, m_confirmEdit}) {
        // textEdited stays silent when setText is called. With textChanged, ShowValues would set
        // m_passwordEdited each time it put different text in the fields.
        connect(edit, &QLineEdit::textEdited, this, [this] {
            m_passwordEdited = true;
            MarkChanged();
        });
    }
    connect(m_applyButton, &QPushButton::clicked, this, [this] { Apply(); });
    connect(m_resetButton, &QPushButton::clicked, this, [this] { Reset(); });

    Reset();
}

// Both password members get the same placeholder, so an Apply that leaves the fields alone passes
// the empty and mismatch checks. The restore-date option is off whatever the settings hold.
void CWindowSettings::FillFromSettings() {
    m_startWithWindows = m_settings.m_startWithWindows != 0;
    m_scanZeroSizeFiles = m_settings.m_scanZeroSizeFiles != 0;
    m_restoreModifiedDate = false;
    m_protectWithPassword = m_settings.m_protectWithPassword != 0;
    m_passwordText = Placeholder(m_settings.m_passwordHash);
    m_confirmText = m_passwordText;
    ShowValues();
    m_passwordEdited = false;
}

void CWindowSettings::ShowValues() {
    m_startCheck->setChecked(m_startWithWindows);
    m_restoreCheck->setChecked(m_restoreModifiedDate);
    m_restoreCheck->setEnabled(false);
    m_zeroSizeCheck->setChecked(m_scanZeroSizeFiles);
    m_protectCheck->setChecked(m_protectWithPassword);
    m_passwordEdit->setText(m_passwordText);
    m_confirmEdit->setText(m_confirmText);
    // Comes after the check box is set, because it reads the state from that box and not from the
    // member.
    EnablePasswordEdits();
}

void CWindowSettings::EnablePasswordEdits() {
    const bool on = m_protectCheck->isChecked();
    m_passwordEdit->setEnabled(on);
    m_confirmEdit->setEnabled(on);
}

// m_changed and the enabled state of the two buttons belong together; Reset and Apply clear all
// three.
void CWindowSettings::MarkChanged() {
    m_changed = true;
    m_applyButton->setEnabled(true);
    m_resetButton->setEnabled(true);
}

void CWindowSettings::Warn(const char* text) {
    ShowMessageBox(this, Text(settings_text::kWarning), QString(), Text(text),
                   MessageIcon::Exclamation);
}

void CWindowSettings::Reset() {
    FillFromSettings();
    m_changed = false;
    m_applyButton->setEnabled(false);
    m_resetButton->setEnabled(false);
}

// Both checks run before the first setting is written, so a refusal leaves the settings, the
// autostart entry and the changed mark as they were and the user's input in the controls.
bool CWindowSettings::Apply() {
    m_startWithWindows = m_startCheck->isChecked();
    m_restoreModifiedDate = false;
    m_scanZeroSizeFiles = m_zeroSizeCheck->isChecked();
    m_protectWithPassword = m_protectCheck->isChecked();
    m_passwordText = m_passwordEdit->text();
    m_confirmText = m_confirmEdit->text();

    // With protection off the fields are not checked, as their text is dropped further down.
    if (m_protectWithPassword) {
        if (m_passwordText.isEmpty()) {
            Warn(settings_text::kPasswordEmpty);
            return false;
        }
        if (m_passwordText != m_confirmText) {
            Warn(settings_text::kPasswordMismatch);
            return false;
        }
    }
    m_confirmText.clear();

    m_settings.m_startWithWindows = m_startWithWindows ? 1 : 0;
    m_settings.m_restoreModifiedDate = 0;
    m_settings.m_scanZeroSizeFiles = m_scanZeroSizeFiles ? 1 : 0;

    WriteAutostartEntry(m_startWithWindows, m_executablePath.isEmpty()
                                                ? QCoreApplication::applicationFilePath()
                                                : m_executablePath);

    // Typing in a field and taking it back leaves the placeholder marks there: that is the
    // stored password unchanged, not a new password made of the stored hash's first digits,
    // which nobody could type later.
    const bool keepsStored = m_settings.m_protectWithPassword != 0 &&
                             !m_settings.m_passwordHash.empty() &&
                             m_passwordText == Placeholder(m_settings.m_passwordHash);
    // Compares with the stored flag, which still holds the old state, so this must stay above the
    // line that overwrites it.
    const bool switchingOn = m_protectWithPassword && m_settings.m_protectWithPassword == 0;
    // With protection already on and the fields untouched, the first part is false and the hash
    // stays. If they were edited back to the placeholder, keepsStored prevents the call. Going
    // from off to on with "secret" typed makes switchingOn true and keepsStored false, so "secret"
    // is set.
    if ((switchingOn || m_passwordEdited) && !keepsStored) {
        m_settings.SetPassword(m_passwordText.toStdString());
    }
    m_passwordEdited = false;
    m_settings.m_protectWithPassword = m_protectWithPassword ? 1 : 0;

    if (m_protectWithPassword) {
        // Read after SetPassword, so the fields show the start of the hash now stored in place of
        // the typed text, and the next Apply sees an unchanged password.
        m_passwordText = Placeholder(m_settings.m_passwordHash);
        m_confirmText = m_passwordText;
    } else {
        // Without a hash the placeholder is empty too, so switching protection on later demands a
        // new password: blank fields are refused as empty.
        m_settings.m_passwordHash.clear();
        m_passwordText.clear();
        m_confirmText.clear();
    }

    // Saving waits until the flag and the hash agree, so both reach the store together.
    m_settings.SaveSettings();
    m_settings.SaveFormsMarker();

    ShowValues();
    m_changed = false;
    m_applyButton->setEnabled(false);
    m_resetButton->setEnabled(false);
    return true;
}

// Answering no changes nothing, so the page can stay open with its edits. Answering yes reloads
// the stored values first, and a second call then returns true without asking.
bool CWindowSettings::ConfirmDiscardSettings() {
    if (!m_changed) {
        return true;
    }
    QWidget* owner = m_dialogOwner != nullptr ? m_dialogOwner : window();
    if (!AskYesNo(owner, Text(settings_text::kWarning), QString(),
                  Text(settings_text::kDiscardQuestion), MessageIcon::Question)) {
        return false;
    }
    Reset();
    return true;
}

}  // namespace vellora
