/*
 * Shows and controls a disk copy that runs on a worker thread. Start takes the job and launches
 * the thread; from then on a timer calls Refresh on the GUI thread, which polls the imager and
 * updates the labels and the map. The worker touches no widget: it reports its end through two
 * atomics, m_workerOutcome and m_done. Refresh then calls Ended, which joins the thread and sets
 * m_outcome. Until that is set, the button, Escape and the close box only request a stop, and the
 * window stays open.
 */
#include "gui/scan/imaging_window.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/imaging/imaging_text.h"
#include "gui/scan/disk_map_view.h"

namespace vellora {
namespace {

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

QString Size(std::uint64_t bytes) {
    return QString::fromStdString(ImagingSizeText(bytes));
}

// A label for a figure, named for a screen reader by the caption beside it.
QLabel* Figure(QFormLayout* form, const char* caption, QWidget* parent) {
    auto* value = new QLabel(parent);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Drops the caption's last character, its colon, so "Disk:" is announced as "Disk". A caption
    // without one would lose a letter.
    value->setAccessibleName(Text(caption).chopped(1));
    auto* label = new QLabel(Text(caption), parent);
    label->setBuddy(value);
    form->addRow(label, value);
    return value;
}

}  // namespace

QString imaging_text::SomeUnreadable(const QString& bytes, const QString& map) {
    return QStringLiteral(
               "The image is saved, but %1 of the disk could not be read: the image holds zeros "
               "there, and its map %2 lists them. Saving to the same file again tries them once "
               "more.")
        .arg(bytes, map);
}

QString imaging_text::Stopped(const QString& map) {
    return QStringLiteral(
               "Stopped. The map %1 is saved: saving to the same file again goes on where the "
               "copy stopped.")
        .arg(map);
}

// Builds the widgets only. The timer is set up but idle, and no job exists until Start.
CImagingWindow::CImagingWindow(const QString& imagePath, const QString& mapPath, QWidget* owner)
    : QDialog(owner), m_imagePath(imagePath), m_mapPath(mapPath) {
    setWindowTitle(Text(imaging_text::kCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_disk = Figure(form, imaging_text::kDisk, this);
    QLabel* image = Figure(form, imaging_text::kImage, this);
    image->setText(imagePath);
    m_copied = Figure(form, imaging_text::kCopied, this);
    m_bad = Figure(form, imaging_text::kBad, this);
    m_rate = Figure(form, imaging_text::kRate, this);
    m_timeLeft = Figure(form, imaging_text::kTimeLeft, this);
    m_now = Figure(form, imaging_text::kNow, this);

    m_map = new CDiskMapView(this);
    // The legend: a square of each colour and what it stands for.
    auto* legend = new QGridLayout;
    const struct {
        CDiskMapView::Cell cell;
        const char* text;
    } items[] = {{CDiskMapView::Cell::Copied, disk_map_text::kCopied},
                 {CDiskMapView::Cell::ToDo, disk_map_text::kToDo},
                 {CDiskMapView::Cell::Retrying, disk_map_text::kRetrying},
                 {CDiskMapView::Cell::Bad, disk_map_text::kBad}};
    int index = 0;
    for (const auto& item : items) {
        auto* swatch = new QLabel(this);
        const int side = fontMetrics().height() * 2 / 3;
        // The pixmap is made in device pixels and then marked with the ratio: a side of 10 at
        // ratio 2 is 20 pixels filled, still shown 10 wide.
        QPixmap square(side * devicePixelRatio(), side * devicePixelRatio());
        square.setDevicePixelRatio(devicePixelRatio());
        square.fill(CDiskMapView::ColourOf(item.cell));
        swatch->setPixmap(square);
        auto* text = new QLabel(Text(item.text), this);
        text->setWordWrap(true);
        // Two entries share a row, each taking a swatch column and a text column: index 3 lands in
        // row 1, columns 2 and 3. The stretch below goes to the text columns.
        legend->addWidget(swatch, index / 2, (index % 2) * 2, Qt::AlignVCenter);
        legend->addWidget(text, index / 2, (index % 2) * 2 + 1);
        ++index;
    }
    legend->setColumnStretch(1, 1);
    legend->setColumnStretch(3, 1);

    m_result = new QLabel(this);
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->hide();

    m_stop = new QPushButton(Text(imaging_text::kStop), this);
    m_stop->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_stop);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_map, 1);
    layout->addLayout(legend);
    layout->addWidget(m_result);
    layout->addLayout(buttons);

    connect(m_stop, &QPushButton::clicked, this, &CImagingWindow::StopOrClose);
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &CImagingWindow::Refresh);
}

