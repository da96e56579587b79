/*
 * Builds small NTFS images in memory as byte strings, for tests to write to disk. The attribute
 * builders return finished attributes, which MakeRecord joins behind a record header. TestVolume
 * places the records at fixed offsets in one image string, and its constructor lays down the boot
 * sector, three system records and the bitmap. Later Put and MarkUsed calls change that same
 * string, and Write saves whatever it holds at that moment.
 */
#include "tests/core/ntfs/ntfs_test_image.h"

#include "tests/support/fixtures.h"
#include "tests/support/images.h"

namespace vellora::test {
namespace {

// Emits each code unit low byte first, so a surrogate pair passes through as two units.
std::string Utf16(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::string Pad8(std::string s) {
    s.resize((s.size() + 7) / 8 * 8, '\0');
    return s;
}

std::string Resident(std::uint32_t type, const std::string& value, const std::u16string& name,
                     std::uint16_t id, std::uint16_t flags) {
    const std::string nameBytes = Utf16(name);
    // The value starts at the first multiple of 8 after the 24-byte header and the name: a
    // three-character name ends at 30, so the value starts at 32.
    const std::size_t valueOffset = (24 + nameBytes.size() + 7) / 8 * 8;
    std::string a(valueOffset, '\0');
    a.replace(24, nameBytes.size(), nameBytes);
    a += value;
    a = Pad8(a);
    PutLe(a, 0, type, 4);
    // Written after padding, so this length includes the fill, while the one at offset 16 counts
    // only the value's own bytes.
    PutLe(a, 4, a.size(), 4);
    a[9] = static_cast<char>(name.size());
    PutLe(a, 10, 24, 2);
    PutLe(a, 12, flags, 2);
    PutLe(a, 14, id, 2);
    PutLe(a, 16, value.size(), 4);
    PutLe(a, 20, valueOffset, 2);
    return a;
}

}  // namespace

std::string StandardInformation(std::uint64_t modified, std::uint16_t id) {
    std::string v(48, '\0');
    PutLe(v, 0, modified, 8);
    PutLe(v, 8, modified, 8);
    PutLe(v, 16, modified, 8);
    PutLe(v, 24, modified, 8);
    return Resident(0x10, v, u"", id, 0);
}

std::string FileName(std::uint64_t parent, std::uint8_t nameSpace, const std::u16string& name,
                     std::uint16_t id) {
    std::string v(66, '\0');
    // A file reference holds the record number in the low 48 bits and a sequence number above
    // them. The 1 matches the sequence MakeRecord stores at offset 16.
    PutLe(v, 0, parent | (std::uint64_t{1} << 48), 8);
    v[64] = static_cast<char>(name.size());
    v[65] = static_cast<char>(nameSpace);
    v += Utf16(name);
    return Resident(0x30, v, u"", id, 0);
}

std::string ResidentData(const std::string& value, const std::u16string& streamName,
                         std::uint16_t id, std::uint16_t flags) {
    return Resident(0x80, value, streamName, id, flags);
}

std::string NonResidentData(const std::string& runList, std::uint64_t allocated, std::uint64_t real,
                            const std::u16string& streamName, std::uint16_t id,
                            std::uint16_t flags) {
    const std::string nameBytes = Utf16(streamName);
    const std::size_t runOffset = (64 + nameBytes.size() + 7) / 8 * 8;
    std::string a(runOffset, '\0');
    a.replace(64, nameBytes.size(), nameBytes);
    a += runList;
    // A zero header byte ends the run list. Adding it before the padding guarantees a terminator
    // even when the runs end exactly on a multiple of 8.
    a.push_back('\0');
    a = Pad8(a);
    PutLe(a, 0, 0x80, 4);
    PutLe(a, 4, a.size(), 4);
    a[8] = 1;
    a[9] = static_cast<char>(streamName.size());
    PutLe(a, 10, 64, 2);
    PutLe(a, 12, flags, 2);
    PutLe(a, 14, id, 2);
    PutLe(a, 32, runOffset, 2);
    PutLe(a, 40, allocated, 8);
    PutLe(a, 48, real, 8);
    PutLe(a, 56, real, 8);
    return a;
}

// The header byte holds the length's width in its low half and the delta's in its high half.
// RunEntry(300, -200) needs two bytes for each and gives 22 2C 01 38 FF.
std::string RunEntry(std::uint64_t length, std::int64_t delta) {
    // Finds the fewest bytes that hold the value. A signed 128 takes two, since one byte would
    // read back as -128. Stopping at 8 avoids a shift by 64 bits.
    auto width = [](std::uint64_t v, bool isSigned) {
        int w = 1;
        while (w < 8) {
            if (isSigned) {
                const auto s = static_cast<std::int64_t>(v);
                const std::int64_t lo = -(std::int64_t{1} << (8 * w - 1));
                const std::int64_t hi = (std::int64_t{1} << (8 * w - 1)) - 1;
                if (s >= lo && s <= hi) {
                    break;
                }
            } else if (v < (std::uint64_t{1} << (8 * w))) {
                break;
            }
            ++w;
        }
        return w;
    };
    const int lw = width(length, false);
    // A zero delta gets no offset bytes at all, which NTFS reads as a sparse run.
    const int dw = delta == 0 ? 0 : width(static_cast<std::uint64_t>(delta), true);
    std::string r(1 + lw + dw, '\0');
    r[0] = static_cast<char>(lw | (dw << 4));
    PutLe(r, 1, length, lw);
    PutLe(r, 1 + lw, static_cast<std::uint64_t>(delta), dw);
    return r;
}

std::string MakeRecord(const MftRecord& record, std::uint32_t recordSize) {
    std::string r(recordSize, '\0');
    r.replace(0, 4, "FILE");
    const std::uint32_t strides = recordSize / 512;
    PutLe(r, 4, 48, 2);
    PutLe(r, 6, strides + 1, 2);
    PutLe(r, 16, 1, 2);
    PutLe(r, 18, 1, 2);
    // The attributes follow the update sequence array, which has one entry for the number and one
    // per stride. For 1024 bytes that is 48 + 6 = 54, rounded up to 56.
    const std::size_t first = (48 + 2 * (strides + 1) + 7) / 8 * 8;
    PutLe(r, 20, first, 2);
    PutLe(r, 22, record.flags, 2);
    PutLe(r, 28, recordSize, 4);
    PutLe(r, 32, record.baseReference, 8);
    PutLe(r, 40, record.nextAttributeId, 2);
    PutLe(r, 44, record.number, 4);
    std::size_t at = first;
    // Attributes are stored in the order given, without sorting by type or checking ids.
    for (const std::string& a : record.attributes) {
        r.replace(at, a.size(), a);
        at += a.size();
    }
    PutLe(r, at, 0xFFFFFFFF, 4);
    PutLe(r, 24, at + 8, 4);
    r.resize(recordSize);
    // The update sequence: each stride's last two bytes move into the array.
    PutLe(r, 48, record.sequence, 2);
    for (std::uint32_t i = 0; i < strides; ++i) {
        const std::size_t end = (i + 1) * 512 - 2;
        r[48 + 2 * (i + 1)] = r[end];
        r[48 + 2 * (i + 1) + 1] = r[end + 1];
        PutLe(r, end, record.sequence, 2);
    }
    return r;
}

TestVolume::TestVolume() : m_bytes(kTestVolumeClusters * kTestClusterSize, '\0') {
    std::string boot(512, '\0');
    boot.replace(3, 8, "NTFS    ");
    PutLe(boot, 11, 512, 2);
    boot[13] = 8;
    PutLe(boot, 40, kTestVolumeClusters * 8 - 1, 8);
    PutLe(boot, 48, kTestMftLcn, 8);
    PutLe(boot, 56, 200, 8);
    // As a signed byte this is -10, meaning records of 2^10 = 1024 bytes, in line with
    // kTestRecordSize.
    PutLe(boot, 64, 0xF6, 4);
    PutLe(boot, 510, 0xAA55, 2);
    m_bytes.replace(0, 512, boot);

    PutRecord({0,
               1,
               0,
               {StandardInformation(0), FileName(5, 3, u"$MFT"),
                NonResidentData(RunEntry(kTestMftClusters, kTestMftLcn), kTestMftClusters * 4096,
                                kTestMftClusters * 4096, u"", 2)}});
    PutRecord({5, 3, 0, {StandardInformation(0), FileName(5, 3, u".")}});
    PutRecord({6,
               1,
               0,
               {StandardInformation(0), FileName(5, 3, u"$Bitmap"),
                NonResidentData(RunEntry(1, kTestBitmapLcn), 4096, kTestVolumeClusters / 8)}});
    // Covers the four clusters before the MFT, including the bitmap's own, and the MFT's eight.
    for (std::uint64_t c = 0; c < 4 + kTestMftClusters; ++c) {
        MarkUsed(c);
    }
}

void TestVolume::PutRecord(const MftRecord& record) {
    PutRawRecord(record.number, MakeRecord(record));
}

// Stores the bytes as given, so a test can damage the output of MakeRecord first. Numbers above 31
// land beyond the MFT's clusters.
void TestVolume::PutRawRecord(std::uint32_t number, const std::string& bytes) {
    m_bytes.replace(kTestMftLcn * kTestClusterSize + std::size_t{number} * kTestRecordSize,
                    bytes.size(), bytes);
}

// Leaves the bitmap alone, so callers pair it with MarkUsed when the cluster should count as
// allocated. Longer data runs on into the following clusters.
void TestVolume::PutCluster(std::uint64_t lcn, const std::string& bytes) {
    m_bytes.replace(lcn * kTestClusterSize, bytes.size(), bytes);
}

void TestVolume::MarkUsed(std::uint64_t lcn, bool used) {
    // Bits count from the lowest: cluster 11 is bit 3 of the bitmap's second byte.
    char& b = m_bytes[kTestBitmapLcn * kTestClusterSize + lcn / 8];
    const char bit = static_cast<char>(1 << (lcn % 8));
    b = static_cast<char>(used ? (b | bit) : (b & ~bit));
}

std::string TestVolume::Write(const std::string& name) const {
    const std::string path = ScratchDir("ntfs-" + name) + "/volume.img";
    WriteFile(path, m_bytes);
    return path;
}

}  // namespace vellora::test
