#include "gui/scan/main_scan_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "gui/scan/custom_list.h"
#include "gui/scan/folder_select.h"
#include "gui/scan/preview_dialog.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// Where the list's frame begins when the controls above it fit, as the page was designed.
constexpr int kFrameTop = 167;

}  // namespace

QString scan_page_text::PicturesNotRestored(const QStringList& names) {
    // A long selection would make a box taller than the screen: the first few, and how many
    // more.
    constexpr int kListed = 8;
    QString text = QStringLiteral("Not restored: %1").arg(names.mid(0, kListed).join(", "));
    if (names.size() > kListed) {
        text += QStringLiteral(" and %1 more").arg(names.size() - kListed);
    }
    return text + QLatin1Char('.');
}

CWindowWiperEntries::CWindowWiperEntries(AppData& data, const QStringList& imagePaths,
                                         QWidget* parent)
    : QWidget(parent), m_appData(data) {
    QStringList problems;
    std::optional<VolumeEntry> firstNamed;
    for (const auto& path : imagePaths) {
        const std::string image = QFileInfo(path).absoluteFilePath().toStdString();
        std::string error;
        const auto volumes = EnumerateImage(image, &error);
        if (!volumes.empty()) {
            m_imagePaths.push_back(image);
            if (!firstNamed) {
                firstNamed = volumes.front();
            }
        } else {
            if (error.empty()) {
                m_searchImages.push_back(image);  // its table may be lost
            }
            problems << (error.empty()
                             ? scan_page_text::NoVolumeInImage(path)
                             : preview_text::CannotOpen(path, QString::fromStdString(error)));
        }
    }
    // Images named at the start that give no volume are not dropped in silence; the boxes
    // come once the page's window is up.
    if (!problems.isEmpty()) {
        QTimer::singleShot(0, this, [this, problems] {
            for (const QString& problem : problems) {
                ShowMessageBox(this, QStringLiteral("Warning"), QString(), problem,
                               MessageIcon::Exclamation);
            }
        });
    }
    BuildControls();

    // The state at start: nothing found yet, all files, no disk chosen unless images were named.
    m_totals->hide();
    m_restore->setEnabled(false);
    m_preview->setEnabled(false);
    m_fileTypeText = QStringLiteral("*.doc");
    m_allFilesChoice = 1;
    m_oneTypeChoice = 0;
    m_withOriginalPath = 0;
    m_typeEdit->setEnabled(false);
    m_selectedVolume = -1;
    m_list->SetSortKinds({SortKind::Integer, SortKind::Text, SortKind::Text, SortKind::Text,
                          SortKind::Integer, SortKind::Date, SortKind::Integer});
    RefreshVolumes();
    // Images named at the start are what the user came to scan: the first one's first volume
    // is chosen, never a device listed above it.
    if (firstNamed) {
        SelectVolume(*firstNamed);
    }
    m_selectedNames.clear();
    m_selectedIndices.clear();
    MembersToControls();
    ControlsToMembers();
}

