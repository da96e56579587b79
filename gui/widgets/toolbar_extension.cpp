#include "gui/widgets/toolbar_extension.h"

#include <QToolBar>
#include <QToolButton>

namespace vellora {

void NameToolbarExtension(QToolBar* toolbar) {
    // The toolkit's own name for it, set when the toolbar is made.
    auto* more = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"),
                                                  Qt::FindDirectChildrenOnly);
    if (more != nullptr) {
        more->setAccessibleName(QString::fromUtf8(kToolbarExtensionName));
    }
}

}  // namespace vellora
