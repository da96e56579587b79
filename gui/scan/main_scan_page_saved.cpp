// The scan page's saved list and saved scan ("Save list...", "Open saved scan...") and the
// record of the restored files written beside them after a restore.

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QThread>
#include <memory>

#include "core/recovery/output_files.h"
#include "core/scan/saved_scan_file.h"
#include "gui/scan/main_scan_page.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// Each reason comes without its final period, because the text adds one: "it is a folder" ends as
// "...: it is a folder." Both values go into a single arg() call, so a path that itself holds "%2"
// is not filled in a second time.
QString scan_page_text::CannotSaveList(const QString& path, const QString& reason) {
    return QStringLiteral("The list cannot be saved to \"%1\": %2.").arg(path, reason);
}

QString scan_page_text::SavedAs(const QString& path) {
    return QStringLiteral("Saved as \"%1\".").arg(QFileInfo(path).fileName());
}

QString scan_page_text::ListSaved(const QString& path) {
    return QStringLiteral("The list was saved to \"%1\".").arg(path);
}

// The reasons are joined with a period and a line break and the last period comes from the text,
// so the reasons "a" and "b" read "a." and "b." on two lines.
QString scan_page_text::CannotUseSavedScan(const QString& path, const QStringList& reasons) {
    return QStringLiteral("The saved scan \"%1\" cannot be used:\n%2.")
        .arg(path, reasons.join(QStringLiteral(".\n")));
}

QString scan_page_text::ManifestShort(const QString& path) {
    return QStringLiteral("Record: \"%1\".").arg(QFileInfo(path).fileName());
}

QString scan_page_text::ManifestWritten(const QString& path) {
    return QStringLiteral("The record of the restored files is \"%1\".").arg(path);
}

QString scan_page_text::CannotWriteManifest(const QString& path, const QString& reason) {
    return QStringLiteral("The record of the restored files cannot be written to \"%1\": %2.")
        .arg(path, reason);
}

// A manifest hashed on a thread of its own; the page may be gone when it ends.
struct CWindowWiperEntries::ManifestJob {
    std::string path;
    std::vector<ManifestRow> rows;
    ManifestHeader header;
    // The page's destructor asks for the stop through this while the thread is hashing.
    WorkerControl control;
    // Empty when the file was written. The thread sets it and the page reads it only after the
    // thread's finished signal, so it needs no lock.
    std::optional<std::string> problem;
    QString summary;  // the restore's summary line before the record was named
};

CWindowWiperEntries::~CWindowWiperEntries() {
    // The record is still written, with the hashes it has.
    if (m_manifestJob) {
        // There is no wait here: the thread's function holds its own reference to the job, which
        // therefore outlives the page.
        m_manifestJob->control.RequestStop();
    }
}

// Does nothing unless Restore() asked for a record. The rows are put together here, on the page's
// thread, and only the hashing and writing go to the new thread, so that thread never touches
// m_appData.
void CWindowWiperEntries::RestoreReports(const std::vector<FileReport>& reports) {
    if (!m_manifestForRun) {
        return;
    }
    // One restore gives one record: a further call does nothing until Restore() sets the flag
    // again.
    m_manifestForRun = false;
    // Beside the restored files, under a name that no file there has: nothing is replaced.
    const QString folder = QString::fromStdString(m_appData.m_destinationFolder);
    // The name is appended directly, so the destination folder has to end with its separator for
    // the record to land inside it.
    QString path = folder + Text(scan_page_text::kManifestName) + QStringLiteral(".csv");
    // exists() says no for a link whose target is missing, hence the separate question about
    // links. With the plain name and " (2)" taken, the record gets " (3)".
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
        path = folder + Text(scan_page_text::kManifestName) + QStringLiteral(" (%1).csv").arg(n);
    }
    auto job = std::make_shared<ManifestJob>();
    job->path = path.toStdString();
    job->rows = RecoveryManifestRows(m_appData, RestoreSelectionForWorker(), reports);
    job->header = {VolumeNameOfRoot(m_appData.m_diskRoot), m_appData.m_fileSystem,
                   m_appData.m_destinationFolder};
    // A hidden line may still hold the text of an earlier run, so it counts as no summary. The
    // notes are then trimmed of the space that would lead them.
    job->summary = m_restoreSummary->isVisible() ? m_restoreSummary->text() : QString();
    ShowNote((job->summary + QLatin1Char(' ') + Text(scan_page_text::kWritingManifest)).trimmed());
    m_manifestJob = job;
    // The function captures the job and not the page, so it can go on after the page is gone. It
    // moves the rows out of the job, so nothing may read them once the thread has started.
    QThread* thread = QThread::create([job] {
        job->problem =
            WriteManifestFile(job->path, std::move(job->rows), job->header, job->control);
    });
    // With the page as its context, this runs on the page's thread and is dropped when the page is
    // destroyed.
    connect(thread, &QThread::finished, this, [this, job] {
        // A later restore may have put its own job here meanwhile; that one has to stay reachable
        // for the destructor.
        if (m_manifestJob == job) {
            m_manifestJob.reset();
        }
        const QString where = QString::fromStdString(job->path);
        if (job->problem) {
            ShowNote(job->summary);
            ShowMessageBox(
                this, QStringLiteral("Error"), QString(),
                scan_page_text::CannotWriteManifest(where, QString::fromStdString(*job->problem)),
                MessageIcon::Exclamation);
            return;
        }
        // The summary's folder may be long: the record's name in short, its path in the tip.
        ShowNote(
            (job->summary + QLatin1Char(' ') + scan_page_text::ManifestShort(where)).trimmed(),
            (job->summary + QLatin1Char(' ') + scan_page_text::ManifestWritten(where)).trimmed());
    });
    // The thread object goes once it has returned, whether the page is there or not.
    connect(thread, &QThread::finished, QCoreApplication::instance(), [thread] {
        // The signal is sent shortly before the thread has really ended, and deleting a QThread
        // that still runs aborts the program.
        thread->wait();
        delete thread;
    });
    // Started only after both connections are made, or a short job could end with nobody listening
    // and its thread object would stay behind.
    thread->start();
}