void CWindowWiperEntries::BuildControls() {
    m_upper = new QWidget(this);

    auto* settings = new QGroupBox(Text(scan_page_text::kScanSettings), m_upper);
    auto* diskRow = new QHBoxLayout;
    constexpr int kDiskRowSpacing = 6;
    diskRow->setSpacing(kDiskRowSpacing);
    auto* diskLabel = new QLabel(Text(scan_page_text::kSelectDisk), settings);
    diskRow->addWidget(diskLabel);
    m_diskCombo = new QComboBox(settings);
    diskLabel->setBuddy(m_diskCombo);
    m_diskCombo->setObjectName(QString::number(kDiskCombo));
    // Volume names of images are long paths: the list grows with the page, and its popup is as
    // wide as its longest entry.
    m_diskCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_diskCombo->setMinimumContentsLength(18);
    m_diskCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    diskRow->addWidget(m_diskCombo, 1);
    // The two buttons stand below the list, under its left edge: the whole width of the row
    // goes to the volume names, which for disk images are long paths.
    auto* diskButtons = new QHBoxLayout;
    diskButtons->addSpacing(diskLabel->sizeHint().width() + kDiskRowSpacing);
    m_refresh = new QPushButton(Text(scan_page_text::kRefresh), settings);
    m_refresh->setObjectName(QString::number(kRefreshButton));
    diskButtons->addWidget(m_refresh);
    m_addImage = new QPushButton(Text(scan_page_text::kAddImage), settings);
    m_addImage->setObjectName(QStringLiteral("addDiskImage"));
    diskButtons->addWidget(m_addImage);
    m_saveImage = new QPushButton(Text(scan_page_text::kSaveImage), settings);
    m_saveImage->setObjectName(QStringLiteral("saveDiskImage"));
    m_saveImage->setToolTip(Text(scan_page_text::kSaveImageTip));
    diskButtons->addWidget(m_saveImage);
    // A saved scan is one more source of a list, beside the disks.
    m_openSaved = new QPushButton(Text(scan_page_text::kOpenSavedScan), settings);
    m_openSaved->setObjectName(QStringLiteral("openSavedScan"));
    m_openSaved->setToolTip(Text(scan_page_text::kOpenSavedScanTip));
    diskButtons->addStretch(1);
    // Below them, the two that open other sources of a list: a saved scan, and the search for
    // lost partitions (it reads the disks, so it runs when asked for, never by itself). Four
    // buttons in one row do not fit the window at its first size.
    auto* lostRow = new QHBoxLayout;
    lostRow->addSpacing(diskLabel->sizeHint().width() + kDiskRowSpacing);
    lostRow->addWidget(m_openSaved);
    m_searchLost = new QPushButton(Text(scan_page_text::kSearchLost), settings);
    m_searchLost->setObjectName(QStringLiteral("searchLostPartitions"));
    m_searchLost->setToolTip(Text(scan_page_text::kSearchLostTip));
    lostRow->addWidget(m_searchLost);
    lostRow->addStretch(1);

    auto* types = new QGroupBox(Text(scan_page_text::kFileTypes), settings);
    auto* typeColumn = new QVBoxLayout(types);
    auto* typeRow = new QHBoxLayout;
    typeColumn->addLayout(typeRow);
    m_allFiles = new QRadioButton(Text(scan_page_text::kAllFiles), types);
    m_allFiles->setObjectName(QString::number(kAllFilesRadio));
    m_oneType = new QRadioButton(Text(scan_page_text::kSpecifyType), types);
    m_oneType->setObjectName(QString::number(kOneTypeRadio));
    auto* choice = new QButtonGroup(this);
    choice->addButton(m_allFiles);
    choice->addButton(m_oneType);
    m_typeEdit = new QLineEdit(types);
    m_typeEdit->setObjectName(QString::number(kTypeEdit));
    m_typeEdit->setFixedWidth(
        m_typeEdit->fontMetrics().horizontalAdvance(QStringLiteral("*.jpeg")) * 2 + 16);
    typeRow->addWidget(m_allFiles);
    typeRow->addSpacing(12);
    typeRow->addWidget(m_oneType);
    typeRow->addWidget(m_typeEdit);
    auto* extensionLabel = new QLabel(Text(scan_page_text::kEnterExtension), types);
    extensionLabel->setBuddy(m_typeEdit);
    typeRow->addWidget(extensionLabel);
    typeRow->addStretch(1);
    // On a row of its own: beside the file types it would clip them at the window's first size.
    m_deepScan = new QCheckBox(Text(scan_page_text::kDeepScan), types);
    m_deepScan->setObjectName(QString::number(kDeepScanCheck));
    m_deepScan->setChecked(m_appData.m_deepScan);
    m_deepScan->setToolTip(Text(scan_page_text::kDeepScanTip));
    auto* deepNote = new QLabel(Text(scan_page_text::kDeepScanNote), types);
    deepNote->setToolTip(Text(scan_page_text::kDeepScanTip));
    m_minCarvedSize = new QSpinBox(types);
    m_minCarvedSize->setObjectName(QString::number(kMinCarvedSizeSpin));
    m_minCarvedSize->setRange(0, 1024 * 1024);
    m_minCarvedSize->setSuffix(Text(scan_page_text::kMinCarvedSizeSuffix));
    m_minCarvedSize->setValue(static_cast<int>(std::min<std::uint64_t>(
        m_appData.m_minCarvedSize / 1024, static_cast<std::uint64_t>(1024 * 1024))));
    m_minCarvedSize->setToolTip(Text(scan_page_text::kMinCarvedSizeTip));
    m_minCarvedSize->setEnabled(m_deepScan->isChecked());
    auto* minSizeLabel = new QLabel(Text(scan_page_text::kMinCarvedSize), types);
    minSizeLabel->setBuddy(m_minCarvedSize);
    minSizeLabel->setToolTip(Text(scan_page_text::kMinCarvedSizeTip));
    auto* deepRow = new QHBoxLayout;
    deepRow->addWidget(m_deepScan);
    deepRow->addWidget(deepNote);
    deepRow->addStretch(1);
    typeColumn->addLayout(deepRow);
    // Under the deep scan, which it belongs to: beside it, the row is wider than the window at
    // its first size.
    auto* minSizeRow = new QHBoxLayout;
    minSizeRow->addSpacing(m_deepScan->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                           m_deepScan->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
    minSizeRow->addWidget(minSizeLabel);
    minSizeRow->addWidget(m_minCarvedSize);
    minSizeRow->addStretch(1);
    typeColumn->addLayout(minSizeRow);

    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addLayout(diskRow);
    settingsLayout->addLayout(diskButtons);
    settingsLayout->addLayout(lostRow);
    settingsLayout->addWidget(types);

    auto* scanBox = new QGroupBox(m_upper);
    auto* scanRow = new QHBoxLayout(scanBox);
    m_scan = new QPushButton(Text(scan_page_text::kScan), scanBox);
    m_scan->setObjectName(QString::number(kScanButton));
    // Centred in its frame however wide the page grows.
    m_scan->setFixedWidth(252);
    scanRow->addStretch(1);
    scanRow->addWidget(m_scan);
    scanRow->addStretch(1);

    auto* totalsBox = new QGroupBox(m_upper);
    auto* totalsColumn = new QVBoxLayout(totalsBox);
    totalsColumn->setContentsMargins(6, 2, 6, 2);
    totalsColumn->setSpacing(2);
    auto* totalsRow = new QHBoxLayout;
    totalsRow->setContentsMargins(0, 0, 0, 0);
    totalsColumn->addLayout(totalsRow);
    m_totals = new QLabel(Text(scan_page_text::kFoundFiles), totalsBox);
    m_totals->setObjectName(QString::number(kTotalsLine));
    // The line keeps its height while hidden, so the list does not jump at the first reload.
    QSizePolicy keepSpace = m_totals->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_totals->setSizePolicy(keepSpace);
    totalsRow->addWidget(m_totals, 1);
    // The last restore's outcome beside the totals: a long folder path must not widen the
    // page, so the line takes the width there is and as many lines as the text needs there;
    // the whole text is its tool tip too.
    m_restoreSummary = new QLabel(totalsBox);
    m_restoreSummary->setObjectName(QStringLiteral("restoreSummary"));
    m_restoreSummary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_restoreSummary->setWordWrap(true);
    // Selectable (which makes it take the focus) only once it has a text: an empty label that
    // takes the focus is a stop a screen reader announces with nothing to say.
    m_restoreSummary->hide();
    totalsRow->addWidget(m_restoreSummary, 2);
    // Beside the totals of the list it keeps.
    m_saveList = new QPushButton(Text(scan_page_text::kSaveList), totalsBox);
    m_saveList->setObjectName(QStringLiteral("saveList"));
    m_saveList->setToolTip(Text(scan_page_text::kSaveListTip));
    m_saveList->setEnabled(false);
    totalsRow->addWidget(m_saveList);
    m_scanNote = new QLabel(totalsBox);
    m_scanNote->setObjectName(QStringLiteral("scanNote"));
    m_scanNote->setWordWrap(true);
    m_scanNote->setTextFormat(Qt::PlainText);
    m_scanNote->hide();
    totalsColumn->addWidget(m_scanNote);

    auto* upperLayout = new QVBoxLayout(m_upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(2);
    upperLayout->addWidget(settings);
    upperLayout->addWidget(scanBox);
    upperLayout->addWidget(totalsBox);

    m_listFrame = new QGroupBox(this);
    m_listFrame->setObjectName(QString::number(kListFrame));
    m_list = new CCustomList(m_appData, this);
    m_list->setObjectName(QString::number(kList));
    m_originalPath = new QCheckBox(Text(scan_page_text::kOriginalPath), this);
    m_originalPath->setObjectName(QString::number(kOriginalPathCheck));
    m_restore = new QPushButton(Text(scan_page_text::kRestore), this);
    m_restore->setObjectName(QString::number(kRestoreButton));
    m_preview = new QPushButton(Text(scan_page_text::kPreview), this);
    m_preview->setObjectName(QString::number(kPreviewButton));

    connect(m_diskCombo, &QComboBox::activated, this, &CWindowWiperEntries::ChooseDisk);
    connect(m_diskCombo, &QComboBox::currentTextChanged, this,
            &CWindowWiperEntries::ShowWholeVolumeName);
    connect(m_refresh, &QPushButton::clicked, this, &CWindowWiperEntries::RefreshDisks);
    connect(m_addImage, &QPushButton::clicked, this, &CWindowWiperEntries::BrowseDiskImage);
    connect(m_searchLost, &QPushButton::clicked, this, &CWindowWiperEntries::SearchLostVolumes);
    connect(m_saveImage, &QPushButton::clicked, this, &CWindowWiperEntries::SaveDiskImage);
    connect(m_allFiles, &QRadioButton::clicked, this, &CWindowWiperEntries::AllFiles);
    connect(m_oneType, &QRadioButton::clicked, this, &CWindowWiperEntries::OneFileType);
    connect(m_originalPath, &QCheckBox::clicked, this,
            [this](bool checked) { m_withOriginalPath = checked ? 1 : 0; });
    connect(m_deepScan, &QCheckBox::toggled, this, [this](bool checked) {
        m_appData.m_deepScan = checked;
        m_minCarvedSize->setEnabled(checked);
    });
    connect(m_minCarvedSize, &QSpinBox::valueChanged, this, [this](int kib) {
        m_appData.m_minCarvedSize = static_cast<std::uint64_t>(kib) * 1024;
    });
    connect(m_scan, &QPushButton::clicked, this, &CWindowWiperEntries::Scan);
    connect(m_restore, &QPushButton::clicked, this, &CWindowWiperEntries::Restore);
    connect(m_preview, &QPushButton::clicked, this, &CWindowWiperEntries::Preview);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CWindowWiperEntries::UpdatePreviewButton);
    connect(m_saveList, &QPushButton::clicked, this, &CWindowWiperEntries::SaveList);
    connect(m_openSaved, &QPushButton::clicked, this, &CWindowWiperEntries::OpenSavedScan);
}

// The dialog data exchange: members take the controls' texts and states ...
void CWindowWiperEntries::ControlsToMembers() {
    m_fileTypeText = m_typeEdit->text();
    m_allFilesChoice = m_allFiles->isChecked() ? 1 : 0;
    m_oneTypeChoice = m_oneType->isChecked() ? 1 : 0;
    m_withOriginalPath = m_originalPath->isChecked() ? 1 : 0;
    m_selectedVolume = m_diskCombo->currentIndex();
}

// ... and the controls show the members' values.
void CWindowWiperEntries::MembersToControls() {
    m_typeEdit->setText(m_fileTypeText);
    m_allFiles->setChecked(m_allFilesChoice == 1);
    m_oneType->setChecked(m_oneTypeChoice == 1);
    m_originalPath->setChecked(m_withOriginalPath == 1);
    m_diskCombo->setCurrentIndex(m_selectedVolume);
}

void CWindowWiperEntries::AllFiles() {
    ControlsToMembers();
    m_oneTypeChoice = 0;
    m_allFilesChoice = 1;
    m_typeEdit->setEnabled(false);
    MembersToControls();
}

void CWindowWiperEntries::OneFileType() {
    ControlsToMembers();
    m_oneTypeChoice = 1;
    m_allFilesChoice = 0;
    m_typeEdit->setEnabled(true);
    MembersToControls();
}

void CWindowWiperEntries::Scan() {
    ControlsToMembers();
    const bool diskChosen =
        m_selectedVolume >= 0 && m_selectedVolume < static_cast<int>(m_volumes.size());
    // A mistyped pattern is refused before anything is emptied: the files found by the last
    // scan stay listed, ready to be restored.
    if (diskChosen && m_oneTypeChoice == 1 &&
        (m_fileTypeText.size() < 2 || m_fileTypeText[0] != QLatin1Char('*') ||
         m_fileTypeText[1] != QLatin1Char('.'))) {
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       Text(scan_page_text::kTypeFormat), MessageIcon::Exclamation);
        return;
    }
    m_restoreSummary->hide();
    m_appData.m_diskRoot.clear();
    m_appData.m_fileSystem = FileSystem::Unknown;
    m_appData.m_foundCount = 0;
    m_appData.m_names.clear();
    m_scanEnd.reset();
    ReloadResults();
    m_selectedNames.clear();
    m_selectedIndices.clear();

    if (!diskChosen) {
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       Text(scan_page_text::kSelectAnyDisk), MessageIcon::Exclamation);
        MembersToControls();
        return;
    }
    m_extensionFilter.clear();
    if (m_oneTypeChoice == 1) {
        m_extensionFilter = m_fileTypeText.mid(2).toStdString();
    }
    const VolumeEntry& volume = m_volumes[static_cast<std::size_t>(m_selectedVolume)];
    m_appData.m_diskRoot = volume.m_root;
    m_appData.m_fileSystem = volume.m_fileSystem;
    m_listOptions = ScanOptionsForWorker();
    m_listWhole = false;
    m_listResult.clear();
    m_listScannedRecords = 0;

    m_appData.m_requestedWork = RequestedWork::Scan;
    m_progressWindow = CWindowProgressUnDelete::Open(window(), *this, m_appData);
    if (m_progressWindow != nullptr) {
        m_progressWindow->setWindowTitle(Text(scan_page_text::kScanTitle));
    }
    DisableWhileRunning();
    MembersToControls();
}

