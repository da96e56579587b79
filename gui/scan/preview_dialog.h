#pragma once
// The image preview: the "Preview" button of the main scan page reads one catalogue row's bytes
// straight from the scanned volume and shows them decoded and scaled in a modal window.

#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/codec/codec_image.h"

class QLabel;
class QPushButton;
class QWidget;

namespace vellora {

struct AppData;

namespace preview_text {
inline constexpr const char* kSelectFirst = "Please select the file you want to preview";
inline constexpr const char* kNotSupported = "The 'Preview' option doesn't support '%1' files";
inline constexpr const char* kCorrupt =
    "Unfortunately 'Preview' is not possible. The file may be corrupted";
inline constexpr const char* kUnreadable = "Part of the file could not be read: %1.";
inline constexpr const char* kDecoderReason = "The picture could not be decoded: %1.";
// "Cannot open <volume>: <reason>."
QString CannotOpen(const QString& volume, const QString& reason);
// A file above the most the preview reads into memory.
QString TooLarge(std::uint64_t size);
inline constexpr const char* kTitle = "%1 preview ";  // the blank after "preview" is the title's
// Going through several selected pictures.
inline constexpr const char* kPrevious = "Previous";
inline constexpr const char* kNext = "Next";
inline constexpr const char* kPreviousName = "Previous picture";
inline constexpr const char* kNextName = "Next picture";
inline constexpr const char* kPosition = "%1 of %2";
}  // namespace preview_text

// Previews catalogue row `row` (the list's "Number" cell minus 1 of the topmost selected row,
// or nothing when no row is selected) on the interface thread. Tells the user through a
// message box owned by `page` when nothing is selected or the row's type cannot be previewed;
// otherwise reads the row's bytes from the volume of the last scan and runs the preview window
// modally. Returns when that window has closed. Call it only while no worker runs.
void PreviewRow(QWidget* page, const AppData& data, std::optional<std::size_t> row);

// The same for the selected catalogue rows `rows`, top to bottom as the list shows them: the
// window shows the first picture among them, and its Previous and Next go through the others.
// Rows of other types are passed over; when no row is a picture, the first row's type is named.
void PreviewRows(QWidget* page, const AppData& data, const std::vector<std::size_t>& rows);

// Whether the "Preview" button has something to show for the selected catalogue rows `rows`:
// nothing selected (pressing it then asks for a selection), or at least one picture among them.
bool CanPreview(const AppData& data, const std::vector<std::size_t>& rows);

// The types the preview shows, exactly as the "Type" cell holds them.
bool IsPreviewType(const QString& type);

// The preview window (dialog 100). Fill the four inputs between constructing and running it;
// `m_data` must live until the window is destroyed. Closes through its title bar or Escape.
// It opens at the size worked out for the picture and can be resized or maximised: the picture
// then takes the room the window gives it, keeping its proportions.
class CPreview : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 100;
    static constexpr int kCloseButton = 1;  // hidden and disabled, stays so
    static constexpr int kCorruptText = 1227;

    explicit CPreview(QWidget* owner = nullptr);

    const std::byte* m_data = nullptr;  // not owned
    std::uint32_t m_size = 0;
    QString m_fileName;
    QString m_fileType;  // "jpg", "jpeg", "gif" or "bmp"
    QString m_problem;   // why the bytes are incomplete, when known

    CodecImage m_image;  // empty when decoding failed
    std::uint32_t m_drawWidth = 0;
    std::uint32_t m_drawHeight = 0;

    // The rectangle the picture is drawn into, centred in the client area (above the row of
    // Previous and Next, when it is shown).
    QRect PictureRect() const;
    // The text shown instead of a picture.
    QLabel* CorruptText() const { return m_corruptText; }

    // Several pictures to go through, `current` (0-based) of `count` shown. Previous and Next,
    // and the Left and Right keys, ask for the one before or after through pictureWanted; the
    // owner then fills the four inputs for it and calls ShowPicture. One picture: no buttons.
    void SetPictures(int count, int current);
    int CurrentPicture() const { return m_current; }
    int PictureCount() const { return m_count; }
    // Decodes and shows the inputs anew, once the window is up.
    void ShowPicture();
    QPushButton* PreviousButton() const { return m_previous; }
    QPushButton* NextButton() const { return m_next; }
    QLabel* PositionText() const { return m_position; }

  signals:
    void pictureWanted(int index);

  public slots:
    void reject() override;  // Esc and the cancel command do nothing

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;  // Escape closes it as the close box does
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void InitDialog();
    void DecodePicture();
    void OnCloseButton();
    void FitOuterFrame();
    void LayoutControls();
    void Step(int delta);
    void UpdateStepControls();
    int StepRowHeight() const;
    QSize FrameSize() const;
    // Whether the window has another size than the one it was given.
    bool SizedByUser() const;

    QPushButton* m_closeButton = nullptr;
    QLabel* m_corruptText = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QLabel* m_position = nullptr;
    bool m_initialised = false;
    bool m_closing = false;
    QSize m_outerSize;  // the outer frame worked out for the picture
    QSize m_setClient;  // the client area the window was last given
    int m_count = 1;
    int m_current = 0;
};

}  // namespace vellora
