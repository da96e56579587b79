// The scan page's disk list: the disks and partitions of this computer and the disk images the
// user has named, and the one chosen to scan.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>

#include "core/scan/engine_check.h"
#include "core/volume/raw_volume.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/preview_dialog.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

QString scan_page_text::NoVolumeInImage(const QString& path) {
    return QStringLiteral(
               "No NTFS, FAT32, FAT or exFAT volume was found in \"%1\". If its "
               "partition table was lost, \"Search for lost partitions\" looks for "
               "the volumes it no longer names.")
        .arg(path);
}

QString scan_page_text::LostVolumeText(const FoundVolume& volume) {
    QString text = QStringLiteral("lost: %1, %2")
                       .arg(QString::fromStdString(FileSystemText(volume.fileSystem)),
                            QString::fromStdString(SizeText(volume.sizeBytes)));
    if (!volume.label.empty()) {
        text += QStringLiteral(", ") + QString::fromStdString(volume.label);
    }
    return text + QStringLiteral(", at sector %1").arg(volume.firstSector);
}

void CWindowWiperEntries::RefreshVolumes() {
    m_volumes = vellora::RefreshVolumes(m_imagePaths);
    for (const auto& volume : m_volumes) {
        m_diskCombo->addItem(QString::fromStdString(DisplayText(volume)));
    }
    // The lost volumes a search found stay below the others until the next search.
    for (const FoundVolume& lost : m_lostVolumes) {
        const VolumeEntry entry{volume_text::kLocalDisk, lost.name + "/", lost.fileSystem, 0,
                                lost.sizeBytes};
        m_volumes.push_back(entry);
        m_diskCombo->addItem(scan_page_text::LostVolumeText(lost));
        // Which disk it lies on, for the tip and a screen reader.
        const int row = m_diskCombo->count() - 1;
        m_diskCombo->setItemData(row, QString::fromStdString(lost.name), Qt::ToolTipRole);
        m_diskCombo->setItemData(row, QString::fromStdString(lost.name),
                                 Qt::AccessibleDescriptionRole);
    }
    // Filling an empty list selects its first entry; no disk is chosen until the user picks one.
    m_diskCombo->setCurrentIndex(m_selectedVolume);
    if (auto* view = m_diskCombo->view()) {
        view->setMinimumWidth(view->sizeHintForColumn(0) + 24);
    }
}

void CWindowWiperEntries::ShowWholeVolumeName() {
    // A name longer than the list is wide can still be read whole, also by a screen reader; a
    // lost volume's says which disk it lies on.
    QString whole = m_diskCombo->currentText();
    const QString name = m_diskCombo->currentData(Qt::ToolTipRole).toString();
    if (!name.isEmpty()) {
        whole += QStringLiteral(" (") + name + QStringLiteral(")");
    }
    m_diskCombo->setToolTip(whole);
    m_diskCombo->setAccessibleDescription(whole);
}

void CWindowWiperEntries::SearchLostVolumes() {
    std::vector<std::string> disks = WholeDisks();
    disks.insert(disks.end(), m_imagePaths.begin(), m_imagePaths.end());
    disks.insert(disks.end(), m_searchImages.begin(), m_searchImages.end());
    std::vector<FoundVolume> lost;
    // The disks are read on a thread of their own, so that the window keeps drawing itself and
    // a long search (a large disk under a new table is read inside its partitions) can be
    // stopped; nothing on the page can start meanwhile.
    DisableScanButtons();
    m_diskCombo->setEnabled(false);
    std::atomic<int> permille{0};
    std::atomic<bool> stop{false};
    QProgressDialog progress(Text(scan_page_text::kSearchingLost),
                             Text(scan_page_text::kStopSearch), 0, 1000, this);
    progress.setWindowTitle(Text(scan_page_text::kSearchLost));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoReset(false);
    connect(&progress, &QProgressDialog::canceled, this, [&stop] { stop = true; });
    QEventLoop wait;
    QThread* search = QThread::create([&disks, &lost, &permille, &stop] {
        const auto count = static_cast<std::uint64_t>(disks.size());
        for (std::uint64_t i = 0; i < count && !stop; ++i) {
            RawVolume whole;
            if (!whole.OpenName(disks[i]) || whole.Size() == 0) {
                continue;
            }
            const auto reached = [&](std::uint64_t sector, std::uint64_t sectors) {
                const std::uint64_t part = sectors == 0 ? 0 : sector * 1000 / sectors;
                permille =
                    static_cast<int>((i * 1000 + std::min<std::uint64_t>(part, 1000)) / count);
                return !stop.load();
            };
            for (FoundVolume& v :
                 SearchPartitions(whole, disks[i], EngineAccepts, reached).volumes) {
                if (v.foundBy == FoundBy::BootSector || v.foundBy == FoundBy::BackupOnly) {
                    lost.push_back(std::move(v));
                }
            }
        }
    });
    QTimer tick;
    connect(&tick, &QTimer::timeout, &progress, [&] { progress.setValue(permille); });
    tick.start(100);
    connect(search, &QThread::finished, &wait, &QEventLoop::quit);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    search->start();
    wait.exec();
    search->wait();
    delete search;
    tick.stop();
    // Closing the dialog counts as its Stop: whether the search was stopped is known before.
    const bool stopped = stop.load();
    progress.close();
    QApplication::restoreOverrideCursor();
    UpdateButtons();
    m_lostVolumes = std::move(lost);
    const std::optional<VolumeEntry> chosen =
        m_selectedVolume >= 0 && m_selectedVolume < static_cast<int>(m_volumes.size())
            ? std::optional<VolumeEntry>(m_volumes[static_cast<std::size_t>(m_selectedVolume)])
            : std::nullopt;
    m_diskCombo->clear();
    m_selectedVolume = -1;
    RefreshVolumes();
    if (m_lostVolumes.empty()) {
        if (chosen) {
            SelectVolume(*chosen);
        }
        ShowMessageBox(
            this, QStringLiteral("Warning"), QString(),
            Text(stopped ? scan_page_text::kSearchStopped : scan_page_text::kNoLostVolume),
            MessageIcon::Exclamation);
        return;
    }
    // The first one found is shown, and the list opens on them.
    const auto first = m_volumes.size() - m_lostVolumes.size();
    SelectVolume(m_volumes[first]);
    ShowWholeVolumeName();
}

