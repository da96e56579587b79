#pragma once
// The image preview: the "Preview" button of the main scan page reads one catalogue row's bytes
// straight from the scanned volume and shows them decoded and scaled in a modal window.

#include <cstddef>
#include <optional>

class QWidget;

namespace vellora {

struct AppData;

// Previews catalogue row `row` (the list's "Number" cell minus 1 of the topmost selected row,
// or nothing when no row is selected) on the interface thread. Tells the user through a
// message box owned by `page` when nothing is selected or the row's type cannot be previewed;
// otherwise reads the row's bytes from the volume of the last scan and runs the preview window
// modally. Returns when that window has closed. Call it only while no worker runs.
void PreviewRow(QWidget* page, const AppData& data, std::optional<std::size_t> row);

}  // namespace vellora
