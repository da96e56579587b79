#pragma once
// The main scan page: choose a disk (or a disk image), all files or one file extension, scan,
// see the deleted files found, preview an image and restore the selected files. The page starts
// no thread itself: it sets the requested work in AppData and opens a progress window, which
// starts the worker; the worker calls back into the page when it ends.

#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/volume/partition_search.h"
#include "core/volume/volume_enumeration.h"
#include "gui/scan/progress_window.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QPushButton;
class QRadioButton;

namespace vellora {

class CCustomList;

namespace scan_page_text {
inline constexpr const char* kScanSettings = "Scan settings";
inline constexpr const char* kSelectDisk = "Select disk";
inline constexpr const char* kRefresh = "Refresh disk list";
inline constexpr const char* kAddImage = "Add disk image...";
inline constexpr const char* kSaveImage = "Save disk image...";
inline constexpr const char* kSaveImageTip =
    "Copies the chosen disk to an image file first, the way GNU ddrescue does: for a disk that "
    "is failing, search the image instead";
inline constexpr const char* kFileTypes = "File types to scan";
inline constexpr const char* kAllFiles = "All files";
inline constexpr const char* kSpecifyType = "Specify file type";
inline constexpr const char* kEnterExtension = "enter file extension";
inline constexpr const char* kDeepScan = "Deep scan";
inline constexpr const char* kDeepScanNote = "(reads the whole volume)";
inline constexpr const char* kDeepScanTip =
    "Also reads the whole volume for the folders a quick format or an overwritten entry cut "
    "off, and lists their files, and for files whose entries are gone, found by their "
    "contents. Takes as long as reading the volume.";
// Beside "Deep scan": files found by their contents smaller than this are left out.
inline constexpr const char* kMinCarvedSize = "skip found files under";
inline constexpr const char* kMinCarvedSizeSuffix = " KiB";
inline constexpr const char* kMinCarvedSizeTip =
    "The deep scan also finds files whose entries are gone by their contents; those smaller than "
    "this (thumbnails, icons) are left out. 0 keeps them all.";
inline constexpr const char* kScan = "Scan";
inline constexpr const char* kFoundFiles = "Found deleted files";
inline constexpr const char* kOriginalPath = "Restore with original path";
inline constexpr const char* kRestore = "Restore selected files";
inline constexpr const char* kPreview = "Preview";
inline constexpr const char* kTotalPrefix = "Total number of deleted files: ";
// Below the totals after a scan: a stop leaves the list partial; nothing found on a file system
// younger than the files (a quick format) asks for the deep scan.
inline constexpr const char* kStoppedAt =
    "The scan was stopped at %1 %: only the files found before then are listed.";
inline constexpr const char* kStopped =
    "The scan was stopped before its end: only the files found before then are listed.";
inline constexpr const char* kTryDeepScan =
    "If the volume was formatted after the files were deleted, tick \"Deep scan\" and scan "
    "again: it reads the whole volume for the files of the earlier format (it takes as long as "
    "reading the volume).";
inline constexpr const char* kSelectAnyDisk = "Please select any disk.";
inline constexpr const char* kTypeFormat =
    "Please enter the file type in the following format: *.doc";
inline constexpr const char* kNothingSelected =
    "No files have been selected. Please select the file(s) you want to restore";
inline constexpr const char* kImagesPreviewOnly =
    "Jpg,jpeg,gif and bmp files are available for 'Preview' only.\nTo restore these files, "
    "please use Dorvane";
inline constexpr const char* kRestoreOthers =
    "Jpg,jpeg,gif and bmp files are available for 'Preview' only.\nTo restore these files, "
    "please use Dorvane\nDo you want to restore the other files?";
inline constexpr const char* kScanTitle = "Scan progress ...";
inline constexpr const char* kRecoveryTitle = "Recovering files";
inline constexpr const char* kImageDialogTitle = "Add disk image";
// The selected pictures the restore leaves out, named below the box's text.
QString PicturesNotRestored(const QStringList& names);
inline constexpr const char* kSaveList = "Save list...";
inline constexpr const char* kSaveListTip =
    "Keeps the found files in a file: as a saved scan, to list them again later without "
    "scanning, or as CSV or JSON";
inline constexpr const char* kOpenSavedScan = "Open saved scan...";
inline constexpr const char* kOpenSavedScanTip =
    "Lists the files of a saved scan again, without scanning, once its disk is seen unchanged";
inline constexpr const char* kSavedScanFilter = "Saved scan (*.vscan)";
inline constexpr const char* kCsvFilter = "CSV (*.csv)";
inline constexpr const char* kJsonFilter = "JSON (*.json)";
inline constexpr const char* kManifestName = "restored-files";
inline constexpr const char* kWritingManifest = "Writing the record of the restored files...";
// The manifest was written at `path`: in short on the page, in full in its tip.
QString ManifestShort(const QString& path);
QString ManifestWritten(const QString& path);
// The manifest could not be written at `path`, and why.
QString CannotWriteManifest(const QString& path, const QString& reason);
inline constexpr const char* kScanNotWhole =
    "The scan did not end, so it is not kept as a saved scan: opened again, it would pass for "
    "all there is. Save the list as CSV or JSON, or scan again.";
// The list could not be written at `path`, and why.
QString CannotSaveList(const QString& path, const QString& reason);
// The list was written at `path`: in short on the page, in full in its tip.
QString SavedAs(const QString& path);
QString ListSaved(const QString& path);
// The saved scan at `path` was refused, with the reasons, one a line.
QString CannotUseSavedScan(const QString& path, const QStringList& reasons);
// The saved scan's volume could not be opened under the name it had: another name may be chosen.
inline constexpr const char* kChooseRenamedDisk =
    "If its disk has another name now, choose it in \"Select disk\" and open the saved scan again.";
// The image holds no volume the engines read.
QString NoVolumeInImage(const QString& path);
// Looks on the disks and the images in the list for volumes no partition table names; they
// are listed below the others.
inline constexpr const char* kSearchLost = "Search for lost partitions";
inline constexpr const char* kSearchLostTip =
    "Reads the places on each disk where a partition may begin, for volumes a wiped or "
    "replaced partition table no longer names, and lists them below the others. Nothing is "
    "written.";
inline constexpr const char* kSearchingLost =
    "Searching the disks for lost partitions: a few sectors at each place where one may begin.";
inline constexpr const char* kStopSearch = "Stop";
inline constexpr const char* kSearchStopped =
    "The search was stopped before its end: no lost partition was found before then.";
inline constexpr const char* kNoLostVolume =
    "No lost partition was found: every NTFS, FAT32, FAT or exFAT volume on the disks is in "
    "the list already.";
// "lost: NTFS, 220 MB, WORK, at sector 266240": a lost volume in the disk list.
QString LostVolumeText(const FoundVolume& volume);
}  // namespace scan_page_text

class CWindowWiperEntries : public QWidget, public ProgressPage {
    Q_OBJECT
  public:
    // Control ids of the template, kept as object names ("1217", ...).
    enum ControlId {
        kDiskCombo = 1214,
        kRefreshButton = 1216,
        kAllFilesRadio = 1213,
        kOneTypeRadio = 1215,
        kTypeEdit = 1218,
        kScanButton = 1217,
        kTotalsLine = 1221,
        kListFrame = 1147,
        kList = 1219,
        kOriginalPathCheck = 1223,
        kRestoreButton = 1220,
        kDeepScanCheck = 1230,
        kMinCarvedSizeSpin = 1231,
        kPreviewButton = 1226,
    };
    // CollectRestoreSelection's answer that lets a restore go on.
    static constexpr int kContinueRestore = 11;
    // The main window's minimum page size while this page is shown.
    static constexpr QSize kPreferredSize{530, 520};

