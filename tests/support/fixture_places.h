#pragma once
// Where things lie in the fixture images, worked out from their boot sectors and the manifest:
// for tests that make chosen places of a volume fail.

#include <cstdint>
#include <string>

namespace vellora::test {

// The `firstCluster` or `mftRecord` the manifest gives the entry at `path` of `image`, or ~0.
std::uint64_t ManifestNumber(const std::string& image, const std::string& path,
                             const std::string& key);

// The byte position within the fixture image `image` (a bare volume) of data cluster `cluster`
// (FAT and exFAT, numbered from 2) or of MFT record `record` (NTFS, whose $MFT begins with it).
std::uint64_t ClusterPosition(const std::string& image, std::uint64_t cluster);
std::uint64_t MftRecordPosition(const std::string& image, std::uint64_t record);
// Where `bytes` first occur in the fixture image, or ~0.
std::uint64_t FindInImage(const std::string& image, const std::string& bytes);
// The bytes of one cluster of the fixture volume.
std::uint32_t ClusterBytes(const std::string& image);

}  // namespace vellora::test
