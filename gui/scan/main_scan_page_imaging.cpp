// The scan page's "Save disk image...": a failing disk is copied to an image first, and the image
// joins the disk list, to be scanned in its place.

#include <QFileInfo>

#include "core/imaging/imaging_job.h"
#include "core/imaging/rescue_map_file.h"
#include "core/volume/raw_volume.h"
#include "gui/scan/imaging_window.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/save_image_dialog.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {

void CWindowWiperEntries::SaveDiskImage() {
    ControlsToMembers();
    if (m_selectedVolume < 0 || m_selectedVolume >= static_cast<int>(m_volumes.size())) {
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       QString::fromUtf8(scan_page_text::kSelectAnyDisk), MessageIcon::Exclamation);
        return;
    }
    // The chosen volume, and the whole disk or image it lies on: a partition table and the
    // other partitions are worth saving too.
    const std::string volume = VolumeNameOfRoot(m_volumes[m_selectedVolume].m_root);
    QStringList disks{QString::fromStdString(volume)};
    const VolumeLocation where = ParseVolumeName(volume);
    if (where.partitionNamed && where.path != volume) {
        disks << QString::fromStdString(where.path);
    }
    CSaveImageDialog dialog(disks, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QString image = dialog.ImagePath();
    const QString map = MapPathOf(image);

    CImagingWindow window(image, map, this);
    ImagingOptions options;
    options.heading.program =
        std::string("Vellora Rescue ") + VELLORA_VERSION + " (Save disk image)";
    options.heading.commandLine = "vellora-cli image " + dialog.Disk().toStdString() + " " +
                                  image.toStdString() + " --map " + map.toStdString();
    auto prepared = ImagingJob::Prepare(dialog.Disk().toStdString(), image.toStdString(),
                                        map.toStdString(), window.Control(), options);
    if (auto* refusal = std::get_if<ImagingRefusal>(&prepared)) {
        QString text = QString::fromStdString(refusal->text);
        if (refusal->kind == ImagingRefusal::Kind::SourceOpenFailed) {
            text = QStringLiteral("Cannot open %1: %2").arg(dialog.Disk(), text);
        } else if (refusal->kind == ImagingRefusal::Kind::ImageExists) {
            text = QStringLiteral(
                       "%1 exists already, and no map %2 beside it says what it holds. Choose "
                       "a new file.")
                       .arg(image, map);
        }
        ShowMessageBox(this, QStringLiteral("Warning"), QString(), text, MessageIcon::Exclamation);
        return;
    }
    window.Start(std::move(std::get<std::unique_ptr<ImagingJob>>(prepared)));
    window.exec();
    const auto outcome = window.Outcome();
    if (outcome != ImagingOutcome::Complete && outcome != ImagingOutcome::SomeUnreadable) {
        return;
    }
    // What could not be copied is unreadable for the scans of the image, as on the disk.
    (void)UseRescueMap(map.toStdString(), image.toStdString());
    AddDiskImage(image);
}

}  // namespace vellora
