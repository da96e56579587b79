#pragma once
// Small NTFS volumes built byte by byte, for the damaged and unusual records that real tools
// never write: 4 KiB clusters, 1 KiB records, the MFT at cluster 4, the bitmap at cluster 2.

#include <cstdint>
#include <string>
#include <vector>

namespace vellora::test {

inline constexpr std::uint32_t kTestClusterSize = 4096;
inline constexpr std::uint32_t kTestRecordSize = 1024;
inline constexpr std::uint64_t kTestMftLcn = 4;
inline constexpr std::uint64_t kTestMftClusters = 8;  // 32 records
inline constexpr std::uint64_t kTestBitmapLcn = 2;
inline constexpr std::uint64_t kTestVolumeClusters = 256;

// Attribute bodies; each builder returns the whole attribute, its length a multiple of 8.
std::string StandardInformation(std::uint64_t modified, std::uint16_t id = 0);
std::string FileName(std::uint64_t parent, std::uint8_t nameSpace, const std::u16string& name,
                     std::uint16_t id = 1);
std::string ResidentData(const std::string& value, const std::u16string& streamName = u"",
                         std::uint16_t id = 2, std::uint16_t flags = 0);
std::string NonResidentData(const std::string& runList, std::uint64_t allocated, std::uint64_t real,
                            const std::u16string& streamName = u"", std::uint16_t id = 2,
                            std::uint16_t flags = 0);

// A run list entry: `length` clusters at an LCN `delta` away from the previous run.
std::string RunEntry(std::uint64_t length, std::int64_t delta);

struct MftRecord {
    std::uint32_t number = 0;
    std::uint16_t flags = 0;  // 0 deleted file, 1 file in use, 2 deleted folder, 3 folder
    std::uint64_t baseReference = 0;
    std::vector<std::string> attributes;
    std::uint16_t nextAttributeId = 3;
    std::uint16_t sequence = 0x0042;
};

// One record with its update sequence applied (sector ends hold the sequence number).
std::string MakeRecord(const MftRecord& record, std::uint32_t recordSize = kTestRecordSize);

class TestVolume {
  public:
    // A volume with records 0 ($MFT), 5 (root folder) and 6 ($Bitmap, whose bitmap marks
    // clusters 0 ... 11 in use).
    TestVolume();

    void PutRecord(const MftRecord& record);
    void PutRawRecord(std::uint32_t number, const std::string& bytes);
    void PutCluster(std::uint64_t lcn, const std::string& bytes);
    void MarkUsed(std::uint64_t lcn, bool used = true);
    std::string& Bytes() { return m_bytes; }
    // Writes the image and returns its path.
    std::string Write(const std::string& name) const;

  private:
    std::string m_bytes;
};

}  // namespace vellora::test
