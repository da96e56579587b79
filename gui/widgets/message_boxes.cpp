#include "gui/widgets/message_boxes.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QWindow>

#include "gui/widgets/box_icons.h"
#include "gui/widgets/qt_worker_host.h"
#include "gui/widgets/readable_colour.h"

namespace vellora {
namespace {

// Geometry of the boxes, in pixels of the client area.
constexpr int kTextLeft = 15;
constexpr int kTextTop = 20;
// Text starts at 15; the frame starts at 5 and is 20 wider than the text. A width of 265 thus ends
// the text at 280 and the frame at 290, inside the 300-pixel box.
constexpr int kNarrowTextWidth = 265;
// The five-button box's text ends 10 pixels inside its frame, as the narrow boxes' text does.
constexpr int kWideTextWidth = 500;
constexpr int kNarrowBoxWidth = 300;
constexpr int kWideBoxWidth = 535;

// Button codes of the five-way question, left to right, and their ids.
constexpr std::array<int, 5> kFullCodes{1, 2, 0, 3, 4};
// Runs parallel to kFullCodes: the button at position 3 answers with code 3 and is named 20. The
// code 0 in the middle marks the cancelling button.
constexpr std::array<int, 5> kFullIds{1, 18, 2, 20, 19};
constexpr int kFullDefault = 3;  // "No"

// The box's message as a screen reader meets it: a static text whose name is the message, as
// a label's would be. The widget paints the text itself, so nothing else would tell.
class BoxTextAccessible : public QAccessibleWidget {
  public:
    explicit BoxTextAccessible(CBoxText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return static_cast<const CBoxText*>(widget())->Text();
        }
        return QAccessibleWidget::text(kind);
    }
};

// Qt asks this for other classes of object too; null leaves them to its remaining factories.
QAccessibleInterface* BoxTextAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(CBoxText::staticMetaObject.className())) {
        if (auto* text = qobject_cast<CBoxText*>(object)) {
            return new BoxTextAccessible(text);
        }
    }
    return nullptr;
}

}  // namespace

CBoxText::CBoxText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    // Stands for a disabled text control: it takes no focus and no clicks.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The static runs its initialiser once, with the first text made, so the factory is not
    // installed again for each box.
    static const bool accessible = [] {
        QAccessible::installFactory(&BoxTextAccessibleFactory);
        return true;
    }();
    (void)accessible;
}

int CBoxText::LineHeight() const {
    return QFontMetrics(font()).lineSpacing();
}

QStringList CBoxText::WrapLines(int width) const {
    QStringList lines;
    QString text = m_text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    QTextOption option;
    // A word longer than the line, such as a long path, is broken inside rather than running out
    // of the box.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& paragraph : paragraphs) {
        // Keeps blank lines: "a", an empty line and "b" give three lines. An empty message gives
        // one empty line.
        if (paragraph.isEmpty()) {
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

int CBoxText::LineCount(int width) const {
    return static_cast<int>(WrapLines(width).size());
}

// Matches the lines counted earlier as long as the widget has the width that was passed to
// LineCount, as CBoxBase sets it.
QStringList CBoxText::Lines() const {
    return WrapLines(width());
}

void CBoxText::SetTextAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void CBoxText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black as the boxes were drawn, unless the desktop's theme puts a dark face behind it:
    // then the theme's own text colour, as bright as its other labels (black lightened only
    // until it is readable is a grey that looks like a disabled control).
    const QColor face = palette().color(backgroundRole());
    const QColor black(Qt::black);
    const QColor themed = palette().color(foregroundRole());
    painter.setPen(ContrastRatio(black, face) >= 4.5    ? black
                   : ContrastRatio(themed, face) >= 4.5 ? themed
                                                        : ReadableOn(black, face));
    painter.setFont(font());
    const int lineHeight = LineHeight();
    const QStringList lines = Lines();
    for (int i = 0; i < lines.size(); ++i) {
        const QRect rect(0, i * lineHeight, width(), lineHeight);
        painter.drawText(rect, static_cast<int>(m_alignment) | Qt::AlignTop | Qt::TextSingleLine,
                         lines[i]);
    }
}

CBoxBase::CBoxBase(QWidget* owner, const QString& caption, const QString& label,
                   const QString& text, MessageIcon icon, int textWidth)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(caption);
    setWindowIcon(BoxIcon(icon));
    setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // What a screen reader reads out when the box comes up, beside its caption.
    setAccessibleDescription(text);

    m_frame = new QGroupBox(label, this);
    m_textControl = new CBoxText(text, this);
    const int lines = std::max(m_textControl->LineCount(textWidth), 1);
    // The rest of the box hangs on this height: two lines of 16 pixels give 32, a frame 62 high,
    // buttons from 67 and, in the narrow boxes, a client height of 92.
    m_textHeight = lines * m_textControl->LineHeight();
    m_textControl->setGeometry(kTextLeft, kTextTop, textWidth, m_textHeight);
    // One line stands centred over the whole area; more lines are left-aligned.
    m_textControl->SetTextAlignment(lines == 1 ? Qt::AlignHCenter : Qt::AlignLeft);
    m_frame->setGeometry(5, 0, textWidth + 20, m_textHeight + 30);
}

