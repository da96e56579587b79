#include "gui/scan/preview_dialog.h"

#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "core/catalogue/app_data.h"
#include "core/preview/preview_bytes.h"
#include "core/preview/preview_size.h"
#include "core/volume/raw_volume.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

// The corrupt-file text's place: 9, 20 dialog units from the client area's corner.
constexpr int kTextLeft = 13;
constexpr int kTextTop = 32;
// Room around the row of Previous and Next.
constexpr int kStepMargin = 6;
// The least the window can be made; smaller makes no picture worth looking at.
constexpr QSize kSmallestClient(240, 120);
// Room kept around a picture fitted into a window the user has sized, at most: about what a
// picture at the longest side of 350 pixels has in the window it opens in.
constexpr int kFitMargin = 20;

ImageFormat FormatOf(const QString& type) {
    if (type == QLatin1String("jpg") || type == QLatin1String("jpeg")) {
        return ImageFormat::Jpeg;
    }
    return type == QLatin1String("gif") ? ImageFormat::Gif : ImageFormat::Bmp;
}

QString TypeOf(const AppData& data, std::size_t row) {
    return QString::fromStdString(data.m_types[row]);
}

// The rows that exist in the catalogue, in the order given.
std::vector<std::size_t> RowsInCatalogue(const AppData& data,
                                         const std::vector<std::size_t>& rows) {
    std::vector<std::size_t> kept;
    for (const std::size_t row : rows) {
        if (row < data.RowCount() && row < data.m_types.size()) {
            kept.push_back(row);
        }
    }
    return kept;
}

void SayCannotOpen(QWidget* owner, const AppData& data, const std::string& error) {
    // The volume was readable for the scan, but a stick may have been pulled out since,
    // or the disk service may have refused this time.
    ShowMessageBox(
        owner, QStringLiteral("Error"), QString(),
        preview_text::CannotOpen(QString::fromStdString(VolumeNameOfRoot(data.m_diskRoot)),
                                 QString::fromStdString(error)),
        MessageIcon::Exclamation);
}

// The dialog's four inputs, and why the bytes are incomplete where that is known, for `row`.
void FillInputs(CPreview& dialog, const AppData& data, std::size_t row, const PreviewBytes& bytes) {
    dialog.m_data = bytes.data.data();
    dialog.m_size = static_cast<std::uint32_t>(bytes.data.size());
    dialog.m_fileName = QString::fromStdString(data.m_names[row]);
    dialog.m_fileType = TypeOf(data, row);
    dialog.m_problem.clear();
    if (bytes.data.empty() && data.m_sizes[row] > kMaxPreviewBytes) {
        dialog.m_problem = preview_text::TooLarge(data.m_sizes[row]);
    } else if (!bytes.problem.empty()) {
        dialog.m_problem = QString::fromLatin1(preview_text::kUnreadable)
                               .arg(QString::fromStdString(bytes.problem));
    }
}

}  // namespace

QString preview_text::CannotOpen(const QString& volume, const QString& reason) {
    return QStringLiteral("Cannot open %1: %2.").arg(volume, reason);
}

QString preview_text::TooLarge(std::uint64_t size) {
    return QStringLiteral("The file holds %1 bytes; the preview reads files of up to %2 MiB.")
        .arg(size)
        .arg(kMaxPreviewBytes >> 20);
}

bool IsPreviewType(const QString& type) {
    return type == QLatin1String("jpg") || type == QLatin1String("jpeg") ||
           type == QLatin1String("gif") || type == QLatin1String("bmp");
}

bool CanPreview(const AppData& data, const std::vector<std::size_t>& rows) {
    const std::vector<std::size_t> kept = RowsInCatalogue(data, rows);
    return rows.empty() || std::any_of(kept.begin(), kept.end(), [&data](std::size_t row) {
               return IsPreviewType(TypeOf(data, row));
           });
}

void PreviewRow(QWidget* page, const AppData& data, std::optional<std::size_t> row) {
    PreviewRows(page, data, row ? std::vector<std::size_t>{*row} : std::vector<std::size_t>{});
}

