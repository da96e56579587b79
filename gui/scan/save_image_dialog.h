#pragma once
// "Save disk image...": which disk to copy and the file to copy it to. The copy's map is kept
// beside the image, so that saving to the same file again goes on where the last copy stopped.

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vellora {

namespace save_image_text {
inline constexpr const char* kCaption = "Save disk image";
inline constexpr const char* kExplanation =
    "Copies the disk to an image file, the way GNU ddrescue does: the parts that read well "
    "first, then the failing areas sector by sector. On a failing disk, search the image for "
    "the deleted files instead of the disk. The map of the copy is kept beside the image; "
    "saving to the same file again goes on where the copy stopped.";
inline constexpr const char* kDisk = "Disk to copy:";
inline constexpr const char* kImage = "Save the image as:";
inline constexpr const char* kBrowse = "Browse...";
inline constexpr const char* kSave = "Save";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kChooseFile = "Please choose the file to save the image in.";
inline constexpr const char* kImageFilter = "Disk images (*.img);;All files (*)";
}  // namespace save_image_text

// The map of an image: beside it, named after it.
QString MapPathOf(const QString& imagePath);

class CSaveImageDialog : public QDialog {
    Q_OBJECT
  public:
    // `disks`: the volume names that may be copied, the chosen one first.
    CSaveImageDialog(const QStringList& disks, QWidget* owner = nullptr);

    QString Disk() const;
    QString ImagePath() const;

    QComboBox* DiskCombo() const { return m_disk; }
    QLineEdit* ImageEdit() const { return m_image; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* CancelButton() const { return m_cancel; }

  private:
    void Browse();
    void Save();

    QComboBox* m_disk = nullptr;
    QLineEdit* m_image = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace vellora
