/*
 * Builds a recovery's parallel name and index lists from catalogue rows, in the caller's order and
 * with repeats kept; each index must be below the row count.
 */
#include "core/recovery/selection.h"

#include <algorithm>

namespace vellora {

RecoverySelection SelectRows(const AppData& data, const std::vector<std::size_t>& rows,
                             FolderLayout layout) {
    RecoverySelection selection;
    selection.m_withOriginalPath = layout == FolderLayout::OriginalPath;
    for (std::size_t row : rows) {
        selection.m_selectedNames.push_back(data.m_names[row]);
        selection.m_selectedIndices.push_back(row);
    }
    return selection;
}

std::vector<std::size_t> LeadingRows(const AppData& data, std::size_t limit) {
    // With three rows, a limit of 5 gives 0, 1, 2.
    std::vector<std::size_t> rows(std::min(limit, data.RowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = i;
    }
    return rows;
}

}  // namespace vellora
