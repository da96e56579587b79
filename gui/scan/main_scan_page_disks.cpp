// The scan page's disk list: the disks and partitions of this computer and the disk images the
// user has named, and the one chosen to scan.

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>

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
    return QStringLiteral("No NTFS, FAT32, FAT or exFAT volume was found in \"%1\".").arg(path);
}

void CWindowWiperEntries::RefreshVolumes() {
    m_volumes = vellora::RefreshVolumes(m_imagePaths);
    for (const auto& volume : m_volumes) {
        m_diskCombo->addItem(QString::fromStdString(DisplayText(volume)));
    }
    // Filling an empty list selects its first entry; no disk is chosen until the user picks one.
    m_diskCombo->setCurrentIndex(m_selectedVolume);
    if (auto* view = m_diskCombo->view()) {
        view->setMinimumWidth(view->sizeHintForColumn(0) + 24);
    }
}

void CWindowWiperEntries::ShowWholeVolumeName() {
    // A name longer than the list is wide can still be read whole, also by a screen reader.
    m_diskCombo->setToolTip(m_diskCombo->currentText());
    m_diskCombo->setAccessibleDescription(m_diskCombo->currentText());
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
