#pragma once
// Every icon and picture of the desktop program, named by its resource number. The pictures
// are our own SVG drawings, compiled in from resources/vellora.qrc under ":/res/<number>.svg".

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QtGlobal>

// The pictures live in a static library, whose resource registration nothing would pull into
// the program by itself: every lookup below registers them first.
inline void VelloraRegisterResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(vellora);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace vellora::res {

// Toolbar pictures, 40 x 32, in the order of the toolbar's image list.
inline constexpr int IDB_TOOLS = 95;   // a pencil
inline constexpr int IDB_HELP = 24;    // a book with a question mark
inline constexpr int IDB_SPACER = 31;  // empty; fills the spacer slots
inline constexpr int IDB_LOCK = 93;    // a padlock
inline constexpr int IDB_SAVE = 26;    // a diskette
inline constexpr int IDB_EXIT = 25;    // a door

// Tray menu pictures, 20 x 20.
inline constexpr int IDB_MENU_ABOUT = 87;
inline constexpr int IDB_MENU_EXIT = 88;
inline constexpr int IDB_MENU_HELP = 89;
inline constexpr int IDB_MENU_OPEN = 90;
inline constexpr int IDB_MENU_LOCK = 92;
inline constexpr int IDB_MENU_UPDATE = 94;

// The about page's logo, 212 x 215.
inline constexpr int IDB_LOGO = 116;

// Icons.
inline constexpr int IDI_TRAY = 68;           // small tray icon
inline constexpr int IDI_TRAY_CLASSIC = 203;  // the same, for older desktops
inline constexpr int IDI_APPLICATION = 200;   // window and desktop-entry icon
inline constexpr int IDI_EXCLAMATION = 201;   // an exclamation mark in a circle
inline constexpr int IDI_QUESTION = 202;      // a question mark in a circle

// Size of one toolbar picture.
inline constexpr QSize kToolbarImageSize{40, 32};

inline QString ResourcePath(int id) {
    VelloraRegisterResources();
    return QStringLiteral(":/res/%1.svg").arg(id);
}

inline QIcon ResourceIcon(int id) {
    return QIcon(ResourcePath(id));
}

// The picture rendered at `size` (the SVG scales without loss).
inline QPixmap ResourcePixmap(int id, QSize size) {
    return QIcon(ResourcePath(id)).pixmap(size);
}

}  // namespace vellora::res
