#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QThread>

#include "core/recovery/recovery_tally.h"
#include "core/scan/scan_diagnosis.h"
#include "core/volume/raw_volume.h"
#include "gui/scan/preview_dialog.h"
#include "gui/scan/progress_window.h"
#include "gui/widgets/message_boxes.h"

// How a run ends: the question before a stop, the summary of a recovery, and the wait before
// the window closes.

namespace vellora {
namespace {

constexpr const char* kTerminateScan = "Do you want to terminate Scan?";
constexpr const char* kCancelRecovery = "Do you want to cancel Recovering?";
constexpr unsigned long kCloseDelayMs = 300;

}  // namespace

void CWindowProgressUnDelete::Cancel() {
    if (m_asking || m_closing) {
        return;
    }
    const RequestedWork active = m_appData.m_activeWorker.load();
    WorkerControl* control = ActiveControl();
    if (control == nullptr) {
        return;
    }
    // The worker makes no progress and posts nothing while the question is open.
    control->Suspend();
    m_asking = true;
    const bool yes =
        AskYesNo(this, QStringLiteral("Warning"), QString(),
                 QLatin1String(active == RequestedWork::Scan ? kTerminateScan : kCancelRecovery),
                 MessageIcon::Question);
    m_asking = false;
    if (yes) {
        control->RequestStop();
        // A box the worker is waiting on is answered "Cancel": the worker can then see its
        // stop flag.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<CBoxBase*>(widget); box != nullptr && box->isVisible()) {
                box->reject();
            }
        }
    }
    control->Resume();
    if (m_donePending) {
        CloseAfterWait();
    }
}

QString FileErrorsText(const std::vector<std::string>& errors) {
    // The box grows with its lines: past a screenful the rest is counted, not listed.
    constexpr std::size_t kListed = 8;
    QStringList lines;
    for (std::size_t k = 0; k < errors.size() && k < kListed; ++k) {
        lines << QString::fromStdString(errors[k]);
    }
    if (errors.size() > kListed) {
        lines << QStringLiteral("... and %1 more.").arg(errors.size() - kListed);
    }
    return lines.join(QLatin1Char('\n'));
}

