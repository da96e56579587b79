/*
 * Asks where recovered files go and lets a folder through only after a chain of checks. Browse and
 * accept both copy the edit's text into m_folderText, and CreateFolder works on that copy, so
 * accept has to fill it first. Each check that fails returns with the dialog still open for
 * another try. The shared AppData is written at the very end of accept, so cancelling leaves the
 * earlier destination as it was.
 */
#include "gui/scan/folder_select.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "core/recovery/destination.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {

QString folder_text::NotFound(const QString& folder) {
    return QStringLiteral("Folder \"%1\"  not found. Please select another one.").arg(folder);
}

QString folder_text::CannotUse(const QString& folder, const QString& reason) {
    // Both values go in by one arg call, which replaces the markers in a single pass: a folder
    // named "50%2" keeps its "%2" instead of having the reason put there, as chained calls would
    // do.
    return QStringLiteral("Files cannot be restored into \"%1\": %2. Please select another one.")
        .arg(folder, reason);
}

CFolderSelect::CFolderSelect(AppData& data, QWidget* owner) : QDialog(owner), m_appData(data) {
    setWindowTitle(QString::fromUtf8(folder_text::kCaption));
    // Setting the flags replaces the whole set, so the title bar gets just the hints listed here.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    auto* warning = new QGroupBox(this);
    auto* warningLayout = new QVBoxLayout(warning);
    warningLayout->setSpacing(2);
    warningLayout->addWidget(new QLabel(QString::fromUtf8(folder_text::kAttention), warning));
    warningLayout->addWidget(new QLabel(QString::fromUtf8(folder_text::kSameDiskRisk), warning));
    auto* recommendation = new QLabel(QString::fromUtf8(folder_text::kRecommendation), warning);
    recommendation->setWordWrap(true);
    warningLayout->addWidget(recommendation);

    auto* target = new QGroupBox(this);
    auto* targetLayout = new QVBoxLayout(target);
    targetLayout->addWidget(new QLabel(QString::fromUtf8(folder_text::kSaveTo), target));
    auto* row = new QHBoxLayout;
    m_folderEdit = new QLineEdit(target);
    m_folderEdit->setObjectName(QString::number(kFolderEdit));
    m_browse = new QPushButton(QString::fromUtf8(folder_text::kBrowse), target);
    m_browse->setObjectName(QString::number(kBrowseButton));
    // A button in a dialog is auto-default unless told otherwise, and would then take over the
    // Enter key while it has the focus. Switched off here and for Cancel, Enter keeps meaning Ok.
    m_browse->setAutoDefault(false);
    row->addWidget(m_folderEdit, 1);
    row->addWidget(m_browse);
    targetLayout->addLayout(row);
    // The tick is not read in this class: whoever opened the dialog asks for it through
    // ManifestCheck().
    m_manifest = new QCheckBox(QString::fromUtf8(folder_text::kWriteManifest), target);
    m_manifest->setObjectName(QStringLiteral("writeManifest"));
    m_manifest->setToolTip(QString::fromUtf8(folder_text::kWriteManifestTip));
    targetLayout->addWidget(m_manifest);

    m_ok = new QPushButton(QString::fromUtf8(folder_text::kOk), this);
    m_ok->setObjectName(QString::number(kOkButton));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QString::fromUtf8(folder_text::kCancel), this);
    m_cancel->setObjectName(QString::number(kCancelButton));
    m_cancel->setAutoDefault(false);
    for (auto* button : {m_ok, m_cancel}) {
        button->setMinimumWidth(90);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(warning);
    layout->addWidget(target);
    layout->addLayout(buttons);
    // 331 dialog units across; wide enough that the recommendation takes at most two lines.
    setMinimumWidth(500);

    connect(m_browse, &QPushButton::clicked, this, &CFolderSelect::Browse);
    connect(m_ok, &QPushButton::clicked, this, &CFolderSelect::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CFolderSelect::reject);

    // The folder confirmed last in this run, if any.
    m_folderText = QString::fromStdString(m_appData.m_destinationFolder);
    // Shown without checking, since the folder may have gone since it was confirmed; accept runs
    // every check on it again.
    m_folderEdit->setText(m_folderText);
}

void CFolderSelect::Browse() {
    // Takes over what was typed before the browser opens, so that cancelling it, which returns an
    // empty string, puts the same text back.
    m_folderText = m_folderEdit->text();
    // Start where the typed folder is, else in the home folder.
    const QString start = QFileInfo(m_folderText).isDir() ? m_folderText : QDir::homePath();
    const QString chosen = QFileDialog::getExistingDirectory(
        nullptr, QString::fromUtf8(folder_text::kBrowseTitle), start, QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty()) {
        m_folderText = chosen;
    }
    m_folderEdit->setText(m_folderText);
}

