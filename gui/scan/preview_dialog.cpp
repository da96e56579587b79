#include "gui/scan/preview_dialog.h"

#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "core/catalogue/app_data.h"
#include "core/preview/preview_bytes.h"
#include "core/preview/preview_size.h"
#include "core/recovery/safe_path.h"
#include "core/volume/raw_volume.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

// The corrupt-file text's place: 9, 20 dialog units from the client area's corner.
constexpr int kTextLeft = 13;
constexpr int kTextTop = 32;

ImageFormat FormatOf(const QString& type) {
    if (type == QLatin1String("jpg") || type == QLatin1String("jpeg")) {
        return ImageFormat::Jpeg;
    }
    return type == QLatin1String("gif") ? ImageFormat::Gif : ImageFormat::Bmp;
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

void PreviewRow(QWidget* page, const AppData& data, std::optional<std::size_t> row) {
    if (!row || *row >= data.RowCount() || *row >= data.m_types.size()) {
        ShowMessageBox(page, QStringLiteral("Warning"), QString(),
                       QString::fromLatin1(preview_text::kSelectFirst), MessageIcon::Exclamation);
        return;
    }
    const QString type = QString::fromStdString(data.m_types[*row]);
    if (!IsPreviewType(type)) {
        ShowMessageBox(page, QStringLiteral("Warning"), QString(),
                       QString::fromLatin1(preview_text::kNotSupported).arg(type),
                       MessageIcon::Exclamation);
        return;
    }
    const QString name = QString::fromStdString(RestoreNameOf(
        data.m_names[*row], data.IsFat() ? ListedName::Fat : ListedName::Ntfs));
    std::string error;
    const std::optional<PreviewBytes> bytes = AssemblePreviewBytes(data, *row, error);
    if (!bytes) {
        // The volume was readable for the scan, but a stick may have been pulled out since,
        // or the disk service may have refused this time.
        ShowMessageBox(page, QStringLiteral("Error"), QString(),
                       preview_text::CannotOpen(
                           QString::fromStdString(VolumeNameOfRoot(data.m_diskRoot)),
                           QString::fromStdString(error)),
                       MessageIcon::Exclamation);
        return;
    }
    // The dialog goes before the bytes it points into.
    CPreview dialog(page != nullptr ? page->window() : nullptr);
    dialog.m_data = bytes->data.data();
    dialog.m_size = static_cast<std::uint32_t>(bytes->data.size());
    dialog.m_fileName = name;
    dialog.m_fileType = type;
    if (bytes->data.empty() && data.m_sizes[*row] > kMaxPreviewBytes) {
        dialog.m_problem = preview_text::TooLarge(data.m_sizes[*row]);
    } else if (!bytes->problem.empty()) {
        dialog.m_problem = QString::fromLatin1(preview_text::kUnreadable)
                               .arg(QString::fromStdString(bytes->problem));
    }
    dialog.exec();
}

CPreview::CPreview(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QStringLiteral("Preview"));
    setModal(true);
    // A title bar with the close box only: no help, minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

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
    m_outerSize = QSize(static_cast<int>(size.windowWidth), static_cast<int>(size.windowHeight));
    FitOuterFrame();
}

// Sizes the window so that its outer frame, title bar included, has the size worked out, and
// centres it over its owner.
void CPreview::FitOuterFrame() {
    if (m_outerSize.isEmpty()) {
        return;
    }
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    const QSize client(std::max(m_outerSize.width() - frame.width(), 1),
                       std::max(m_outerSize.height() - frame.height(), 1));
    if (client != size()) {
        setFixedSize(client);
    }
    const int textWidth = std::max(client.width() - 2 * kTextLeft, 1);
    m_corruptText->setGeometry(kTextLeft, kTextTop, textWidth,
                               m_corruptText->heightForWidth(textWidth));
    QRect outer(QPoint(0, 0), m_outerSize);
    const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (owner != nullptr && owner->isVisible()) {
        outer.moveCenter(owner->frameGeometry().center());
    } else if (const QScreen* screen = this->screen()) {
        outer.moveCenter(screen->availableGeometry().center());
    }
    move(outer.topLeft());
}

QRect CPreview::PictureRect() const {
    const QRect area = rect();
    // Halved as unsigned values, and never left of or above the client area.
    const int left = std::max(area.width() - static_cast<int>(m_drawWidth), 0) / 2;
    const int top = std::max(area.height() - static_cast<int>(m_drawHeight), 0) / 2;
    return QRect(area.left() + left, area.top() + top, static_cast<int>(m_drawWidth),
                 static_cast<int>(m_drawHeight));
}

void CPreview::paintEvent(QPaintEvent*) {
    // Qt paints widgets into an off-screen buffer and copies it in one step.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (!m_image.HasPixels()) {
        return;
    }
    // Colour-on-colour stretching: whole pixels are dropped or repeated, no smoothing.
    const QImage picture(reinterpret_cast<const uchar*>(m_image.Pixels()),
                         static_cast<int>(m_image.Width()), static_cast<int>(m_image.Height()),
                         static_cast<qsizetype>(m_image.Width()) * 4, QImage::Format_RGB32);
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