void CWindowWiperEntries::DisableWhileRunning() {
    m_saveList->setEnabled(false);
    m_openSaved->setEnabled(false);
    m_scan->setEnabled(false);
    m_refresh->setEnabled(false);
    m_addImage->setEnabled(false);
    m_searchLost->setEnabled(false);
    m_saveImage->setEnabled(false);
    m_restore->setEnabled(false);
    m_preview->setEnabled(false);
}

void CWindowWiperEntries::DisableScanButtons() {
    m_saveList->setEnabled(false);
    m_openSaved->setEnabled(false);
    m_scan->setEnabled(false);
    m_refresh->setEnabled(false);
    m_addImage->setEnabled(false);
    m_searchLost->setEnabled(false);
    m_saveImage->setEnabled(false);
}

ScanOptions CWindowWiperEntries::ScanOptionsForWorker() const {
    ScanOptions options;
    options.extensionFilter = m_extensionFilter;
    // The settings page's "Scan files with zero size", as applied when the scan starts.
    options.scanZeroSizeFiles = m_appData.m_scanZeroSizeFiles != 0;
    // The "Deep scan" choice beside the file types.
    options.deepScan = m_appData.m_deepScan;
    options.minCarvedSize = m_appData.m_minCarvedSize;
    return options;
}

void CWindowWiperEntries::ShowNote(const QString& text, const QString& whole) {
    m_restoreSummary->setText(text);
    m_restoreSummary->setToolTip(whole.isEmpty() ? text : whole);
    m_restoreSummary->setAccessibleName(whole.isEmpty() ? text : whole);
    m_restoreSummary->show();
}