    // `imagePaths`: disk images listed after the devices from the start; the first one's first
    // volume is the chosen disk.
    CWindowWiperEntries(AppData& data, const QStringList& imagePaths, QWidget* parent = nullptr);
    ~CWindowWiperEntries() override;

    // Rebuilds m_volumes (devices, then the images' volumes) and appends one entry per volume
    // to the disk list; the caller empties the list first when it holds entries.
    void RefreshVolumes();
    // Adds the volumes of a disk image to the disk list and chooses its first one; says so
    // when the image holds no NTFS or FAT volume. "Add disk image..." calls it. Returns the
    // chosen volume, none when the image gave no volume.
    std::optional<VolumeEntry> AddDiskImage(const QString& path);
    // "Save disk image...": asks for the disk and the file, copies it with a progress window,
    // and adds the image to the disk list once the copy has ended.
    void SaveDiskImage();
    // The same for the images of a later start of the program: of several, the first one's
    // first volume is chosen as the disk to scan.
    void AddDiskImages(const QStringList& paths);

    // Called by the workers at their end, on the interface thread (PageRefresh).
    void ReloadResults() override;
    void UpdateButtons() override;

    // Builds the restore selection from the selected rows: kContinueRestore to go on, 0 to stop.
    int CollectRestoreSelection();