void PreviewRows(QWidget* page, const AppData& data, const std::vector<std::size_t>& selected) {
    const std::vector<std::size_t> rows = RowsInCatalogue(data, selected);
    if (rows.empty()) {
        ShowMessageBox(page, QStringLiteral("Warning"), QString(),
                       QString::fromLatin1(preview_text::kSelectFirst), MessageIcon::Exclamation);
        return;
    }
    std::vector<std::size_t> pictures;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(pictures),
                 [&data](std::size_t row) { return IsPreviewType(TypeOf(data, row)); });
    if (pictures.empty()) {
        ShowMessageBox(page, QStringLiteral("Warning"), QString(),
                       QString::fromLatin1(preview_text::kNotSupported).arg(TypeOf(data, rows[0])),
                       MessageIcon::Exclamation);
        return;
    }
    std::string error;
    std::optional<PreviewBytes> bytes = AssemblePreviewBytes(data, pictures.front(), error);
    if (!bytes) {
        SayCannotOpen(page, data, error);
        return;
    }
    // The dialog goes before the bytes it points into.
    CPreview dialog(page != nullptr ? page->window() : nullptr);
    FillInputs(dialog, data, pictures.front(), *bytes);
    const int count = static_cast<int>(pictures.size());
    dialog.SetPictures(count, 0);
    QObject::connect(&dialog, &CPreview::pictureWanted, &dialog, [&](int index) {
        if (index < 0 || index >= count) {
            return;
        }
        std::string why;
        std::optional<PreviewBytes> next =
            AssemblePreviewBytes(data, pictures[static_cast<std::size_t>(index)], why);
        if (!next) {
            // The picture shown stays; the next press may find the volume back.
            SayCannotOpen(&dialog, data, why);
            return;
        }
        // The picture shown was decoded from the old bytes; the new ones replace them at once.
        bytes = std::move(next);
        FillInputs(dialog, data, pictures[static_cast<std::size_t>(index)], *bytes);
        dialog.SetPictures(count, index);
        dialog.ShowPicture();
    });
    dialog.exec();
}

CPreview::CPreview(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QStringLiteral("Preview"));
    setModal(true);
    // A title bar with the close box and, for a closer look at the picture, the maximise box;
    // no help or minimise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);

    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QString::number(kCloseButton));
    m_closeButton->setDefault(true);
    m_closeButton->setEnabled(false);
    m_closeButton->hide();
    connect(m_closeButton, &QPushButton::clicked, this, &CPreview::OnCloseButton);

    m_corruptText = new QLabel(QString::fromLatin1(preview_text::kCorrupt), this);
    m_corruptText->setObjectName(QString::number(kCorruptText));
    m_corruptText->setWordWrap(true);
    m_corruptText->setEnabled(false);
    m_corruptText->hide();

    // Previous and Next, shown only with several pictures to go through.
    m_previous = new QPushButton(QString::fromLatin1(preview_text::kPrevious), this);
    m_previous->setObjectName(QStringLiteral("previous"));
    m_previous->setAccessibleName(QString::fromLatin1(preview_text::kPreviousName));
    m_previous->setAutoDefault(false);
    m_previous->hide();
    connect(m_previous, &QPushButton::clicked, this, [this] { Step(-1); });
    m_next = new QPushButton(QString::fromLatin1(preview_text::kNext), this);
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setAccessibleName(QString::fromLatin1(preview_text::kNextName));
    m_next->setAutoDefault(false);
    m_next->hide();
    connect(m_next, &QPushButton::clicked, this, [this] { Step(1); });
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("position"));
    m_position->setAlignment(Qt::AlignCenter);
    m_position->hide();
    // The arrow keys step too, whichever control has the focus: a focused button would take
    // them to move the focus instead.
    for (const auto& [key, delta] : {std::pair{Qt::Key_Left, -1}, std::pair{Qt::Key_Right, 1}}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, delta = delta] { Step(delta); });
    }
}

void CPreview::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        m_initialised = true;
        InitDialog();
    }
    QDialog::showEvent(event);
    // The window manager frames the window only once it is shown; fit the outer frame again
    // when it has.
    QTimer::singleShot(0, this, &CPreview::FitOuterFrame);
}

void CPreview::InitDialog() {
    DecodePicture();
    FitOuterFrame();
}

