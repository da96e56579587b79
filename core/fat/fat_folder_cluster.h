#pragma once
// Whether a cluster read anywhere on a FAT volume holds a folder's entries, judged from its bytes
// alone: a deep scan reads every cluster and keeps those that look like one. Nothing here reads a
// device.

#include <cstdint>

#include "core/common/bytes.h"

namespace vellora {

enum class FatFolderClusterKind {
    None,   // not a folder's cluster, or one that holds no entry
    First,  // opens with "." naming the cluster itself and ".."
    Later,  // well-formed entries only, at least one of them a file or folder
};

struct FatFolderCluster {
    FatFolderClusterKind kind = FatFolderClusterKind::None;
    // First clusters: the parent's first cluster as ".." gives it (0 for the root).
    std::uint32_t parent = 0;
    // No end mark: every slot is used, so a folder that grew went on in another cluster.
    bool full = false;
};

// `cluster` is cluster number `self`, whole.
FatFolderCluster ClassifyFolderCluster(ByteSpan cluster, std::uint32_t self);

// Whether `bytes` begin with the "." and ".." entries that open a folder's first cluster,
// whichever clusters they name.
bool OpensWithDotEntries(ByteSpan bytes);

// A 32-byte entry that a folder of a real file system can hold: a long-name piece with a
// sequence number in range, or a short entry with a valid 8.3 name, attributes, date and time.
bool IsWellFormedFatEntry(ByteSpan entry);

// The checksum of the 11-byte short name that every long-name piece of the entry repeats.
std::uint8_t ShortNameChecksum(ByteSpan entry);

}  // namespace vellora