void CWindowWiperEntries::SaveList() {
    QFileDialog dialog(this, Text(scan_page_text::kSaveList).remove(QStringLiteral("...")));
    dialog.setObjectName(QStringLiteral("saveListDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters{Text(scan_page_text::kSavedScanFilter),
                              Text(scan_page_text::kCsvFilter), Text(scan_page_text::kJsonFilter)};
    // In the same order as the filters: the position of the chosen filter picks the ending.
    const QStringList suffixes{QStringLiteral("vscan"), QStringLiteral("csv"),
                               QStringLiteral("json")};
    dialog.setNameFilters(filters);
    // The signal below comes only when the user changes the filter, so the first filter's ending
    // is set here. The ending matters beyond the name, because SaveListTo() picks the format by
    // it.
    dialog.setDefaultSuffix(suffixes.front());
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog, filters, suffixes](const QString& f) {
                // Choosing the second filter gives index 1 and so "csv"; a filter that is not in
                // the list gives -1, and value() falls back to "vscan".
                dialog.setDefaultSuffix(
                    suffixes.value(static_cast<int>(filters.indexOf(f)), suffixes.front()));
            });
    dialog.setDirectory(QDir::homePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    SaveListTo(dialog.selectedFiles().front());
}

// Returns true only when the file was written; every other way out has shown the user a message
// first.
bool CWindowWiperEntries::SaveListTo(const QString& path) {
    const auto refuse = [this, &path](const QString& reason) {
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       scan_page_text::CannotSaveList(path, reason), MessageIcon::Exclamation);
        return false;
    };
    const std::string file = QFileInfo(path).absoluteFilePath().toStdString();
    const std::string volume = VolumeNameOfRoot(m_appData.m_diskRoot);
    if (const auto refusal = CheckOutputFile(file, m_appData.m_diskRoot)) {
        // Every case returns. A new kind of refusal needs a case of its own here, or the code
        // below would write the file in spite of it.
        switch (refusal->kind) {
            case OutputFileRefusal::Kind::VolumeFile:
                return refuse(QStringLiteral("it is %1, %2. Please choose another file")
                                  .arg(QString::fromStdString(refusal->match.file),
                                       refusal->match.behind
                                           ? QStringLiteral("the file behind %1, the volume "
                                                            "being scanned")
                                                 .arg(QString::fromStdString(volume))
                                           : QStringLiteral("the volume being scanned")));
            case OutputFileRefusal::Kind::IsFolder:
                return refuse(QStringLiteral("it is a folder"));
            case OutputFileRefusal::Kind::FolderUnusable:
                return refuse(QString::fromStdString(refusal->reason));
            case OutputFileRefusal::Kind::OnVolume:
                return refuse(QStringLiteral("it lies on %1 itself, and writing there could "
                                             "overwrite the deleted files. Please choose a folder "
                                             "on another disk")
                                  .arg(QString::fromStdString(volume)));
        }
    }
    // Only the part after the last dot counts, in either case: "LIST.CSV" is written as CSV. Any
    // other ending, or none, makes a saved scan.
    const QString suffix = QFileInfo(path).suffix().toLower();
    std::optional<std::string> problem;
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("json")) {
        ScanSummary summary;
        summary.volume = volume;
        summary.fileSystem = m_appData.m_fileSystem;
        summary.result = m_listResult;
        summary.scannedRecords = m_listScannedRecords;
        problem = WriteFoundList(
            file, m_appData,
            suffix == QLatin1String("csv") ? OutputFormat::Csv : OutputFormat::Json, summary);
    } else {
        // Only a saved scan needs the whole list; a list cut short can still be written as CSV or
        // JSON, with m_listResult in its summary.
        if (!m_listWhole) {
            ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                           Text(scan_page_text::kScanNotWhole), MessageIcon::Exclamation);
            return false;
        }
        // It reads the volume's tables and the NTFS rows' records once more: a few seconds.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        problem = WriteSavedScanFile(file, m_appData, m_listOptions, volume);
        QApplication::restoreOverrideCursor();
    }
    if (problem) {
        return refuse(QString::fromStdString(*problem));
    }
    const QString saved = QString::fromStdString(file);
    ShowNote(scan_page_text::SavedAs(saved), scan_page_text::ListSaved(saved));
    return true;
}