void CWindowWiperEntries::ChooseDisk(int index) {
    if (index >= 0) {
        m_selectedVolume = index;
        ControlsToMembers();
        MembersToControls();
    }
}

void CWindowWiperEntries::RefreshDisks() {
    m_diskCombo->clear();
    m_selectedVolume = -1;
    RefreshVolumes();
}

void CWindowWiperEntries::BrowseDiskImage() {
    // Images are often named without one of the usual endings (fs.ntfs, card.E01, sdb1):
    // every file is shown unless the user narrows the list to those endings.
    const QString allFiles = QStringLiteral("All files (*)");
    QString filter = allFiles;
    const QString path = QFileDialog::getOpenFileName(
        this, Text(scan_page_text::kImageDialogTitle), QDir::homePath(),
        QStringLiteral("Disk images (*.img *.dd *.raw *.bin *.ima *.vhd);;") + allFiles, &filter);
    if (!path.isEmpty()) {
        AddDiskImage(path);
    }
}

void CWindowWiperEntries::AddDiskImages(const QStringList& paths) {
    std::optional<VolumeEntry> first;
    for (const QString& path : paths) {
        const auto added = AddDiskImage(path);
        if (!first) {
            first = added;
        }
    }
    // Of several images, the first one that could be read is the disk to scan.
    if (first) {
        SelectVolume(*first);
    }
}

void CWindowWiperEntries::SelectVolume(const VolumeEntry& volume) {
    const auto found = std::find(m_volumes.begin(), m_volumes.end(), volume);
    if (found != m_volumes.end()) {
        m_selectedVolume = static_cast<int>(found - m_volumes.begin());
        m_diskCombo->setCurrentIndex(m_selectedVolume);
    }
}

std::optional<VolumeEntry> CWindowWiperEntries::AddDiskImage(const QString& path) {
    const std::string image = QFileInfo(path).absoluteFilePath().toStdString();
    std::string error;
    const auto volumes = EnumerateImage(image, &error);
    if (volumes.empty() && error.empty() &&
        std::find(m_searchImages.begin(), m_searchImages.end(), image) == m_searchImages.end()) {
        // A disk whose table was lost lists nothing, but the search looks for its volumes.
        m_searchImages.push_back(image);
    }
    if (volumes.empty()) {
        // An image that cannot be read at all is no image without a volume: say why.
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       error.empty()
                           ? scan_page_text::NoVolumeInImage(path)
                           : preview_text::CannotOpen(path, QString::fromStdString(error)),
                       MessageIcon::Exclamation);
        return std::nullopt;
    }
    if (std::find(m_imagePaths.begin(), m_imagePaths.end(), image) == m_imagePaths.end()) {
        m_imagePaths.push_back(image);
    }
    m_diskCombo->clear();
    m_selectedVolume = -1;
    RefreshVolumes();
    // The user has just named this image: it is the disk to scan.
    SelectVolume(volumes.front());
    return volumes.front();
}

}  // namespace vellora
