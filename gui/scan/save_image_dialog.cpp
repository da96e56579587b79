/*
 * Asks which disk to copy and where to put the image; the copying itself is left to the caller.
 * The constructor builds the controls and wires the buttons, Browse fills the path field, and Save
 * checks it before accepting. The widgets hold the whole state, so the caller reads Disk and
 * ImagePath from the dialog after it is accepted and before it is destroyed.
 */
#include "gui/scan/save_image_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// The suffix is appended, not swapped for the extension: "disk.img" gives "disk.img.map", so
// "disk.img" and "disk.bin" keep separate maps.
QString MapPathOf(const QString& imagePath) {
    return imagePath + QStringLiteral(".map");
}

CSaveImageDialog::CSaveImageDialog(const QStringList& disks, QWidget* owner) : QDialog(owner) {
    setWindowTitle(Text(save_image_text::kCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    auto* explanation = new QLabel(Text(save_image_text::kExplanation), this);
    explanation->setWordWrap(true);

    auto* grid = new QGridLayout;
    auto* diskLabel = new QLabel(Text(save_image_text::kDisk), this);
    m_disk = new QComboBox(this);
    m_disk->setObjectName(QStringLiteral("imageSource"));
    m_disk->addItems(disks);
    // With this policy the box is sized for 24 characters rather than its longest entry, so a long
    // volume name does not widen the dialog.
    m_disk->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_disk->setMinimumContentsLength(24);
    diskLabel->setBuddy(m_disk);
    grid->addWidget(diskLabel, 0, 0);
    grid->addWidget(m_disk, 0, 1, 1, 2);

    auto* imageLabel = new QLabel(Text(save_image_text::kImage), this);
    m_image = new QLineEdit(this);
    m_image->setObjectName(QStringLiteral("imageFile"));
    m_image->setMinimumWidth(fontMetrics().averageCharWidth() * 36);
    imageLabel->setBuddy(m_image);
    m_browse = new QPushButton(Text(save_image_text::kBrowse), this);
    // Browse and Cancel give up auto-default so that Enter goes to Save even while one of them has
    // the focus.
    m_browse->setAutoDefault(false);
    grid->addWidget(imageLabel, 1, 0);
    grid->addWidget(m_image, 1, 1);
    grid->addWidget(m_browse, 1, 2);
    grid->setColumnStretch(1, 1);

    m_save = new QPushButton(Text(save_image_text::kSave), this);
    m_save->setDefault(true);
    m_cancel = new QPushButton(Text(save_image_text::kCancel), this);
    m_cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    connect(m_browse, &QPushButton::clicked, this, &CSaveImageDialog::Browse);
    connect(m_save, &QPushButton::clicked, this, &CSaveImageDialog::Save);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CSaveImageDialog::Disk() const {
    return m_disk->currentText();
}

// A field of blanks counts as empty here, which Browse and Save rely on.
QString CSaveImageDialog::ImagePath() const {
    return m_image->text().trimmed();
}

void CSaveImageDialog::Browse() {
    // An image that is there already is gone on with when its map is beside it, and refused
    // otherwise: the dialog need not ask whether to replace it.
    const QString path = QFileDialog::getSaveFileName(
        this, Text(save_image_text::kCaption),
        ImagePath().isEmpty() ? QDir::homePath() : ImagePath(), Text(save_image_text::kImageFilter),
        nullptr, QFileDialog::DontConfirmOverwrite);
    // A cancelled file dialog returns an empty string; the path typed before then stays.
    if (!path.isEmpty()) {
        m_image->setText(path);
    }
}

void CSaveImageDialog::Save() {
    if (ImagePath().isEmpty()) {
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       Text(save_image_text::kChooseFile), MessageIcon::Exclamation);
        return;
    }
    // A relative path is resolved against the current directory and written back, because
    // ImagePath reads the field: "disk.img" in /home/me becomes "/home/me/disk.img".
    m_image->setText(QFileInfo(ImagePath()).absoluteFilePath());
    accept();
}

}  // namespace vellora