// The worker uses this object and its job, so it must finish before any member is destroyed; a
// std::thread still joinable at destruction would also terminate the program. The join blocks
// until Run returns, which is why the stop is requested first.
CImagingWindow::~CImagingWindow() {
    m_control.RequestStop();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

// Needs a non-null job and no copy already under way, since assigning to a joinable std::thread
// terminates the program.
void CImagingWindow::Start(std::unique_ptr<ImagingJob> job) {
    m_job = std::move(job);
    m_disk->setText(QString::fromStdString(m_job->SourceName()));
    // Fills the figures at once, before the worker starts, instead of leaving them blank until the
    // first tick.
    Refresh();
    m_worker = std::thread([this] {
        m_workerOutcome = m_job->Imager().Run();
        // Set last, so whoever sees it true finds the outcome already stored and has hardly
        // anything to wait for in the join.
        m_done = true;
    });
    m_timer.start();
}

void CImagingWindow::Refresh() {
    if (!m_job) {
        return;
    }
    const ImagingStatus s = m_job->Imager().Status();
    // An empty source counts as 100 and avoids a division by zero. Working in double keeps copied
    // * 100 from overflowing, and the cast truncates: 999 of 1000 shows 99.
    const int percent =
        s.total == 0 ? 100 : static_cast<int>(static_cast<double>(s.copied) * 100 / s.total);
    m_copied->setText(
        QStringLiteral("%1 of %2 (%3 %)").arg(Size(s.copied), Size(s.total)).arg(percent));
    m_bad->setText(s.badAreas == 0 ? Size(0)
                                   : QStringLiteral("%1 in %2 %3")
                                         .arg(Size(s.failed))
                                         .arg(s.badAreas)
                                         .arg(s.badAreas == 1 ? QStringLiteral("area")
                                                              : QStringLiteral("areas")));
    m_rate->setText(s.bytesPerSecond > 0
                        ? Size(static_cast<std::uint64_t>(s.bytesPerSecond)) + QStringLiteral("/s")
                        : QStringLiteral("-"));
    m_timeLeft->setText(s.timeLeft && !m_done ? QString::fromStdString(DurationText(*s.timeLeft))
                                              : QStringLiteral("-"));
    m_now->setText(QString::fromStdString(PhaseName(s)));
    m_map->SetMap(m_job->Imager().MapSnapshot());
    // The second test makes Ended run once, whatever calls Refresh later.
    if (m_done && !m_outcome) {
        Ended();
    }
}

void CImagingWindow::Ended() {
    m_timer.stop();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    // From here on StopOrClose, reject and closeEvent let the window close.
    m_outcome = m_workerOutcome.load();
    // Read again after the join, so the unreadable byte count in the message is the final one.
    const ImagingStatus s = m_job->Imager().Status();
    QString text;
    switch (*m_outcome) {
        case ImagingOutcome::Complete:
            text = Text(imaging_text::kComplete);
            break;
        case ImagingOutcome::SomeUnreadable:
            text = imaging_text::SomeUnreadable(Size(s.failed), m_mapPath);
            break;
        case ImagingOutcome::Stopped:
            text = imaging_text::Stopped(m_mapPath);
            break;
        case ImagingOutcome::WriteFailed:
        case ImagingOutcome::MapFailed:
            text = QString::fromStdString(m_job->Imager().Failure());
            break;
    }
    m_timeLeft->setText(QStringLiteral("-"));
    m_result->setText(text);
    m_result->setAccessibleName(text);
    m_result->show();
    m_stop->setText(Text(imaging_text::kClose));
    // StopOrClose disabled the button if a stop was asked for; it now serves to close the window.
    m_stop->setEnabled(true);
}

// One button with two roles: it closes the window when no copy was started or the copy has ended,
// and otherwise asks for a stop.
void CImagingWindow::StopOrClose() {
    if (m_outcome || !m_job) {
        accept();
        return;
    }
    // Only a request. The window learns of the end when a later Refresh finds m_done set.
    m_control.RequestStop();
    m_stop->setText(Text(imaging_text::kStopping));
    m_stop->setEnabled(false);
}

void CImagingWindow::reject() {
    // Escape stops a running copy first; the window closes once it has stopped.
    if (m_job && !m_outcome) {
        StopOrClose();
        return;
    }
    QDialog::reject();
}

void CImagingWindow::closeEvent(QCloseEvent* event) {
    if (m_job && !m_outcome) {
        StopOrClose();
        // Without this the window would close while the copy is still winding down. Once m_outcome
        // is set, the event goes to QDialog as usual.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace vellora
