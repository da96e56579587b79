// The scan page's recovery and preview of the rows chosen in the list.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QLabel>
#include <initializer_list>
#include <utility>
#include <vector>

#include "gui/scan/custom_list.h"
#include "gui/scan/folder_select.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/preview_dialog.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

int CWindowWiperEntries::CollectRestoreSelection() {
    m_selectedNames.clear();
    m_selectedIndices.clear();
    m_picturesLeftOut.clear();
    std::vector<std::size_t> rows;
    for (const std::size_t row : m_list->SelectedCatalogueRows()) {
        if (row >= m_appData.RowCount() || row >= m_appData.m_types.size() ||
            row >= m_appData.m_names.size()) {
            continue;
        }
        // Pictures are for the preview: the rule goes by the catalogue's type of the row.
        if (IsPreviewType(QString::fromStdString(m_appData.m_types[row]))) {
            m_picturesLeftOut << QString::fromStdString(ListedNameOf(m_appData, row));
            continue;
        }
        rows.push_back(row);
    }
    // The names come from the catalogue, as the command line takes them: a long name may
    // itself hold ", ", so the list's cell text cannot tell where a FAT short name begins.
    RecoverySelection chosen = SelectRows(m_appData, rows, FolderLayout::Flat);
    m_selectedNames = std::move(chosen.m_selectedNames);
    m_selectedIndices = std::move(chosen.m_selectedIndices);
    const bool imageSkipped = !m_picturesLeftOut.isEmpty();
    // Which pictures are meant, below the rule: the user chose them among many rows.
    const QString leftOut =
        imageSkipped ? "\n\n" + scan_page_text::PicturesNotRestored(m_picturesLeftOut) : QString();
    if (m_selectedIndices.empty()) {
        ShowMessageBox(this, QStringLiteral("Warning"), QString(),
                       imageSkipped ? Text(scan_page_text::kImagesPreviewOnly) + leftOut
                                    : Text(scan_page_text::kNothingSelected),
                       MessageIcon::Exclamation);
        return 0;
    }
    if (imageSkipped) {
        return AskYesNo(this, QStringLiteral("Warning"), QString(),
                        Text(scan_page_text::kRestoreOthers) + leftOut, MessageIcon::Question)
                   ? kContinueRestore
                   : 0;
    }
    return kContinueRestore;
}

void CWindowWiperEntries::Restore() {
    if (CollectRestoreSelection() != kContinueRestore) {
        return;
    }
    CFolderSelect folder(m_appData, window());
    folder.ManifestCheck()->setChecked(m_writeManifest);
    if (folder.exec() != QDialog::Accepted) {
        return;
    }
    m_writeManifest = folder.ManifestCheck()->isChecked();
    m_manifestForRun = m_writeManifest;
    m_appData.m_requestedWork = RequestedWork::Recovery;
    m_progressWindow = CWindowProgressUnDelete::Open(window(), *this, m_appData);
    if (m_progressWindow != nullptr) {
        m_progressWindow->setWindowTitle(Text(scan_page_text::kRecoveryTitle));
    }
    DisableWhileRunning();
    // The restore took the layout and the rows when it started: a change now would do
    // nothing, so none can be made.
    for (QWidget* choice :
         std::initializer_list<QWidget*>{m_originalPath, m_diskCombo, m_allFiles, m_oneType,
                                         m_typeEdit, m_deepScan, m_minCarvedSize}) {
        choice->setEnabled(false);
    }
}

void CWindowWiperEntries::Preview() {
    // The selected pictures, top to bottom; the window goes through them.
    PreviewRows(this, m_appData, m_list->SelectedCatalogueRows());
}

void CWindowWiperEntries::UpdatePreviewButton() {
    // A running worker keeps it disabled; so does a selection with no picture in it.
    if (m_appData.m_activeWorker.load() != RequestedWork::None ||
        m_appData.m_requestedWork.load() != RequestedWork::None) {
        return;
    }
    m_preview->setEnabled(!m_appData.m_chances.empty() &&
                          CanPreview(m_appData, m_list->SelectedCatalogueRows()));
}

RecoverySelection CWindowWiperEntries::RestoreSelectionForWorker() const {
    RecoverySelection selection;
    selection.m_selectedNames = m_selectedNames;
    selection.m_selectedIndices = m_selectedIndices;
    selection.m_withOriginalPath = m_withOriginalPath != 0;
    return selection;
}

void CWindowWiperEntries::RestoreEnded(const QString& summary) {
    m_restoreSummary->setTextInteractionFlags(summary.isEmpty() ? Qt::NoTextInteraction
                                                                : Qt::TextSelectableByMouse);
    m_restoreSummary->setText(summary);
    m_restoreSummary->setToolTip(summary);
    m_restoreSummary->setAccessibleName(summary);
    m_restoreSummary->show();
}

}  // namespace vellora