    // ProgressPage
    ScanOptions ScanOptionsForWorker() const override;
    RecoverySelection RestoreSelectionForWorker() const override;
    void DisableScanButtons() override;
    void RestoreEnded(const QString& summary) override;
    std::size_t PicturesLeftOut() const override { return m_picturesLeftOut.size(); }
    void ScanEnded(const ScanEnd& end) override;
    // Writes the restore's manifest beside the restored files when the folder dialog asked for
    // it, hashing them on a thread of its own; the restore's summary line then names it.
    void RestoreReports(const std::vector<FileReport>& reports) override;

    // "Save list...": asks where, then writes the list as the chosen format.
    void SaveList();
    // Writes the list at `path`: as CSV or JSON by its ending, else as a saved scan. Says why
    // when it cannot. Returns whether it was written.
    bool SaveListTo(const QString& path);
    // "Open saved scan...": asks which, then lists it.
    void OpenSavedScan();
    // Lists the saved scan at `path`, checked against the volume it names and, failing that,
    // the chosen disk; says why when it is refused. Returns whether it was listed.
    bool OpenSavedScanAt(const QString& path);

    // The progress window of the run in progress, if any.
    CWindowProgressUnDelete* ProgressWindow() const { return m_progressWindow; }

    const std::vector<VolumeEntry>& Volumes() const { return m_volumes; }
    int SelectedVolume() const { return m_selectedVolume; }
    const std::string& ExtensionFilter() const { return m_extensionFilter; }
    const std::vector<std::string>& SelectedNames() const { return m_selectedNames; }
    const std::vector<std::size_t>& SelectedIndices() const { return m_selectedIndices; }
    int WithOriginalPath() const { return m_withOriginalPath; }

