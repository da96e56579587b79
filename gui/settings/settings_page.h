#pragma once
// The settings page: start with the desktop session, scan zero-size files, protect the program
// with a password (and the "restore modified date" option, shown disabled and always off).
// Changes stay on the page until "Apply", which stores and saves them; "Reset" throws them
// away. The main window asks ConfirmDiscardSettings before it leaves the page.

#include <QSize>
#include <QString>
#include <QWidget>

#include "core/settings/settings_store.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace vellora {

namespace settings_text {
inline constexpr const char* kStartWithWindows = "Start with Windows";
inline constexpr const char* kRestoreModifiedDate = "Restore the original last modified date";
inline constexpr const char* kScanZeroSize = "Scan files with zero size";
inline constexpr const char* kProtect = "Protect with password";
inline constexpr const char* kReenter = "(re-enter password)";
inline constexpr const char* kApply = "Apply";
inline constexpr const char* kReset = "Reset";
inline constexpr const char* kNoteFirstLine =
    "Note: The full list of options is available in 'Dorvane'";
inline constexpr const char* kNoteSecondLine =
    "Download it from http://www.tarnwick.example/dorvane/";
inline constexpr const char* kWarning = "Warning";
inline constexpr const char* kPasswordEmpty = "The password field is empty. Please try again.";
inline constexpr const char* kPasswordMismatch =
    "The confirmation password does not match. Please try again.";
inline constexpr const char* kDiscardQuestion =
    "You didn't apply any changes. Do you want to reset them?";
}  // namespace settings_text

// The per-user autostart entry that stands for "Start with Windows":
// $XDG_CONFIG_HOME/autostart/VelloraRescueToolSuite.desktop (~/.config when unset).
QString AutostartEntryPath();
// Writes the entry so the session starts `executable`, or deletes it. Failures are ignored,
// as the option is stored all the same.
void WriteAutostartEntry(bool on, const QString& executable);
// The Exec value for `executable`, quoted and escaped as desktop entries require.
QString DesktopExecValue(const QString& executable);

class CWindowSettings : public QWidget {
    Q_OBJECT
  public:
    // Control ids of the template, kept as object names ("694", ...).
    enum ControlId {
        kStartWithWindowsCheck = 694,
        kRestoreDateCheck = 1225,
        kScanZeroSizeCheck = 1226,
        kProtectCheck = 697,
        kPasswordEdit = 698,
        kConfirmEdit = 699,
        kApplyButton = 683,
        kResetButton = 695,
        kNote = 1228,
    };
    // The main window's minimum page size while this page is shown.
    static constexpr QSize kMinimumSize{480, 350};

    // `settings` outlives the page.
    explicit CWindowSettings(SettingsData& settings, QWidget* parent = nullptr);

    // True when leaving the page may go on: nothing unapplied, or the user chose to reset it.
    // "No" keeps the page and its changes and returns false.
    bool ConfirmDiscardSettings();
    // Fills the page again from the settings and clears `changed`.
    void Reset();
    // The "Apply" button's work; false when a check refused it.
    bool Apply();

    bool Changed() const { return m_changed; }
    bool PasswordEdited() const { return m_passwordEdited; }

    // Owner of the discard question: the main window; without one, the page's own window.
    void SetDialogOwner(QWidget* owner) { m_dialogOwner = owner; }
    // The program that autostart starts; the running executable unless set (tests set it).
    void SetExecutablePath(const QString& path) { m_executablePath = path; }

  private:
    void FillFromSettings();
    void ShowValues();
    void EnablePasswordEdits();
    void MarkChanged();
    void Warn(const char* text);

    SettingsData& m_settings;
    QWidget* m_dialogOwner = nullptr;
    QString m_executablePath;

    // Page state, as the controls show it after a fill or an apply.
    bool m_startWithWindows = false;
    bool m_restoreModifiedDate = false;
    bool m_scanZeroSizeFiles = false;
    bool m_protectWithPassword = false;
    QString m_passwordText;
    QString m_confirmText;
    bool m_passwordEdited = false;
    bool m_changed = false;

    QCheckBox* m_startCheck = nullptr;
    QCheckBox* m_restoreCheck = nullptr;
    QCheckBox* m_zeroSizeCheck = nullptr;
    QCheckBox* m_protectCheck = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit* m_confirmEdit = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QTextEdit* m_note = nullptr;
};

}  // namespace vellora