void CWindowWiperEntries::ScanEnded(const ScanEnd& end) {
    m_scanEnd = end;
    // As the command line keeps a scan: one cut short would pass for all there is.
    m_listWhole = end.outcome == ScanOutcome::Completed || end.outcome == ScanOutcome::LimitReached;
    m_listResult = ScanOutcomeName(end.outcome);
    m_listScannedRecords = end.scannedRecords;
}

void CWindowWiperEntries::ReloadResults() {
    m_list->DeleteAllItems();
    m_totals->setText(Text(scan_page_text::kTotalPrefix) + QString::number(m_appData.m_foundCount));
    m_totals->show();
    // What the ended scan's list is; a later reload (of other rows) says nothing of it.
    QString note;
    if (const std::optional<ScanEnd> end = std::exchange(m_scanEnd, std::nullopt)) {
        if (end->outcome == ScanOutcome::Stopped) {
            note = end->stoppedAtPercent >= 0
                       ? Text(scan_page_text::kStoppedAt).arg(end->stoppedAtPercent)
                       : Text(scan_page_text::kStopped);
        } else if (end->outcome == ScanOutcome::Completed && !end->deep &&
                   m_appData.RowCount() == 0) {
            note = Text(scan_page_text::kTryDeepScan);
        }
    }
    if (note != m_scanNote->text() || m_scanNote->isHidden() != note.isEmpty()) {
        m_scanNote->setText(note);
        // Selectable (and so focusable) only with a text, as the restore's summary.
        m_scanNote->setTextInteractionFlags(note.isEmpty() ? Qt::NoTextInteraction
                                                           : Qt::TextSelectableByMouse);
        m_scanNote->setVisible(!note.isEmpty());
        Layout(width(), height());  // the list moves down or up by the note's lines
    }
    m_list->FillRows();
    UpdateButtons();
}

