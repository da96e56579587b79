#include "gui/shell/shell_toolbar.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QPainter>
#include <QToolButton>

#include "gui/resources.h"
#include "gui/widgets/toolbar_extension.h"

namespace vellora {
namespace {

// The toolbar, left to right: picture, command and text; spacers have neither picture nor
// text.
struct ToolbarButton {
    int image;
    int command;
    const char* text;
};
constexpr ToolbarButton kToolbarButtons[] = {
    {res::IDB_TOOLS, kCommandTools, "Tools"}, {res::IDB_HELP, kCommandHelp, "Help"},
    {res::IDB_SPACER, kCommandSpacer, ""},    {res::IDB_LOCK, kCommandLock, "Lock"},
    {res::IDB_SPACER, kCommandSpacer, ""},    {res::IDB_SAVE, kCommandSave, "Save"},
    {res::IDB_EXIT, kCommandExit, "Exit"},
};

// How a screen reader meets the toolbar. The toolkit calls every button that can show itself
// pressed a check box, but these are buttons: "Tools" and "Help" are pressed while their section
// is the one shown, "Lock" while the program is locked, and "Save" and "Exit" only while their
// command runs. The spacers are gaps, not buttons.
enum class ToolbarButtonKind { Section, Lock, Command, Spacer };

ToolbarButtonKind KindOf(int command) {
    switch (command) {
        case kCommandTools:
        case kCommandHelp:
            return ToolbarButtonKind::Section;
        case kCommandLock:
            return ToolbarButtonKind::Lock;
        case kCommandSpacer:
            return ToolbarButtonKind::Spacer;
        default:
            return ToolbarButtonKind::Command;
    }
}

class CToolbarButtonAccessible : public QAccessibleWidget {
  public:
    explicit CToolbarButtonAccessible(QToolButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::Role role() const override {
        return Kind() == ToolbarButtonKind::Spacer ? QAccessible::Separator : QAccessible::Button;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const QString name = Button()->accessibleName();
            return name.isEmpty() ? Button()->text() : name;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        switch (Kind()) {
            case ToolbarButtonKind::Section:
            case ToolbarButtonKind::Lock:
                // A toggle button: pressed is its "checked".
                state.checkable = true;
                state.checked = Button()->isChecked();
                state.pressed = Button()->isDown();
                break;
            case ToolbarButtonKind::Command:
                // Shown pressed while its command runs ("Save" while its message is open).
                state.pressed = Button()->isDown() || Button()->isChecked();
                break;
            case ToolbarButtonKind::Spacer:
                break;
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (Kind() != ToolbarButtonKind::Spacer && Button()->isEnabled()) {
            names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() && Kind() != ToolbarButtonKind::Spacer &&
            Button()->isEnabled()) {
            // As a click: the command may open a box, which must not run inside the screen
            // reader's request.
            Button()->animateClick();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

  private:
    QToolButton* Button() const { return static_cast<QToolButton*>(widget()); }
    // Asked each time: the interface may be made while the toolbar is still adding the
    // button, before the button carries its command.
    ToolbarButtonKind Kind() const { return KindOf(widget()->objectName().toInt()); }
};

}  // namespace

CShellToolBar::CShellToolBar(QWidget* parent) : QToolBar(parent) {
    setObjectName(QString::number(kToolbarId));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(res::kToolbarImageSize);
    // Room below the buttons for the etched line.
    setContentsMargins(2, 2, 2, 5);
    NameToolbarExtension(this);
}

void CShellToolBar::AddButtons(const std::function<void(int)>& onCommand) {
    for (const auto& button : kToolbarButtons) {
        auto* action = addAction(res::ResourceIcon(button.image), QString::fromUtf8(button.text));
        auto* widget = qobject_cast<QToolButton*>(widgetForAction(action));
        widget->setObjectName(QString::number(button.command));
        m_positions.push_back(widget);
        if (button.command == kCommandSpacer) {
            // A gap the width of a button: no picture, no text, no command. A screen reader
            // calls it what it is.
            action->setEnabled(false);
            widget->setAccessibleName(QStringLiteral("Separator"));
            continue;
        }
        action->setCheckable(button.command == kCommandTools || button.command == kCommandHelp ||
                             button.command == kCommandSave);
        m_buttons.insert(button.command, widget);
        const int command = button.command;
        connect(action, &QAction::triggered, this, [onCommand, command] { onCommand(command); });
    }
}

QToolButton* CShellToolBar::ButtonAt(int position) const {
    return position >= 0 && position < m_positions.size() ? m_positions[position] : nullptr;
}

void CShellToolBar::PressOnly(int command) {
    for (int released : {kCommandTools, kCommandHelp, kCommandSave, kCommandLock, kCommandExit}) {
        if (auto* button = m_buttons.value(released)) {
            button->setCheckable(true);
            button->setChecked(false);
        }
    }
    if (auto* button = m_buttons.value(command)) {
        button->setCheckable(true);
        button->setChecked(true);
    }
}

void CShellToolBar::TakeTabFocus() {
    for (QToolButton* button : std::as_const(m_buttons)) {
        button->setFocusPolicy(Qt::TabFocus);
    }
}

QAccessibleInterface* CShellToolBar::AccessibleButton(const QString& className, QObject* object) {
    // The toolbar's own buttons; its extension button is a class of its own.
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget != nullptr && className == QLatin1String("QToolButton") &&
        className == QLatin1String(object->metaObject()->className()) &&
        qobject_cast<CShellToolBar*>(widget->parentWidget()) != nullptr) {
        return new CToolbarButtonAccessible(static_cast<QToolButton*>(widget));
    }
    return nullptr;
}

void CShellToolBar::paintEvent(QPaintEvent* event) {
    QToolBar::paintEvent(event);
    // A 2-pixel etched line along the bottom edge.
    QPainter painter(this);
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom - 3, width(), bottom - 3);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom - 2, width(), bottom - 2);
}

}  // namespace vellora
