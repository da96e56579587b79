// The NTFS record parsers, run-list decoders and chance of recovery on one fuzzed record.
// Input: byte 0 picks the cluster size (512 << (b % 13)) and the type, bytes 1..4 give the
// bitmap's length in bits, bytes 5..6 the attribute offset for the direct decoder calls; the
// rest is the record, which is also the start of a small volume the chance reads clusters of,
// and whose bytes double as the cluster bitmap.

#include <array>
#include <string_view>
#include <vector>

#include "core/ntfs/cluster_bitmap.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/recovery_chance.h"
#include "core/ntfs/run_list.h"
#include "core/ntfs/signature_table.h"
#include "core/volume/raw_volume.h"
#include "tests/fuzz/fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    if (size < 7 || size > 16384) {
        return -1;
    }
    static const SignatureTable signatures;
    static constexpr std::array<std::string_view, 5> kTypes{"jpg", "doc", "zip", "txt", ""};
    const std::uint32_t clusterSize = 512u << (data[0] % 13);
    const std::string_view type = kTypes[(data[0] >> 4) % kTypes.size()];
    const std::uint64_t bitmapBits =
        data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint64_t>(data[4]) << 24;
    const std::size_t attributeOffset = data[5] | data[6] << 8;
    std::vector<std::byte> record(size - 7);
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<std::byte>(data[7 + i]);
    }

    NtfsRunList list = DecodeRunList(record, attributeOffset);
    list.Clear();
    DecodeDataRuns(record, attributeOffset, clusterSize, bitmapBits, list);

    // The same record as the scan sees it: update sequence undone, then every data attribute.
    static fuzz::InMemoryVolume volumeBytes;
    std::vector<std::uint8_t> image(5 + 6 + record.size());
    image[0] = 0;
    image[1] = 64;  // 32 KiB
    image[9] = static_cast<std::uint8_t>(record.size());
    image[10] = static_cast<std::uint8_t>(record.size() >> 8);
    std::copy(data + 7, data + size, image.begin() + 11);
    if (!volumeBytes.Build(image.data(), image.size())) {
        return -1;
    }
    RawVolume volume;
    if (!volume.OpenName(volumeBytes.Name())) {
        return -1;
    }
    const ClusterBitmap bitmap(std::vector<std::uint8_t>(data + 7, data + size));
    NtfsChance chance(volume, bitmap, signatures, clusterSize);
    std::vector<std::byte> fixed = record;
    ApplyUpdateSequence(fixed);
    HasFileSignature(fixed);
    WalkFileRecordAttributes(fixed, [&](const AttributeView& attribute) {
        if (const auto name = ReadFileName(attribute)) {
            FileNameText(*name);
        }
        if (attribute.type == ntfs::kAttrData) {
            NtfsRunList runs;
            const std::uint64_t bytes =
                attribute.nonResident ? attribute.realSize : attribute.valueLength;
            chance.Chance(fixed, attribute, type, bytes, runs);
        }
        return true;
    });
    WalkSystemRecordAttributes(fixed, [&](const AttributeView& attribute) {
        if (attribute.nonResident) {
            DecodeRunList(fixed, attribute.offset);
        }
        return true;
    });
    return 0;
}
