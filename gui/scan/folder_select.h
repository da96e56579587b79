#pragma once
// The destination folder dialog shown before a recovery: offers the last folder confirmed in
// this run, a folder browser, checks that the folder exists, and asks before recovering onto
// the volume being rescued. On OK the folder, with a trailing '/', is the next recovery's
// destination (AppData::m_destinationFolder).

#include <QDialog>
#include <QString>

#include "core/catalogue/app_data.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vellora {

namespace folder_text {
inline constexpr const char* kCaption = "Select Folder";
inline constexpr const char* kAttention = "ATTENTION!";
inline constexpr const char* kSameDiskRisk =
    "Recovering files to the same disk may cause permanent data loss.";
inline constexpr const char* kRecommendation =
    "We strongly recommend that you select a different drive as a destination for the "
    "recovered files.";
inline constexpr const char* kSaveTo = "Save recovered files to";
inline constexpr const char* kBrowse = "Browse";
inline constexpr const char* kOk = "Ok";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kBrowseTitle = "Please, choose the folder...";
inline constexpr const char* kEnterFolder = "Please enter the folder name.";
inline constexpr const char* kSameDiskQuestion =
    "Recovering files to the same disk may cause permanent data loss.\nDo you really want to "
    "continue?";
inline constexpr const char* kWriteManifest =
    "Keep a record of the restored files (restored-files.csv)";
inline constexpr const char* kWriteManifestTip =
    "Writes a list beside the restored files: where each came from, where it went, and the "
    "SHA-256 of what was written, to check the files by later";
// "Folder "<text>"  not found. Please select another one."
QString NotFound(const QString& folder);
// The buttons of that box: make the folder, or go back and choose another.
inline constexpr const char* kCreateIt = "Create it";
// Why a missing folder is not made where it would be.
inline constexpr const char* kWouldBeOnScannedVolume =
    "it would be made on the volume being scanned";
// A folder that exists but cannot take the files, with the reason.
QString CannotUse(const QString& folder, const QString& reason);
}  // namespace folder_text

class CFolderSelect : public QDialog {
    Q_OBJECT
  public:
    // Control ids of the template, kept as object names.
    enum ControlId { kFolderEdit = 1223, kBrowseButton = 1222, kOkButton = 1, kCancelButton = 2 };

    CFolderSelect(AppData& data, QWidget* owner = nullptr);

    QLineEdit* FolderEdit() const { return m_folderEdit; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    // Whether the restore writes its manifest beside the restored files.
    QCheckBox* ManifestCheck() const { return m_manifest; }

  public slots:
    void accept() override;

  private:
    void Browse();
    // Offers to make the missing folder of the text and makes it; false when it was not made.
    bool CreateFolder();

    AppData& m_appData;
    QString m_folderText;
    QLineEdit* m_folderEdit = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QCheckBox* m_manifest = nullptr;
};

}  // namespace vellora