void CBoxBase::FinishLayout(int width, int extraHeight) {
    setFixedSize(width, m_textHeight + extraHeight);
}

void CBoxBase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A box asked for by a worker is modal to the main window only, and may come up while the
    // main window is not active or while the window manager is still activating the progress
    // window: then the keys went to that window, and only the mouse reached the box. The box
    // takes the keyboard when it appears and takes it back when another window of the program
    // becomes active before the user has pressed a key or a button.
    m_userActed = false;
    qApp->installEventFilter(this);
    m_focusWatch =
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &CBoxBase::FocusWindowChanged);
    TakeKeyboard();
}

void CBoxBase::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    disconnect(m_focusWatch);
    QDialog::hideEvent(event);
}

bool CBoxBase::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            m_userActed = true;
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void CBoxBase::TakeKeyboard() {
    raise();
    activateWindow();
    if (m_defaultButton != nullptr && m_defaultButton->isEnabled()) {
        m_defaultButton->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void CBoxBase::FocusWindowChanged(QWindow* window) {
    if (m_userActed || !isVisible() || window == nullptr || window == windowHandle()) {
        return;
    }
    // Only a plain window of the program: another box, a dialog of its own or a menu keeps the
    // keyboard it was given.
    QWidget* widget = nullptr;
    for (QWidget* topLevel : QApplication::topLevelWidgets()) {
        if (topLevel->windowHandle() == window) {
            widget = topLevel;
        }
    }
    if (widget == nullptr || widget->isModal() || qobject_cast<CBoxBase*>(widget) != nullptr ||
        widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip) {
        return;
    }
    TakeKeyboard();
}

CMessageBox::CMessageBox(QWidget* owner, const QString& caption, const QString& label,
                         const QString& text, MessageIcon icon)
    : CBoxBase(owner, caption, label, text, icon, kNarrowTextWidth) {
    const int h = TextHeight();
    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setGeometry(100, h + 35, 100, 20);
    m_ok->setDefault(true);
    m_defaultButton = m_ok;
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    FinishLayout(kNarrowBoxWidth, 60);
}

CAnswerBox::CAnswerBox(QWidget* owner, const QString& caption, const QString& label,
                       const QString& text, MessageIcon icon)
    : CBoxBase(owner, caption, label, text, icon, kNarrowTextWidth) {
    const int h = TextHeight();
    m_yes = new QPushButton(QStringLiteral("Yes"), this);
    m_yes->setObjectName(QStringLiteral("1"));
    m_yes->setGeometry(5, h + 35, 100, 20);
    m_no = new QPushButton(QStringLiteral("No"), this);
    m_no->setObjectName(QStringLiteral("2"));
    m_no->setGeometry(190, h + 35, 100, 20);
    // Enter answers No unless the focus has been moved; Escape and the close box reject, which
    // means No as well.
    m_no->setDefault(true);
    m_defaultButton = m_no;
    connect(m_yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_no, &QPushButton::clicked, this, &QDialog::reject);
    FinishLayout(kNarrowBoxWidth, 60);
}

CAnswerBoxFull::CAnswerBoxFull(QWidget* owner, const QString& caption, const QString& label,
                               const QString& text, MessageIcon icon,
                               const std::array<bool, 5>& enabled,
                               const std::array<QString, 5>& captions)
    : CBoxBase(owner, caption, label, text, icon, kWideTextWidth) {
    const int h = TextHeight();
    for (std::size_t k = 0; k < 5; ++k) {
        auto* button = new QPushButton(captions[k], this);
        button->setObjectName(QString::number(kFullIds[k]));
        button->setEnabled(enabled[k]);
        // The buttons start at 5, 110, 215, 320 and 425; the last ends at 525, level with the
        // frame's right edge in the 535-pixel box.
        button->setGeometry(5 + 105 * static_cast<int>(k), h + 35, 100, 25);
        const int code = kFullCodes[k];
        if (code == 0) {
            connect(button, &QPushButton::clicked, this, &QDialog::reject);
        } else {
            connect(button, &QPushButton::clicked, this, [this, code] {
                // Stored before accept, which ends exec and lets the caller read it.
                m_code = code;
                accept();
            });
        }
        m_buttons[k] = button;
    }
    // Chosen by position, even when the caller has disabled that button; showEvent then does not
    // focus it.
    m_buttons[kFullDefault]->setDefault(true);
    m_defaultButton = m_buttons[kFullDefault];
    FinishLayout(kWideBoxWidth, 70);
}

void ShowMessageBox(QWidget* owner, const QString& caption, const QString& label,
                    const QString& text, MessageIcon icon, Qt::WindowModality modality) {
    // Widgets may be made and used only on the interface thread, so the box lives wholly inside
    // the lambda. The arguments are captured by reference, which relies on this call waiting until
    // the box is closed.
    RunOnInterfaceThread([&] {
        CMessageBox box(owner, caption, label, text, icon);
        // Replaces the modality CBoxBase chose from the owner; it has to be set before exec shows
        // the window.
        box.setWindowModality(modality);
        box.exec();
    });
}

bool AskYesNo(QWidget* owner, const QString& caption, const QString& label, const QString& text,
              MessageIcon icon, Qt::WindowModality modality) {
    bool yes = false;
    RunOnInterfaceThread([&] {
        CAnswerBox box(owner, caption, label, text, icon);
        box.setWindowModality(modality);
        // Only the Yes button accepts; a box closed in another way gives false.
        yes = box.exec() == QDialog::Accepted;
    });
    return yes;
}

bool AskChoice(QWidget* owner, const QString& caption, const QString& label, const QString& text,
               MessageIcon icon, const QString& acceptCaption, const QString& rejectCaption) {
    bool accepted = false;
    RunOnInterfaceThread([&] {
        CAnswerBox box(owner, caption, label, text, icon);
        box.YesButton()->setText(acceptCaption);
        box.NoButton()->setText(rejectCaption);
        accepted = box.exec() == QDialog::Accepted;
    });
    return accepted;
}

// Returns 1, 2, 3 or 4 for the answering buttons from left to right, and 0 for the cancelling one
// in the middle.
int AskYesNoAll(QWidget* owner, const QString& caption, const QString& label, const QString& text,
                MessageIcon icon, const std::array<bool, 5>& enabled,
                const std::array<QString, 5>& captions, Qt::WindowModality modality) {
    int code = 0;
    RunOnInterfaceThread([&] {
        CAnswerBoxFull box(owner, caption, label, text, icon, enabled, captions);
        box.setWindowModality(modality);
        // Cancel, Escape and the close box end with the cancel result, whatever was stored.
        code = box.exec() == QDialog::Accepted ? box.Code() : 0;
    });
    return code;
}

}  // namespace vellora
