#pragma once
// Run lists: where a non-resident attribute's clusters lie. The plain decoder serves the
// system records 0 and 6; the checked one serves deleted files and everyone who reads their
// data later (chance of recovery, preview, recovery).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/cluster_run.h"

namespace vellora {

// The decoded runs of one data attribute, in run-list order.
struct NtfsRunList {
    std::vector<DataRun> runs;
    std::uint64_t total = 0;  // clusters
    void Clear() {
        runs.clear();
        total = 0;
    }
};

// One run of a data attribute as the file system reads it: `length` clusters of the file from
// cluster `vcn` on, stored from volume cluster `lcn` on, or nowhere (a sparse run, which reads
// as zeros; in a compressed attribute, the unused end of a compression unit).
struct NtfsRun {
    std::uint64_t vcn = 0;
    std::uint64_t lcn = 0;
    std::uint64_t length = 0;
    bool sparse = false;
    bool operator==(const NtfsRun&) const = default;
};

// The runs of one piece of a data attribute (a whole attribute, or the part one record of a
// file with an attribute list holds), from its starting VCN on, sparse runs kept.
struct NtfsRunPiece {
    std::vector<NtfsRun> runs;
    std::uint64_t endVcn = 0;  // one past the last cluster the runs map
};

// Decodes the run list of the non-resident attribute at `attributeOffset` as the file system
// reads it. Decoding stops at the record's end, at a stored run longer than the volume
// (`longestRun` clusters), at a stored run whose delta is 0 (damage: cluster 0 is the boot
// sector's) and where the clusters would not fit in 64 bits.
NtfsRunPiece DecodeRunPiece(ByteSpan record, std::size_t attributeOffset, std::uint64_t longestRun);

// Decodes the run list of the non-resident attribute at `attributeOffset` without sanity
// checks beyond the record's bounds: a sparse run keeps the previous run's LCN.
NtfsRunList DecodeRunList(ByteSpan record, std::size_t attributeOffset);

// Decodes the run list of a deleted file's data attribute into `list` and returns which share
// of the attribute's allocation the decoded runs describe (0 ... 1). Decoding stops at a sparse
// run, at a run longer than the volume (`bitmapBits` clusters) and at the record's end; a list
// that claims more clusters than are allocated gives 0.5.
double DecodeDataRuns(ByteSpan record, std::size_t attributeOffset, std::uint32_t clusterSize,
                      std::uint64_t bitmapBits, NtfsRunList& list);

// The clusters a run may hold at most, as DecodeDataRuns takes them: the bitmap's bits, or the
// volume's clusters when there is no bitmap. Without a bitmap no cluster can be told free, but
// the runs still say where a file's data lies.
inline std::uint64_t LongestRun(std::uint64_t bitmapBits, std::uint64_t volumeBytes,
                                std::uint32_t clusterSize) {
    return bitmapBits != 0 || clusterSize == 0 ? bitmapBits : volumeBytes / clusterSize;
}

}  // namespace vellora
