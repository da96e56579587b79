#pragma once
// The path of a folder that a deep scan found outside the tree the file system reaches now: the
// names of the found folders above it, up to one whose place is known. The FAT and exFAT deep
// passes name their folders' parents alike and build the paths here.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vellora {

// Paths are rebuilt at most this many folders deep; a deeper chain (only crafted volumes hold
// one) starts again from a lost folder there, so no path grows without bound.
inline constexpr std::size_t kMaxFoundFolderDepth = 128;

// `Folder` has `name`, `named`, `location` (a place: a folder of the catalogue), `depth` and
// `located`. `knownAbove(folder)` gives the place of the known folder it stands in (the root, a
// folder the normal walk read), or null when it stands in another found folder, whose index
// `parentOf(folder)` gives. `topPlace(folder)` is where a folder goes that tops a tree of its
// own: one without a name, one in a loop, one too deep. `child(place, name)` is the place of a
// folder named `name` in `place`. Each folder's place is built once and kept.
template <typename Folder, typename KnownAbove, typename ParentOf, typename TopPlace,
          typename Child>
auto PlaceFoundFolder(std::vector<Folder>& folders, std::size_t index, KnownAbove knownAbove,
                      ParentOf parentOf, TopPlace topPlace, Child child) {
    const auto makeTop = [&](Folder& f) {
        f.location = topPlace(f);
        f.depth = 1;
        f.located = true;
    };
    // Up from the folder to one whose place is known: a known folder, a top without a name, a
    // folder already placed, a loop, or the depth bound.
    std::vector<std::size_t> path;
    std::size_t at = index;
    decltype(Folder::location) base{};
    std::size_t depth = 0;  // of `base`, in folders below the root
    for (;;) {
        Folder& f = folders[at];
        if (f.located) {
            base = f.location;
            depth = f.depth;
            break;
        }
        const bool loops = std::find(path.begin(), path.end(), at) != path.end();
        if (loops || path.size() >= kMaxFoundFolderDepth || !f.named) {
            makeTop(f);
            base = f.location;
            depth = f.depth;
            break;
        }
        path.push_back(at);
        if (const decltype(Folder::location)* known = knownAbove(f)) {
            base = *known;
            break;
        }
        at = parentOf(f);
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Folder& f = folders[*it];
        if (!f.located) {
            if (depth + 1 > kMaxFoundFolderDepth) {
                makeTop(f);
            } else {
                f.location = child(base, f.name);
                f.depth = depth + 1;
                f.located = true;
            }
        }
        base = f.location;
        depth = f.depth;
    }
    return folders[index].location;
}

}  // namespace vellora
