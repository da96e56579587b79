#pragma once
// The image preview: the "Preview" button of the main scan page reads one catalogue row's bytes
// straight from the scanned volume and shows them decoded and scaled in a modal window.

#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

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
}  // namespace preview_text

// Previews catalogue row `row` (the list's "Number" cell minus 1 of the topmost selected row,
// or nothing when no row is selected) on the interface thread. Tells the user through a
// message box owned by `page` when nothing is selected or the row's type cannot be previewed;
// otherwise reads the row's bytes from the volume of the last scan and runs the preview window
// modally. Returns when that window has closed. Call it only while no worker runs.
void PreviewRow(QWidget* page, const AppData& data, std::optional<std::size_t> row);

// The types the preview shows, exactly as the "Type" cell holds them.
bool IsPreviewType(const QString& type);

// The preview window (dialog 100). Fill the four inputs between constructing and running it;
// `m_data` must live until the window is destroyed. Closes through its title bar or Escape.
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

    // The rectangle the picture is drawn into, centred in the client area.
    QRect PictureRect() const;
    // The text shown instead of a picture.
    QLabel* CorruptText() const { return m_corruptText; }

  public slots:
    void reject() override;  // Esc and the cancel command do nothing

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;  // Escape closes it as the close box does
    void paintEvent(QPaintEvent* event) override;

  private:
    void InitDialog();
    void OnCloseButton();
    void FitOuterFrame();

    QPushButton* m_closeButton = nullptr;
    QLabel* m_corruptText = nullptr;
    bool m_initialised = false;
    bool m_closing = false;
    QSize m_outerSize;
};

}  // namespace vellora
