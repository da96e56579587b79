#pragma once
// The program's icon in the system tray and its menu. Closing the main window hides it into the
// tray, where the program lives on until "Exit"; a double click on the icon (or, where the
// desktop draws the menu itself, a single click) opens the window again.

#include <QObject>
#include <QSystemTrayIcon>

class QWidget;

namespace vellora {

class CTrayMenu;

class CTrayIcon : public QObject {
    Q_OBJECT
  public:
    // The icon and its menu are children of `window`, which they open.
    explicit CTrayIcon(QWidget* window);

    // Makes the menu (owner-drawn, or in the plain form where the desktop draws it) and shows
    // the icon.
    void Create();
    // Hides the icon and the menu; both go once control is back in the event loop.
    void Remove();

    QSystemTrayIcon* Icon() const { return m_icon; }
    CTrayMenu* Menu() const { return m_menu; }

    // The first time in a run the window is closed into the tray, the tray says where it went.
    void GiveHint();

  signals:
    // A command chosen in the menu.
    void Command(int command);
    // The window should come forward (before its menu opens, too).
    void BringToFrontRequested();
    // The icon asks for the window to open.
    void OpenRequested();
    // The hint has been shown with this text.
    void HintShown(const QString& text);

  private:
    void Activated(QSystemTrayIcon::ActivationReason reason);

    QWidget* m_window;
    QSystemTrayIcon* m_icon = nullptr;
    CTrayMenu* m_menu = nullptr;
    bool m_hintGiven = false;
};

}  // namespace vellora