void CWindowWiperEntries::OpenSavedScan() {
    QFileDialog dialog(this, Text(scan_page_text::kOpenSavedScan).remove(QStringLiteral("...")));
    dialog.setObjectName(QStringLiteral("openSavedScanDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // SaveListTo() writes a saved scan under any ending but csv and json, so the file may not
    // match the first filter.
    dialog.setNameFilters(
        {Text(scan_page_text::kSavedScanFilter), QStringLiteral("All files (*)")});
    dialog.setDirectory(QDir::homePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    OpenSavedScanAt(dialog.selectedFiles().front());
}

// Makes up to two attempts to load and changes the page's own fields only after one has succeeded.
// On failure the message carries the reasons of both.
bool CWindowWiperEntries::OpenSavedScanAt(const QString& path) {
    const std::string file = QFileInfo(path).absoluteFilePath().toStdString();
    QStringList reasons;
    SavedScan saved;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The volume the file names first; a device may have another name after a replug, so the
    // disk chosen in the list is tried next.
    auto refusal = LoadSavedScanFile(file, {}, {}, m_appData, saved);
    // Decides whether the message advises choosing the renamed disk. That helps only if the volume
    // could not be opened and no disk was chosen; once the chosen disk has been tried too, it is
    // set back to false.
    bool openFailed = refusal && refusal->kind == SavedScanRefusal::Kind::OpenFailed;
    if (refusal) {
        reasons << QString::fromStdString(refusal->reason);
        if (m_selectedVolume >= 0 && m_selectedVolume < static_cast<int>(m_volumes.size())) {
            const VolumeEntry& chosen = m_volumes[static_cast<std::size_t>(m_selectedVolume)];
            const QString before = reasons.front();
            // This replaces the first refusal: if the chosen disk fits, the refusal is empty and
            // the reason already collected is never shown.
            refusal = LoadSavedScanFile(file, VolumeNameOfRoot(chosen.m_root), chosen.m_fileSystem,
                                        m_appData, saved);
            if (refusal) {
                const QString again = QString::fromStdString(refusal->reason);
                // The same reason from both attempts is listed once.
                if (again != before) {
                    reasons << again;
                }
                openFailed = false;
            }
        }
    }
    QApplication::restoreOverrideCursor();
    if (refusal) {
        QString text = scan_page_text::CannotUseSavedScan(QString::fromStdString(file), reasons);
        if (openFailed) {
            text += QLatin1Char('\n') + Text(scan_page_text::kChooseRenamedDisk);
        }
        ShowMessageBox(this, QStringLiteral("Warning"), QString(), text, MessageIcon::Exclamation);
        return false;
    }
    // These four fields describe the list to SaveListTo(). Marked as whole, the opened list can be
    // saved as a saved scan again, with the options it was made with.
    m_listOptions = saved.options;
    m_listWhole = true;
    m_listResult = "Completed";
    m_listScannedRecords = 0;
    // The names and indices kept for a restore belong to the list that was just replaced, and so
    // does the summary line.
    m_selectedNames.clear();
    m_selectedIndices.clear();
    m_restoreSummary->hide();
    // The disk it was made of is the disk chosen now, when the list holds it.
    for (std::size_t i = 0; i < m_volumes.size(); ++i) {
        // When no entry has this root, the earlier choice stays as it was; when several have it,
        // the last one is chosen.
        if (m_volumes[i].m_root == m_appData.m_diskRoot) {
            m_selectedVolume = static_cast<int>(i);
            m_diskCombo->setCurrentIndex(m_selectedVolume);
        }
    }
    ReloadResults();
    return true;
}

}  // namespace vellora
