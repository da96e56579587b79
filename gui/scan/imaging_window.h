#pragma once
// The progress window of "Save disk image...": the copy runs on a worker thread of its own; the
// window shows the bytes copied, the bad bytes, the rate and the time left, and a picture of the
// disk as the map has it, a few times a second. Stop ends the copy with its map saved.

#include <QDialog>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "core/catalogue/worker_control.h"
#include "core/imaging/imaging_job.h"

class QLabel;
class QPushButton;

namespace vellora {

class CDiskMapView;

namespace imaging_text {
inline constexpr const char* kCaption = "Saving disk image";
inline constexpr const char* kDisk = "Disk:";
inline constexpr const char* kImage = "Image:";
inline constexpr const char* kCopied = "Copied:";
inline constexpr const char* kBad = "Bad:";
inline constexpr const char* kRate = "Rate:";
inline constexpr const char* kTimeLeft = "Time left:";
inline constexpr const char* kNow = "Now:";
inline constexpr const char* kStop = "Stop";
inline constexpr const char* kStopping = "Stopping...";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kComplete =
    "The image is complete: every byte of the disk was copied.";
// Some bytes could not be read: how many, and where the map is.
QString SomeUnreadable(const QString& bytes, const QString& map);
QString Stopped(const QString& map);
}  // namespace imaging_text

class CImagingWindow : public QDialog {
    Q_OBJECT
  public:
    CImagingWindow(const QString& imagePath, const QString& mapPath, QWidget* owner = nullptr);
    ~CImagingWindow() override;

    // The stop flag the job is prepared with.
    WorkerControl& Control() { return m_control; }
    // Starts the copy; the window shows it from then on.
    void Start(std::unique_ptr<ImagingJob> job);

    // How the copy ended; nothing while it runs.
    std::optional<ImagingOutcome> Outcome() const { return m_outcome; }

    QPushButton* StopButton() const { return m_stop; }
    QLabel* CopiedLine() const { return m_copied; }
    QLabel* BadLine() const { return m_bad; }
    QLabel* TimeLeftLine() const { return m_timeLeft; }
    QLabel* ResultLine() const { return m_result; }
    CDiskMapView* MapView() const { return m_map; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void Refresh();
    void StopOrClose();
    void Ended();

    QString m_imagePath;
    QString m_mapPath;
    WorkerControl m_control;
    std::unique_ptr<ImagingJob> m_job;
    std::thread m_worker;
    std::atomic<bool> m_done{false};
    std::atomic<ImagingOutcome> m_workerOutcome{ImagingOutcome::Stopped};
    std::optional<ImagingOutcome> m_outcome;
    QTimer m_timer;

    QLabel* m_disk = nullptr;
    QLabel* m_copied = nullptr;
    QLabel* m_bad = nullptr;
    QLabel* m_rate = nullptr;
    QLabel* m_timeLeft = nullptr;
    QLabel* m_now = nullptr;
    QLabel* m_result = nullptr;
    CDiskMapView* m_map = nullptr;
    QPushButton* m_stop = nullptr;
};

}  // namespace vellora
