#include "core/carving/carve_type.h"

namespace vellora::carving {

std::span<const CarveType> MediaAndDocumentCarveTypes() {
    return {};
}

}  // namespace vellora::carving