bool CFolderSelect::CreateFolder() {
    // A folder typed for the rescued files often does not exist yet: it can be made here
    // rather than in a file manager.
    if (!AskChoice(this, QStringLiteral("Warning"), QString(), folder_text::NotFound(m_folderText),
                   MessageIcon::Exclamation, QString::fromUtf8(folder_text::kCreateIt),
                   QString::fromUtf8(folder_text::kOk))) {
        return false;
    }
    // Making a folder writes to the volume it is made on: never to the one being rescued, nor
    // into the image behind it. The nearest folder that exists tells where it would be.
    QString existing = QFileInfo(m_folderText).absoluteFilePath();
    // Climbs one level at a time: for /mnt/a/b with only /mnt present it tries /mnt/a, then stops
    // at /mnt. The root is its own parent, so it needs its own stop.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        existing = QFileInfo(existing).absolutePath();
    }
    // Stricter than accept, which merely asks when an existing folder overlaps the scanned volume:
    // here any overlap refuses, because making the folder would already be a write, before that
    // question is reached.
    if (VolumeFiles(m_appData.m_diskRoot).Find(existing.toStdString()) ||
        DestinationOverlap(existing.toStdString(), m_appData.m_diskRoot) != VolumeOverlap::None) {
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       folder_text::CannotUse(
                           m_folderText, QString::fromUtf8(folder_text::kWouldBeOnScannedVolume)),
                       MessageIcon::Exclamation);
        return false;
    }
    std::error_code error;
    // Makes the missing parents too. The error_code form reports a failure such as a denied
    // permission through `error` instead of throwing, so it can be shown in a box.
    std::filesystem::create_directories(std::filesystem::path(m_folderText.toStdString()), error);
    if (error) {
        ShowMessageBox(
            this, QStringLiteral("Warning"), QString(),
            folder_text::CannotUse(m_folderText, QString::fromStdString(error.message())),
            MessageIcon::Exclamation);
        return false;
    }
    return true;
}

void CFolderSelect::accept() {
    m_folderText = m_folderEdit->text();
    if (m_folderText.isEmpty()) {
        ShowMessageBox(this, QStringLiteral("Error"), QString(),
                       QString::fromUtf8(folder_text::kEnterFolder), MessageIcon::Exclamation);
        return;
    }
    // The existence test comes first, so the offer to create appears for a missing path only. A
    // folder just created still goes through all the checks below.
    if (!QFileInfo::exists(m_folderText) && !CreateFolder()) {
        return;
    }
    // The scanned image itself (or the file behind the scanned device) is never a place to
    // write to.
    if (const auto match = VolumeFiles(m_appData.m_diskRoot).Find(m_folderText.toStdString())) {
        const std::string reason = "it is " + match->file +
                                   (match->behind ? ", the file behind the volume being scanned"
                                                  : ", the volume being scanned");
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       folder_text::CannotUse(m_folderText, QString::fromStdString(reason)),
                       MessageIcon::Exclamation);
        return;
    }
    // A file, or a folder that cannot be written, would fail every file one by one: say why
    // now, as the command line does.
    if (const auto problem = DestinationProblem(m_folderText.toStdString())) {
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       folder_text::CannotUse(m_folderText, QString::fromStdString(*problem)),
                       MessageIcon::Exclamation);
        return;
    }
    // Asked last, so nobody has to weigh the risk for a folder that would be refused anyway. The
    // && skips the box when there is no overlap; otherwise a no returns to the dialog.
    if (DestinationOverlap(m_folderText.toStdString(), m_appData.m_diskRoot) !=
            VolumeOverlap::None &&
        !AskYesNo(nullptr, QStringLiteral("Warning"), QString(),
                  QString::fromUtf8(folder_text::kSameDiskQuestion), MessageIcon::Question)) {
        return;
    }
    // Gives the stored path one form: /mnt/out becomes /mnt/out/, while / stays as it is.
    if (!m_folderText.endsWith(QLatin1Char('/'))) {
        m_folderText += QLatin1Char('/');
    }
    m_appData.m_destinationFolder = m_folderText.toStdString();
    // The base class version closes the dialog with the accepted result; an unqualified call would
    // run this method again.
    QDialog::accept();
}

}  // namespace vellora