    QComboBox* DiskCombo() const { return m_diskCombo; }
    QPushButton* RefreshButton() const { return m_refresh; }
    QPushButton* AddImageButton() const { return m_addImage; }
    QPushButton* SearchLostButton() const { return m_searchLost; }
    QPushButton* SaveImageButton() const { return m_saveImage; }
    QRadioButton* AllFilesRadio() const { return m_allFiles; }
    QRadioButton* OneTypeRadio() const { return m_oneType; }
    QLineEdit* TypeEdit() const { return m_typeEdit; }
    QCheckBox* DeepScanCheck() const { return m_deepScan; }
    QSpinBox* MinCarvedSizeSpin() const { return m_minCarvedSize; }
    QPushButton* ScanButton() const { return m_scan; }
    QLabel* TotalsLine() const { return m_totals; }
    // Below the totals: a stopped scan's partial list, or the deep scan for a volume where
    // nothing was found; hidden otherwise.
    QLabel* ScanNote() const { return m_scanNote; }
    // What the last restore came to; hidden until a restore has ended.
    QLabel* RestoreSummaryLine() const { return m_restoreSummary; }
    QGroupBox* ListFrame() const { return m_listFrame; }
    CCustomList* List() const { return m_list; }
    QCheckBox* OriginalPathCheck() const { return m_originalPath; }
    QPushButton* RestoreButton() const { return m_restore; }
    QPushButton* PreviewButton() const { return m_preview; }
    QPushButton* SaveListButton() const { return m_saveList; }
    QPushButton* OpenSavedScanButton() const { return m_openSaved; }

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void BuildControls();
    void ControlsToMembers();
    void MembersToControls();
    void ChooseDisk(int index);
    // Chooses `volume` when the disk list holds it.
    void SelectVolume(const VolumeEntry& volume);
    void ShowWholeVolumeName();
    void RefreshDisks();
    void BrowseDiskImage();
    // Searches every whole disk and image for lost volumes and lists them below the others.
    void SearchLostVolumes();
    void AllFiles();
    void OneFileType();
    void Scan();
    void Restore();
    void Preview();
    void UpdatePreviewButton();
    void DisableWhileRunning();
    void ShowNote(const QString& text, const QString& whole = {});
    void Layout(int cx, int cy);

    AppData& m_appData;
    std::vector<std::string> m_imagePaths;
    std::vector<VolumeEntry> m_volumes;
    // The images named that list no volume (their table may be lost): searched as well.
    std::vector<std::string> m_searchImages;
    // The lost volumes the last search found: the last entries of m_volumes, in this order.
    std::vector<FoundVolume> m_lostVolumes;
    int m_selectedVolume = -1;
    QString m_fileTypeText;
    int m_allFilesChoice = 1;
    int m_oneTypeChoice = 0;
    std::string m_extensionFilter;
    int m_withOriginalPath = 0;
    std::vector<std::string> m_selectedNames;
    std::vector<std::size_t> m_selectedIndices;
    QStringList m_picturesLeftOut;  // names of the selected pictures the restore leaves out
    QPointer<CWindowProgressUnDelete> m_progressWindow;
    // What the list on show came from: a saved scan keeps its options, and only a whole scan
    // is saved as one.
    ScanOptions m_listOptions;
    bool m_listWhole = false;
    std::string m_listResult;
    std::uint64_t m_listScannedRecords = 0;
    // The folder dialog's "Keep a record of the restored files", and the run's choice.
    bool m_writeManifest = false;
    bool m_manifestForRun = false;
    struct ManifestJob;
    std::shared_ptr<ManifestJob> m_manifestJob;  // the manifest being hashed and written
    std::optional<ScanEnd> m_scanEnd;            // the scan whose rows the next reload shows

    QWidget* m_upper = nullptr;  // the controls above the list, laid out by Qt
    QComboBox* m_diskCombo = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_addImage = nullptr;
    QPushButton* m_searchLost = nullptr;
    QPushButton* m_saveImage = nullptr;
    QRadioButton* m_allFiles = nullptr;
    QRadioButton* m_oneType = nullptr;
    QLineEdit* m_typeEdit = nullptr;
    QPushButton* m_scan = nullptr;
    QLabel* m_totals = nullptr;
    QLabel* m_restoreSummary = nullptr;
    QLabel* m_scanNote = nullptr;
    QGroupBox* m_listFrame = nullptr;
    CCustomList* m_list = nullptr;
    QCheckBox* m_originalPath = nullptr;
    QCheckBox* m_deepScan = nullptr;
    QSpinBox* m_minCarvedSize = nullptr;  // KiB
    QPushButton* m_restore = nullptr;
    QPushButton* m_preview = nullptr;
    QPushButton* m_saveList = nullptr;
    QPushButton* m_openSaved = nullptr;
};

}  // namespace vellora