void CPreview::ShowPicture() {
    if (!m_initialised) {
        return;  // the first showing decodes it
    }
    const bool sizedByUser = SizedByUser();
    const QSize before = m_outerSize;
    DecodePicture();
    if (sizedByUser) {
        // A window the user has sized keeps its size; the picture is fitted into it.
        m_outerSize = before;
        LayoutControls();
    } else {
        // Stepping through pictures, the window only grows, so that Previous and Next stay
        // under the pointer once the largest picture has been seen.
        m_outerSize = m_outerSize.expandedTo(before);
        if (m_outerSize != before) {
            FitOuterFrame();
        } else {
            LayoutControls();
        }
    }
    update();
}

bool CPreview::SizedByUser() const {
    return isMaximized() || isFullScreen() || (!m_setClient.isEmpty() && size() != m_setClient);
}

void CPreview::DecodePicture() {
    m_corruptText->setEnabled(false);
    m_corruptText->hide();
    setWindowTitle(QString::fromLatin1(preview_text::kTitle).arg(m_fileName));

    QString decodeError;
    {
        const CodecImage decoded(m_data, m_size, FormatOf(m_fileType));
        m_image.Copy(decoded);
        decodeError = QString::fromStdString(decoded.Error());
    }
    const PreviewSize size = PreviewSizeOf(m_image.Width(), m_image.Height());
    m_drawWidth = size.drawWidth;
    m_drawHeight = size.drawHeight;
    if (!size.decoded) {
        // Why, where it is known: a file too large to be read whole, bytes the volume would
        // not give, or the decoder's own reason.
        QString why = m_problem;
        if (why.isEmpty() && !decodeError.isEmpty()) {
            why = QString::fromLatin1(preview_text::kDecoderReason).arg(decodeError);
        }
        m_corruptText->setText(why.isEmpty() ? QString::fromLatin1(preview_text::kCorrupt)
                                             : QString::fromLatin1(preview_text::kCorrupt) +
                                                   QStringLiteral("\n") + why);
        m_corruptText->setEnabled(true);
        m_corruptText->show();
        if (m_image.HasPixels()) {
            m_image.Free();
        }
    }
    // The row of Previous and Next comes below the room worked out for the picture.
    m_outerSize = QSize(static_cast<int>(size.windowWidth),
                        static_cast<int>(size.windowHeight) + StepRowHeight());
}

// Sizes the window so that its outer frame, title bar included, has the size worked out, and
// centres it over its owner.
void CPreview::FitOuterFrame() {
    if (m_outerSize.isEmpty()) {
        return;
    }
    const QSize frame = FrameSize();
    const QSize client(std::max(m_outerSize.width() - frame.width(), 1),
                       std::max(m_outerSize.height() - frame.height(), 1));
    m_setClient = client;
    setMinimumSize(kSmallestClient.boundedTo(client));
    if (client != size()) {
        resize(client);
    }
    LayoutControls();
    QRect outer(QPoint(0, 0), m_outerSize);
    const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (owner != nullptr && owner->isVisible()) {
        outer.moveCenter(owner->frameGeometry().center());
    } else if (const QScreen* screen = this->screen()) {
        outer.moveCenter(screen->availableGeometry().center());
    }
    move(outer.topLeft());
}

QSize CPreview::FrameSize() const {
    return isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
}

void CPreview::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void CPreview::LayoutControls() {
    const int textWidth = std::max(width() - 2 * kTextLeft, 1);
    m_corruptText->setGeometry(kTextLeft, kTextTop, textWidth,
                               m_corruptText->heightForWidth(textWidth));
    const int row = StepRowHeight();
    if (row == 0) {
        return;
    }
    const int top = height() - row + kStepMargin;
    const int buttonHeight = row - 2 * kStepMargin;
    const QSize previous = m_previous->sizeHint();
    const QSize next = m_next->sizeHint();
    m_previous->setGeometry(kStepMargin, top, previous.width(), buttonHeight);
    m_next->setGeometry(width() - kStepMargin - next.width(), top, next.width(), buttonHeight);
    const int between = kStepMargin + previous.width() + kStepMargin;
    m_position->setGeometry(between, top,
                            std::max(width() - between - next.width() - 2 * kStepMargin, 0),
                            buttonHeight);
}

