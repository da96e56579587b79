#include "gui/scan/preview_dialog.h"

#include <QWidget>

#include "core/catalogue/app_data.h"

namespace vellora {

void PreviewRow(QWidget*, const AppData&, std::optional<std::size_t>) {}

}  // namespace vellora
