#include "gui/shell/tray_icon.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QWidget>

#include "gui/resources.h"
#include "gui/shell/main_window.h"
#include "gui/shell/tray_menu.h"

namespace vellora {
namespace {

constexpr const char* kTrayHint =
    "The program keeps running here in the tray. Double-click its icon to open the window "
    "again; \"Exit\" in the icon's menu ends the program.";
constexpr int kTrayHintMs = 10000;

}  // namespace

CTrayIcon::CTrayIcon(QWidget* window) : QObject(window), m_window(window) {}

void CTrayIcon::Create() {
    m_menu = new CTrayMenu(m_window);
    m_menu->setObjectName(QStringLiteral("10"));
    m_menu->SetLinks(ChooseLinks(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch()),
                                 static_cast<int>(TrayLinkList().size())));
    m_menu->PrepareTrayMenu(TrayMenuDrawing::Program);
    connect(m_menu, &CTrayMenu::Command, this, &CTrayIcon::Command);

    m_icon = new QSystemTrayIcon(res::ResourceIcon(res::IDI_TRAY), m_window);
    m_icon->setObjectName(QStringLiteral("150"));
    m_icon->setToolTip(QStringLiteral("%1 \n").arg(QString::fromUtf8(kProductName)));
    // Where the desktop draws tray menus (a StatusNotifierItem host), the menu becomes a
    // description the desktop renders: it then takes the plain form. Elsewhere Qt shows the
    // popup itself, and the menu is opened, owner-drawn, from the icon's right click.
    m_icon->setContextMenu(m_menu);
    if (m_menu->platformMenu() != nullptr) {
        m_menu->PrepareTrayMenu(TrayMenuDrawing::Desktop);
    } else {
        m_icon->setContextMenu(nullptr);
    }
    connect(m_icon, &QSystemTrayIcon::activated, this, &CTrayIcon::Activated);
    // On X11 the icon docks into a tray that appears later too; elsewhere only an existing
    // tray can take it.
    if (QSystemTrayIcon::isSystemTrayAvailable() ||
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        m_icon->show();
    }
}

void CTrayIcon::Remove() {
    // "Exit" may come from the tray menu itself, from inside its own click: both go once
    // control is back in the event loop.
    if (m_icon != nullptr) {
        m_icon->hide();
        m_icon->setContextMenu(nullptr);
        m_icon->deleteLater();
        m_icon = nullptr;
    }
    if (m_menu != nullptr) {
        m_menu->hide();
        m_menu->deleteLater();
        m_menu = nullptr;
    }
}

void CTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            emit BringToFrontRequested();
            emit OpenRequested();
            break;
        case QSystemTrayIcon::Trigger:
            // A desktop that draws the menu itself reports a single click on the icon, and
            // no double click.
            if (m_menu != nullptr && m_menu->Drawing() == TrayMenuDrawing::Desktop) {
                emit BringToFrontRequested();
                emit OpenRequested();
            }
            break;
        case QSystemTrayIcon::Context:
            if (m_menu != nullptr && m_menu->Drawing() == TrayMenuDrawing::Program) {
                emit BringToFrontRequested();
                m_menu->OpenTrayMenu(QCursor::pos());
            }
            break;
        default:
            break;
    }
}

void CTrayIcon::GiveHint() {
    // A window that vanishes on its close box looks like a program that ended: the first time
    // in a run, the tray says where it went.
    if (m_hintGiven || m_icon == nullptr) {
        return;
    }
    m_hintGiven = true;
    const QString hint = QString::fromUtf8(kTrayHint);
    m_icon->showMessage(QString::fromUtf8(kProductName), hint, QSystemTrayIcon::Information,
                        kTrayHintMs);
    emit HintShown(hint);
}

}  // namespace vellora