int CPreview::StepRowHeight() const {
    if (m_count < 2) {
        return 0;
    }
    const int tallest = std::max({m_previous->sizeHint().height(), m_next->sizeHint().height(),
                                  m_position->sizeHint().height()});
    return tallest + 2 * kStepMargin;
}

void CPreview::SetPictures(int count, int current) {
    m_count = std::max(count, 1);
    m_current = std::clamp(current, 0, m_count - 1);
    UpdateStepControls();
}

void CPreview::UpdateStepControls() {
    const bool several = m_count > 1;
    m_position->setText(
        QString::fromLatin1(preview_text::kPosition).arg(m_current + 1).arg(m_count));
    m_position->setAccessibleName(m_position->text());
    // The end reached is told by its button going grey; the buttons stay in their places.
    m_previous->setEnabled(m_current > 0);
    m_next->setEnabled(m_current + 1 < m_count);
    for (QWidget* control : std::initializer_list<QWidget*>{m_previous, m_next, m_position}) {
        control->setVisible(several);
    }
    LayoutControls();
}

void CPreview::Step(int delta) {
    const int target = m_current + delta;
    if (m_count < 2 || target < 0 || target >= m_count) {
        return;
    }
    emit pictureWanted(target);
}

QRect CPreview::PictureRect() const {
    // The room above the row of Previous and Next.
    const QRect area(0, 0, width(), std::max(height() - StepRowHeight(), 0));
    int width = static_cast<int>(m_drawWidth);
    int height = static_cast<int>(m_drawHeight);
    if (m_image.HasPixels() && SizedByUser() && width > 0 && height > 0) {
        // In a window the user has sized, the picture takes the room inside a margin, keeping
        // the proportions of its own pixels, and is never drawn smaller than in the window it
        // was given while that room would hold it so.
        const int marginWidth = std::clamp((m_setClient.width() - width) / 2, 0, kFitMargin);
        const int marginHeight =
            std::clamp((m_setClient.height() - StepRowHeight() - height) / 2, 0, kFitMargin);
        const int roomWidth = area.width() - 2 * marginWidth;
        const int roomHeight = area.height() - 2 * marginHeight;
        const double pixelsWide = m_image.Width();
        const double pixelsHigh = m_image.Height();
        const double scale =
            std::min(std::max(roomWidth, 1) / pixelsWide, std::max(roomHeight, 1) / pixelsHigh);
        const int fitWidth = std::max(static_cast<int>(pixelsWide * scale), 1);
        const int fitHeight = std::max(static_cast<int>(pixelsHigh * scale), 1);
        const bool drawnSizeFits = roomWidth >= width && roomHeight >= height;
        if (!drawnSizeFits || fitWidth > width || fitHeight > height) {
            width = fitWidth;
            height = fitHeight;
        }
    }
    // Halved as unsigned values, and never left of or above the client area.
    const int left = std::max(area.width() - width, 0) / 2;
    const int top = std::max(area.height() - height, 0) / 2;
    return QRect(area.left() + left, area.top() + top, width, height);
}

void CPreview::paintEvent(QPaintEvent*) {
    // Qt paints widgets into an off-screen buffer and copies it in one step.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (!m_image.HasPixels()) {
        return;
    }
    // Colour-on-colour stretching: whole pixels are dropped or repeated, no smoothing. The
    // transparent pixels of a GIF show the window's own background.
    const QImage picture(reinterpret_cast<const uchar*>(m_image.Pixels()),
                         static_cast<int>(m_image.Width()), static_cast<int>(m_image.Height()),
                         static_cast<qsizetype>(m_image.Width()) * 4, QImage::Format_ARGB32);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(PictureRect(), picture);
}

void CPreview::reject() {
    if (m_closing) {
        QDialog::reject();
    }
}

void CPreview::closeEvent(QCloseEvent* event) {
    // The title bar's close box ends the dialog as cancelled.
    m_closing = true;
    QDialog::closeEvent(event);
    m_closing = false;
}

void CPreview::keyPressEvent(QKeyEvent* event) {
    // The one key that ends the window, as in every other window a person closes without a
    // mouse; the cancel command itself still does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CPreview::OnCloseButton() {
    m_image.Free();
    accept();
}

}  // namespace vellora