void CWindowWiperEntries::UpdateButtons() {
    if (m_appData.m_activeWorker.load() != RequestedWork::None ||
        m_appData.m_requestedWork.load() != RequestedWork::None) {
        return;
    }
    m_scan->setEnabled(true);
    m_refresh->setEnabled(true);
    m_addImage->setEnabled(true);
    m_searchLost->setEnabled(true);
    m_saveImage->setEnabled(true);
    for (QWidget* choice : std::initializer_list<QWidget*>{m_originalPath, m_diskCombo, m_allFiles,
                                                           m_oneType, m_deepScan}) {
        choice->setEnabled(true);
    }
    m_minCarvedSize->setEnabled(m_deepScan->isChecked());
    m_typeEdit->setEnabled(m_oneType->isChecked());
    const bool found = !m_appData.m_chances.empty();
    m_restore->setEnabled(found);
    m_saveList->setEnabled(found);
    m_openSaved->setEnabled(true);
    UpdatePreviewButton();
}

bool CWindowWiperEntries::event(QEvent* event) {
    // The controls above the list ask for another height when a text of theirs changes (a
    // restore's summary may take several lines): the list makes way.
    if (event->type() == QEvent::LayoutRequest) {
        Layout(width(), height());
    }
    return QWidget::event(event);
}

