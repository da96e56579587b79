#pragma once
// The program's own message and question boxes. Each sizes itself to its text: a text area of
// fixed width that grows by one line height per wrapped line, a frame around it, and the
// buttons below. The helpers may be called from any thread: from a worker thread the box is
// shown by the interface thread and the worker waits for the answer.

#include <QDialog>
#include <QString>
#include <array>
#include <vector>

#include "core/catalogue/worker_host.h"

class QGroupBox;
class QWindow;
class QPushButton;

namespace vellora {

// Resource numbers of the two box icons (the small title-bar icon).
inline constexpr int ICON_EXCLAMATION = 201;
inline constexpr int ICON_QUESTION = 202;

// Shows a box with one "Ok" button; returns when it is closed. A box blocks the whole program
// unless `modality` says otherwise (a worker's box leaves its progress window's Cancel free).
void ShowMessageBox(QWidget* owner, const QString& caption, const QString& label,
                    const QString& text, MessageIcon icon,
                    Qt::WindowModality modality = Qt::ApplicationModal);

// Asks a yes/no question; true only for "Yes". Enter chooses "No"; closing the box counts as "No".
bool AskYesNo(QWidget* owner, const QString& caption, const QString& label, const QString& text,
              MessageIcon icon, Qt::WindowModality modality = Qt::ApplicationModal);

// The yes/no box with its two buttons named for the choice: true only for `acceptCaption`
// (left), `rejectCaption` (right) is the default button, and Escape or closing chooses it.
bool AskChoice(QWidget* owner, const QString& caption, const QString& label, const QString& text,
               MessageIcon icon, const QString& acceptCaption, const QString& rejectCaption);

// Asks the five-way question. Buttons left to right: "Yes" (1), "Yes for all" (2),
// "Cancel" (0), "No" (3, the default button), "No for all" (4); closing the box returns 0.
int AskYesNoAll(QWidget* owner, const QString& caption, const QString& label, const QString& text,
                MessageIcon icon, const std::array<bool, 5>& enabled,
                const std::array<QString, 5>& captions,
                Qt::WindowModality modality = Qt::ApplicationModal);

// The word-wrapped text of a box: draws its lines one line height apart, centred when there
// is only one. Words wider than the area are broken anywhere, so no text is ever cut off.
class CBoxText : public QWidget {
    Q_OBJECT
  public:
    CBoxText(const QString& text, QWidget* parent);

    // Lines the text takes at the given width, each paragraph wrapped on its own.
    int LineCount(int width) const;
    int LineHeight() const;
    // The texts of the lines as they are drawn at the current width.
    QStringList Lines() const;
    Qt::Alignment TextAlignment() const { return m_alignment; }
    void SetTextAlignment(Qt::Alignment alignment);
    const QString& Text() const { return m_text; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QStringList WrapLines(int width) const;

    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

// Shared frame of the three boxes: caption, icon, text control and frame, laid out for a text
// area of the given width.
class CBoxBase : public QDialog {
    Q_OBJECT
  public:
    CBoxBase(QWidget* owner, const QString& caption, const QString& label, const QString& text,
             MessageIcon icon, int textWidth);

    CBoxText* TextControl() const { return m_textControl; }
    QGroupBox* Frame() const { return m_frame; }
    // H: the height of the text, the line count times the line height.
    int TextHeight() const { return m_textHeight; }

  protected:
    // Sizes the client area to width × (H + extra) and centres the box over its owner.
    void FinishLayout(int width, int extraHeight);
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPushButton* m_defaultButton = nullptr;

  private:
    // Takes the keyboard: activates the box's window and focuses the default button.
    void TakeKeyboard();
    // Another window of the program became active without the user asking for it.
    void FocusWindowChanged(QWindow* window);

    // The user has pressed a key or a mouse button since the box appeared.
    bool m_userActed = false;
    QMetaObject::Connection m_focusWatch;
    CBoxText* m_textControl = nullptr;
    QGroupBox* m_frame = nullptr;
    int m_textHeight = 0;
};

// One "Ok" button; client area 300 × (H + 60).
class CMessageBox : public CBoxBase {
    Q_OBJECT
  public:
    CMessageBox(QWidget* owner, const QString& caption, const QString& label, const QString& text,
                MessageIcon icon);
    QPushButton* OkButton() const { return m_ok; }

  private:
    QPushButton* m_ok = nullptr;
};

// "Yes" accepts, "No" (the default button) rejects; client area 300 × (H + 60).
class CAnswerBox : public CBoxBase {
    Q_OBJECT
  public:
    CAnswerBox(QWidget* owner, const QString& caption, const QString& label, const QString& text,
               MessageIcon icon);
    QPushButton* YesButton() const { return m_yes; }
    QPushButton* NoButton() const { return m_no; }

  private:
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
};

// Five buttons; client area 535 × (H + 70). Result() holds the code of the button pressed.
class CAnswerBoxFull : public CBoxBase {
    Q_OBJECT
  public:
    CAnswerBoxFull(QWidget* owner, const QString& caption, const QString& label,
                   const QString& text, MessageIcon icon, const std::array<bool, 5>& enabled,
                   const std::array<QString, 5>& captions);
    // Button k, k = 0..4 from left to right.
    QPushButton* Button(int k) const { return m_buttons[static_cast<std::size_t>(k)]; }
    int Code() const { return m_code; }

  private:
    std::array<QPushButton*, 5> m_buttons{};
    int m_code = 0;
};

}  // namespace vellora
