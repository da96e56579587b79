#pragma once
// An earlier format's geometry, as the structures it left behind propose it: each found folder
// (or link between folders) proposes a cluster size and where cluster 2 began, and the
// proposals most often made are the ones worth weighing further.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vellora {

struct GeometryProposal {
    std::uint32_t clusterSize = 0;
    std::uint64_t firstData = 0;  // byte offset of cluster 2
    auto operator<=>(const GeometryProposal&) const = default;
};

// The `keep` proposals made most often, each with how often, the most made first; among those
// made as often, the smaller cluster size and start first, so the answer never depends on the
// order they were found in.
inline std::vector<std::pair<std::size_t, GeometryProposal>> MostProposed(
    std::vector<GeometryProposal> proposals, std::size_t keep) {
    std::sort(proposals.begin(), proposals.end());
    std::vector<std::pair<std::size_t, GeometryProposal>> counted;
    for (std::size_t i = 0; i < proposals.size();) {
        std::size_t j = i;
        while (j < proposals.size() && proposals[j] == proposals[i]) {
            ++j;
        }
        counted.emplace_back(j - i, proposals[i]);
        i = j;
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    counted.resize(std::min(counted.size(), keep));
    return counted;
}

}  // namespace vellora
