#pragma once
// The main window's toolbar: "Tools", "Help", "Lock", "Save" and "Exit" with gaps between the
// groups, flat, with a 2-pixel etched line along its bottom edge. Its buttons carry their
// command as their object name; a screen reader meets them as buttons, the gaps as separators.

#include <QList>
#include <QMap>
#include <QToolBar>
#include <functional>

class QAccessibleInterface;
class QToolButton;

namespace vellora {

// Toolbar commands.
enum ToolbarCommand : int {
    kCommandTools = 2000,
    kCommandHelp = 2001,
    kCommandSpacer = 2002,
    kCommandLock = 2003,
    kCommandSave = 2005,
    kCommandExit = 2006,
};

class CShellToolBar : public QToolBar {
    Q_OBJECT
  public:
    enum { kToolbarId = 152 };

    explicit CShellToolBar(QWidget* parent);

    // Adds the seven buttons, spacers included, left to right; a click on a real one calls
    // `onCommand` with its command.
    void AddButtons(const std::function<void(int)>& onCommand);

    // The real button of `command`, or null.
    QToolButton* Button(int command) const { return m_buttons.value(command); }
    // The button at `position`, spacers counted, or null.
    QToolButton* ButtonAt(int position) const;
    // Shows `command`'s button pressed and releases the others.
    void PressOnly(int command);
    // Every real button in the Tab chain.
    void TakeTabFocus();

    // How a screen reader meets one of the toolbar's own buttons; null for any other object.
    static QAccessibleInterface* AccessibleButton(const QString& className, QObject* object);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QMap<int, QToolButton*> m_buttons;  // by command, the real buttons only
    QList<QToolButton*> m_positions;    // the seven buttons, spacers included, left to right
};

}  // namespace vellora
