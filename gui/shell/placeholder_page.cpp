/*
 * Shows a title in bold at 1.4 times the label's font size, with a stretch below that keeps it at
 * the top.
 */
#include "gui/shell/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vellora {

CPlaceholderPage::CPlaceholderPage(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* heading = new QLabel(title, this);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addStretch(1);
}

}  // namespace vellora
