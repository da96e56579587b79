/*
 * Asks for the password in a modal dialog and ends with Accepted once SettingsData::VerifyPassword
 * takes the typed text. AskPassword puts the dialog on the stack and runs exec, which raises a
 * flag shared by all instances for as long as the event loop runs. OnOk decides each try: it
 * accepts, or shows a message and leaves the dialog open. The settings are held by reference, so
 * they must outlive the dialog.
 */
#include "gui/settings/check_password.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// The one password dialog that may be open; it guards against the tray asking again while
// the dialog's own event loop runs.
bool s_passwordDialogOpen = false;

}  // namespace

CCheckPassword::CCheckPassword(const SettingsData& settings, QWidget* owner)
    : QDialog(owner), m_settings(settings) {
    setWindowTitle(Text(password_text::kCaption));
    auto* label = new QLabel(Text(password_text::kLabel), this);
    label->setAlignment(Qt::AlignCenter);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QString::number(kPasswordEdit));
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setMinimumWidth(170);
    // The label names the field for a screen reader too.
    label->setBuddy(m_edit);
    m_okButton = new QPushButton(Text(password_text::kOk), this);
    m_okButton->setObjectName(QString::number(kOkButton));
    // As the default button it is also pressed by Enter in the field.
    m_okButton->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_edit, 0, 1);
    grid->addWidget(m_okButton, 1, 1);
    grid->setColumnStretch(1, 1);
    setFixedSize(sizeHint());

    connect(m_okButton, &QPushButton::clicked, this, [this] { OnOk(); });
}

CCheckPassword::~CCheckPassword() = default;

bool CCheckPassword::IsOpen() {
    return s_passwordDialogOpen;
}

int CCheckPassword::exec() {
    // A refused call returns before it touches the flag, so the dialog already running keeps its
    // hold on it.
    if (s_passwordDialogOpen) {
        return QDialog::Rejected;
    }
    s_passwordDialogOpen = true;
    m_edit->setFocus();
    const int result = QDialog::exec();
    s_passwordDialogOpen = false;
    return result;
}

bool CCheckPassword::AskPassword(const SettingsData& settings, QWidget* owner) {
    // Tested here as well as in exec, so that a refused request builds no widgets.
    if (s_passwordDialogOpen) {
        return false;
    }
    CCheckPassword dialog(settings, owner);
    return dialog.exec() == QDialog::Accepted;
}

void CCheckPassword::OnOk() {
    const QString typed = m_edit->text();
    // Empty text gets its own message and never reaches VerifyPassword.
    if (typed.isEmpty()) {
        ShowMessageBox(this, Text(password_text::kError), QString(),
                       Text(password_text::kEnterPassword), MessageIcon::Exclamation);
        return;
    }
    if (m_settings.VerifyPassword(typed.toStdString())) {
        accept();
        return;
    }
    ShowMessageBox(this, Text(password_text::kError), QString(),
                   Text(password_text::kWrongPassword), MessageIcon::Exclamation);
    m_edit->clear();
    m_edit->setFocus();
}

}  // namespace vellora
