// Locking the program: with "Protect with password" on, "Lock" hides every window of the program
// and only the password opens them again; the tray icon stays, as the way back.

#include <QApplication>
#include <QMenu>

#include "gui/settings/check_password.h"
#include "gui/shell/main_window.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

constexpr const char* kLockHint =
    "To lock the program, you need to turn on the 'Protect with password' option!";

}  // namespace

bool CMainWindow::IsLocked() const {
    return !m_exited && m_appData.m_protectWithPassword != 0 && !isVisible();
}

void CMainWindow::ShowWindowsHiddenByLock() {
    for (const auto& widget : m_hiddenByLock) {
        if (widget) {
            widget->show();
        }
    }
    m_hiddenByLock.clear();
}

bool CMainWindow::AskPassword() {
    return CCheckPassword::AskPassword(m_appData);
}

void CMainWindow::LockProgram() {
    if (m_appData.m_protectWithPassword != 0) {
        // Every window of the program goes, not only this one: the progress window shows the
        // names being scanned or restored. They come back with the password.
        // The tray icon stays: it is how the program is opened again. On X11 Qt docks it as a
        // window of its own, which the window manager never sees; hidden, the tray host drops
        // it and does not take it back when it is shown again.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            const bool docked = widget->windowFlags().testFlag(Qt::BypassWindowManagerHint) ||
                                widget->objectName() == QLatin1String("QSystemTrayIconSys");
            if (widget != this && widget->isVisible() && !docked &&
                qobject_cast<QMenu*>(widget) == nullptr) {
                m_hiddenByLock.push_back(widget);
                widget->hide();
            }
        }
        hide();
        return;
    }
    ShowMessageBox(this, QString::fromUtf8(kProductName), QString(), QString::fromUtf8(kLockHint),
                   MessageIcon::Exclamation);
}

}  // namespace vellora
