#pragma once
// The password dialog that guards a locked program: one hidden-text field and "Ok". It closes
// with the OK result only when the typed password's hash matches the stored one; closing it
// otherwise is a cancel. At most one exists at a time: a request while one is open is
// refused at once, so a second tray double-click cannot stack a second dialog.

#include <QDialog>

#include "core/settings/settings_store.h"

class QLineEdit;
class QPushButton;

namespace vellora {

namespace password_text {
inline constexpr const char* kCaption = "Enter password";
inline constexpr const char* kLabel = "Password";
inline constexpr const char* kOk = "Ok";
inline constexpr const char* kError = "Error";
inline constexpr const char* kEnterPassword = "Please enter the password.";
inline constexpr const char* kWrongPassword = "Wrong password.";
}  // namespace password_text

class CCheckPassword : public QDialog {
    Q_OBJECT
  public:
    enum ControlId { kPasswordEdit = 1055, kOkButton = 1 };

    CCheckPassword(const SettingsData& settings, QWidget* owner = nullptr);
    ~CCheckPassword() override;

    // Runs the dialog modally; true only when the right password was typed. False at once,
    // without a dialog, while another password dialog is open.
    static bool AskPassword(const SettingsData& settings, QWidget* owner = nullptr);
    // Whether a password dialog is open now.
    static bool IsOpen();

    // The modal run: QDialog::Accepted only after the right password.
    int exec() override;

  private:
    void OnOk();

    const SettingsData& m_settings;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_okButton = nullptr;
};

}  // namespace vellora
