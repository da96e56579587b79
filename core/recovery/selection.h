#pragma once
// The catalogue rows a recovery copies out, each with the name it is restored under.

#include <cstddef>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"

namespace vellora {

// The rows the user chose, as the list showed them; each row's folders are the catalogue's.
struct RecoverySelection {
    std::vector<std::string> m_selectedNames;    // output file names
    std::vector<std::size_t> m_selectedIndices;  // catalogue row of each
    bool m_withOriginalPath = false;
};

enum class FolderLayout { Flat, OriginalPath };

// The rows chosen by their catalogue indices, each with the name it is restored under.
RecoverySelection SelectRows(const AppData& data, const std::vector<std::size_t>& rows,
                             FolderLayout layout);

// The indices of the catalogue's first `limit` rows (all of them by default).
std::vector<std::size_t> LeadingRows(const AppData& data,
                                     std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace vellora
