#include "core/carving/carve_type.h"

namespace vellora::carving {

std::span<const CarveType> ImageCarveTypes() {
    return {};
}

}  // namespace vellora::carving