QString RestoreSummary(const std::vector<FileReport>& reports, std::size_t total,
                       const std::string& folder, bool cancelled, std::size_t picturesLeftOut) {
    const RecoveryTally tally = TallyReports(reports, total);
    const std::size_t recovered = tally.recovered;
    const std::size_t skipped = tally.skipped;
    const std::size_t failed = tally.NotRecovered();  // an unnamed file's own box said where it is
    QStringList partial;
    for (const FileReport& report : reports) {
        if (report.outcome == FileOutcome::Incomplete) {
            partial << QString::fromStdString(report.path);
        }
    }
    QString text;
    if (picturesLeftOut > 0) {
        // The pictures were chosen too: leaving them out of the count would read as if every
        // chosen file had come back.
        text =
            QStringLiteral(
                "%1 selected: %2 restored, %3 %4 not restored (use Preview). "
                "Restored to %5; %6 skipped, %7 failed.")
                .arg(total + picturesLeftOut)
                .arg(recovered)
                .arg(picturesLeftOut)
                .arg(picturesLeftOut == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"))
                .arg(QString::fromStdString(folder))
                .arg(skipped)
                .arg(failed);
    } else {
        text = QStringLiteral("%1 of %2 files restored to %3; %4 skipped, %5 failed.")
                   .arg(recovered)
                   .arg(total)
                   .arg(QString::fromStdString(folder))
                   .arg(skipped)
                   .arg(failed);
    }
    if (cancelled) {
        text += QStringLiteral(" The restore was cancelled.");
    }
    if (!partial.isEmpty()) {
        text += QStringLiteral(" Kept incomplete: %1.").arg(partial.join(QStringLiteral(", ")));
    }
    return text;
}

void CWindowProgressUnDelete::OnWorkerDone() {
    if (m_scanThread != nullptr && !m_scanEndGiven) {
        m_scanEndGiven = true;
        ScanEnd end;
        end.outcome = m_scanThread->Outcome();
        end.deep = m_scanDeep;
        end.scannedRecords = m_scanThread->Progress().m_scannedCount.load();
        // The bar shows how far the scan had come when it stopped (the engines without a bar
        // hide it).
        FlushProgress();
        const int span = m_bar->maximum() - m_bar->minimum();
        if (end.outcome == ScanOutcome::Stopped && !m_bar->isHidden() && span > 0) {
            const auto done = static_cast<std::int64_t>(m_bar->value() - m_bar->minimum());
            // Never "100 %": what the stop cut off is missing.
            end.stoppedAtPercent =
                static_cast<int>(std::clamp<std::int64_t>(done * 100 / span, 0, 99));
        }
        m_page.ScanEnded(end);
    }
    if (m_recoveryThread != nullptr && m_recoveryThread->OpenError().empty() && !m_summaryGiven) {
        m_summaryGiven = true;
        m_fileErrors = m_run->host.TakeCollectedErrors();
        m_page.RestoreEnded(
            RestoreSummary(m_recoveryThread->Reports(),
                           m_page.RestoreSelectionForWorker().m_selectedIndices.size(),
                           m_appData.m_destinationFolder,
                           m_recoveryThread->Cancelled() || m_recoveryThread->Stopped(),
                           m_page.PicturesLeftOut()));
    }
    if (m_recoveryThread != nullptr && m_recoveryThread->OpenError().empty() && !m_reportsGiven) {
        m_reportsGiven = true;
        m_page.RestoreReports(m_recoveryThread->Reports());
    }
    // A volume that could not be opened ends the worker before it shows anything: a refused
    // or dismissed authorization, a stick pulled out, a device gone. Say so once the window
    // has closed.
    const std::string* openError = nullptr;
    if (m_scanThread != nullptr && m_scanThread->Outcome() == ScanOutcome::OpenFailed) {
        openError = &m_scanThread->OpenError();
    } else if (m_recoveryThread != nullptr && !m_recoveryThread->OpenError().empty()) {
        openError = &m_recoveryThread->OpenError();
    }
    const std::string volumeName = VolumeNameOfRoot(m_appData.m_diskRoot);
    if (openError != nullptr && m_openFailure.isEmpty()) {
        m_openFailure = preview_text::CannotOpen(QString::fromStdString(volumeName),
                                                 QString::fromStdString(*openError));
    } else if (m_scanThread != nullptr && m_shortVolume.isEmpty()) {
        // An image copied in part is still scanned, but what lay past its end is missing from
        // the list: the user should know why.
        const std::string cutShort = ShortVolumeText(volumeName);
        if (!cutShort.empty()) {
            m_shortVolume = QString::fromStdString(volumeName + ": " + cutShort + ".");
        }
    }
    if (m_asking) {
        // The question's own loop delivered the end: close once the question is answered, as
        // the box belongs to this window.
        m_donePending = true;
        return;
    }
    CloseAfterWait();
}

void CWindowProgressUnDelete::CloseAfterWait() {
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_donePending = false;
    FlushProgress();
    if (s_programEnding) {
        // The user has chosen to leave: nothing more to see or to answer.
        hide();
        deleteLater();
        return;
    }
    // A plain wait on the interface thread: the window stays on screen with its last state.
    QThread::msleep(kCloseDelayMs);
    hide();
    deleteLater();
    if (!m_openFailure.isEmpty()) {
        ShowMessageBox(parentWidget(), QStringLiteral("Error"), QString(), m_openFailure,
                       MessageIcon::Exclamation);
    }
    if (!m_fileErrors.empty()) {
        ShowMessageBox(parentWidget(), QStringLiteral("Error"), QString(),
                       FileErrorsText(m_fileErrors), MessageIcon::Exclamation);
    }
    if (!m_shortVolume.isEmpty()) {
        ShowMessageBox(parentWidget(), QStringLiteral("Warning"), QString(), m_shortVolume,
                       MessageIcon::Exclamation);
    }
}

void CWindowProgressUnDelete::reject() {
    Cancel();
}

void CWindowProgressUnDelete::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    event->ignore();
    Cancel();
}

}  // namespace vellora
