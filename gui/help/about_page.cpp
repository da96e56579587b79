/*
 * Builds the about page from compiled-in texts and opens its two web addresses through the
 * desktop's own handler. The constructor composes the title and version strings, creates the child
 * widgets and stacks them in one column, then fills the fields and starts the timer that fills
 * them again. A resize refits the note's height to its text. The logo is no widget: painting puts
 * it below wherever the note ends at that moment, so its place follows the note's geometry.
 */
#include "gui/help/about_page.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "gui/resources.h"
#include "gui/shell/main_window.h"
#include "gui/widgets/readable_colour.h"

namespace vellora {

namespace about_text {

// The format starts with a dash because the constructor joins this text to the product name with a
// single space: major 1 and minor 1 give "- v.1.1" after the name.
QString VersionText() {
    return QString::asprintf(kVersionFormat, kVersionMajor, kVersionMinor);
}

QString TermsNote() {
    return QStringLiteral(
               "Terms of use: this program is free for use at home and at work, and may be "
               "passed on unchanged. It is provided as it is, without warranty of any kind; "
               "its maker is not liable for any loss of data. It only reads the disks it "
               "scans and never writes to them.\n"
               "Dorvane, the maker's full rescue suite, also restores JPEG, GIF and BMP "
               "pictures and offers the full list of options. Download it from %1")
        .arg(QString::fromUtf8(kDorvaneAddress));
}

}  // namespace about_text

namespace {

// The controls' places as the page was designed, in pixels: the left edge of the texts, the
// width of the short fields and the height of the note.
constexpr int kLeft = 22;
constexpr int kFieldWidth = 301;
constexpr int kNoteHeight = 81;

}  // namespace

CLinkLabel::CLinkLabel(const QString& address, QWidget* parent) : QLabel(address, parent) {
    setCursor(Qt::PointingHandCursor);
    // QLabel draws its text in the WindowText role, so changing that one colour in a copy of the
    // palette is enough. ReadableOn is given the window colour because that is the background
    // behind the text.
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText,
                  ReadableOn(QColor(0, 0, 255), blue.color(QPalette::Window)));
    setPalette(blue);
}

// Behaves like a button: the click counts when the left button is released, and only while the
// pointer is still over the label, so dragging off it before letting go cancels the click.
void CLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

CWindowHelpAbout::CWindowHelpAbout(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(kDialogId));
    // The order matters: the title is built from the version, and the title field's accessible
    // name below is taken from the title.
    m_version = about_text::VersionText();
    m_title = QString::fromUtf8(kProductName) + QLatin1Char(' ') + m_version;
    setMinimumSize(kMinimumSize);

    m_tryButton = new QPushButton(QString::fromUtf8(about_text::kTryDorvane), this);
    m_tryButton->setObjectName(QString::number(kTryButton));
    m_tryButton->setMinimumWidth(kFieldWidth);

    m_titleField = new QLineEdit(this);
    m_titleField->setObjectName(QString::number(kTitleField));
    m_titleField->setReadOnly(true);
    // The read-only fields read as texts on the page; a screen reader names them so too.
    m_titleField->setAccessibleName(m_title);
    m_titleField->setFrame(false);
    // A read-only field on the page's own background: it reads as a title, and can be copied.
    QPalette flat = m_titleField->palette();
    flat.setColor(QPalette::Base, palette().color(QPalette::Window));
    m_titleField->setPalette(flat);
    m_titleField->setMinimumWidth(kFieldWidth);

    m_versionField = new QLineEdit(this);
    m_versionField->setObjectName(QString::number(kVersionField));
    m_versionField->setReadOnly(true);
    // Left out of the layout, hidden and disabled, this field is never seen on the page;
    // ShowFields still writes the version into it and VersionField() hands it out.
    m_versionField->setEnabled(false);
    m_versionField->hide();

    m_notice = new QLabel(QString::fromUtf8(about_text::kNotice), this);
    m_notice->setWordWrap(true);

    m_link = new CLinkLabel(QString::fromUtf8(about_text::kProductAddress), this);
    m_link->setObjectName(QString::number(kLink));

    m_note = new QTextEdit(this);
    m_note->setObjectName(QString::number(kNote));
    m_note->setReadOnly(true);
    m_note->setAccessibleName(QStringLiteral("Note"));
    m_note->setAcceptRichText(false);
    m_note->setPlainText(about_text::TermsNote());
    m_note->setFixedHeight(kNoteHeight);
    m_note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLeft, 5, kLeft, 0);
    layout->setSpacing(4);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_tryButton);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    layout->addSpacing(12);
    layout->addWidget(m_titleField);
    layout->addWidget(m_notice);
    layout->addWidget(m_link, 0, Qt::AlignLeft);
    layout->addWidget(m_note);
    // The logo is painted below the note, in the room this leaves.
    layout->addSpacing(kLogoSize.height() + 8);
    layout->addStretch(1);

    connect(m_link, &CLinkLabel::clicked, this, [] {
        QDesktopServices::openUrl(QUrl(QString::fromUtf8(about_text::kProductAddress)));
    });
    connect(m_tryButton, &QPushButton::clicked, this, [] {
        QDesktopServices::openUrl(QUrl(QString::fromUtf8(about_text::kDorvaneAddress)));
    });

    ShowFields();
    m_refreshTimer = startTimer(kRefreshMilliseconds);
}

void CWindowHelpAbout::ShowFields() {
    m_titleField->setText(m_title);
    m_versionField->setText(m_version);
}

void CWindowHelpAbout::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_refreshTimer) {
        ShowFields();
    }
    QWidget::timerEvent(event);
}

// A new width wraps the note's text differently, so its height has to be worked out again.
void CWindowHelpAbout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitNote();
}

void CWindowHelpAbout::FitNote() {
    // The note is as tall as its text at the page's width, and never lower than designed.
    std::unique_ptr<QTextDocument> text(m_note->document()->clone());
    // Measured on a copy, so that setting a text width does not disturb the document on show. The
    // frame is taken off both sides here and added back to the height: with a 1 pixel frame, text
    // 120.4 high gives 121 + 2 = 123, while text 60 high gives 62 and the minimum of 81 wins.
    text->setTextWidth(m_note->width() - 2 * m_note->frameWidth());
    const int height =
        static_cast<int>(std::ceil(text->size().height())) + 2 * m_note->frameWidth();
    m_note->setFixedHeight(std::max(kNoteHeight, height));
}

QRect CWindowHelpAbout::LogoRect() const {
    // A note whose bottom edge is at 250 pushes the logo down to 258; one ending at 150 would give
    // 158, so the designed 190 is kept.
    const int top = std::max(kLogoPosition.y(), m_note->geometry().bottom() + 8);
    return QRect(QPoint(kLogoPosition.x(), top), kLogoSize);
}

void CWindowHelpAbout::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.drawPixmap(LogoRect(), res::ResourcePixmap(res::IDB_LOGO, kLogoSize));
}

}  // namespace vellora
