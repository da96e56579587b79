#pragma once
// The chance of recovery of a deleted NTFS file: how much of its allocation its run list still
// describes, how many of its clusters are still free, and whether its first and last cluster
// still look like its type.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/cluster_bitmap.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_data_reader.h"
#include "core/ntfs/run_list.h"
#include "core/signature/cluster_chance.h"
#include "core/signature/signature_table.h"
#include "core/volume/raw_volume.h"

namespace vellora {

class NtfsChance {
  public:
    // `origin` is the byte position of cluster 0: 0 but for an earlier format's clusters.
    NtfsChance(const RawVolume& volume, const ClusterBitmap& bitmap,
               const SignatureTable& signatures, std::uint32_t clusterSize,
               std::uint64_t origin = 0);

    // Percentage (0 ... 100) of the run list's clusters that are still free, lowered when the
    // first cluster no longer begins like the file's type (x 0.1) or a jpeg's last cluster no
    // longer ends like one (x 0.5), or when those clusters lie past the volume's end.
    int FreeClusterPercent(const NtfsRunList& runs, std::string_view type, std::uint64_t size);

    // The chance (1 ... 99) of the row of one data attribute of a deleted file, of this type and
    // size. Decodes a non-resident attribute's runs into `runs`.
    int Chance(ByteSpan record, const AttributeView& data, std::string_view type,
               std::uint64_t size, NtfsRunList& runs);

    // The same for row `row`, except that cluster bytes are not read now: their tests are
    // queued on `checks` and the row on `pending`, for FillPending to set its chance later. A
    // non-resident attribute's runs are `layout`'s (gathered from every record that holds
    // some): its stored runs are tested, and its sparse runs count as described.
    int ChanceOrQueue(const AttributeView& data, const NtfsDataLayout& layout,
                      std::string_view type, std::uint64_t size, NtfsRunList& runs, std::size_t row,
                      DeferredChecks& checks, std::vector<PendingClusterChance>& pending);

  private:
    const RawVolume& m_volume;
    const ClusterBitmap& m_bitmap;
    const SignatureTable& m_signatures;
    std::uint32_t m_clusterSize;
    ClusterChance m_clusters;
};

}  // namespace vellora