void CWindowWiperEntries::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout(event->size().width(), event->size().height());
}

void CWindowWiperEntries::Layout(int cx, int cy) {
    // The controls above the list keep their places; with a larger desktop font they take
    // more height than the page was designed for, and everything below moves down by that.
    const int upperWidth = std::max(0, cx - 12);
    int upperHeight = m_upper->heightForWidth(upperWidth);
    if (upperHeight < 0) {
        upperHeight = m_upper->sizeHint().height();
    }
    m_upper->setGeometry(6, 2, upperWidth, upperHeight);
    const int shift = std::max(0, 2 + upperHeight + 2 - kFrameTop);

    m_listFrame->setGeometry(6, kFrameTop + shift, cx - 12, cy - 177 - shift);
    m_list->setGeometry(7, 175 + shift, cx - 15, cy - 233 - shift);

    // The buttons as designed, unless the check box's text needs more room on their left:
    // then "Preview" moves right and "Restore selected files" gives up that width.
    int previewX = cx - 334;
    int restoreX = cx - 259;
    const QSize check = m_originalPath->sizeHint();
    const int checkWidth = std::max(150, check.width());
    const int deficit = 11 + checkWidth + 8 - previewX;
    if (deficit > 0) {
        const int give = std::min(deficit, 250 - m_restore->sizeHint().width() - 8);
        previewX += std::max(0, give);
        restoreX += std::max(0, give);
    }
    const int checkHeight = std::max(14, check.height());
    m_originalPath->setGeometry(11, cy - 33 - (checkHeight - 14) / 2,
                                std::min(checkWidth, std::max(150, previewX - 11 - 8)),
                                checkHeight);
    m_preview->setGeometry(previewX, cy - 53, 70, 35);
    m_restore->setGeometry(restoreX, cy - 53, cx - 9 - restoreX, 35);
}

}  // namespace vellora
