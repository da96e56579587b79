#pragma once
// What the fuzz targets share: a volume made in memory from a compact input, and a host that
// answers every question the same way and shows nothing.
//
// Input layout (all numbers little-endian):
//   byte 0       flags, read by each target as it likes
//   bytes 1..4   volume size in 512-byte sectors (clamped to 1 ... kMaxSectors)
//   then patches: u32 byte offset, u16 length, that many bytes
// Everything the patches do not cover reads as zero, so a few kilobytes of boot sector, MFT
// records or FAT and directory sectors make a whole volume of many megabytes.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/catalogue/worker_host.h"

namespace vellora::fuzz {

inline constexpr std::uint32_t kMaxSectors = 64u * 2048u;  // 64 MiB

class InMemoryVolume {
  public:
    InMemoryVolume() : m_fd(memfd_create("vellora-fuzz-volume", MFD_CLOEXEC)) {}
    ~InMemoryVolume() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    InMemoryVolume(const InMemoryVolume&) = delete;
    InMemoryVolume& operator=(const InMemoryVolume&) = delete;

    // Rebuilds the volume from one input; false when the input is too short to hold the header.
    bool Build(const std::uint8_t* data, std::size_t size, std::uint32_t maxSectors = kMaxSectors) {
        if (m_fd < 0 || size < 5) {
            return false;
        }
        m_flags = data[0];
        std::uint32_t sectors =
            data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint32_t>(data[4]) << 24;
        sectors = std::clamp<std::uint32_t>(sectors, 1, maxSectors);
        m_size = std::uint64_t{sectors} * 512;
        // Shrinking to nothing first drops the previous input's bytes.
        if (ftruncate(m_fd, 0) != 0 || ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
            return false;
        }
        std::size_t at = 5;
        while (size - at >= 6) {
            const std::uint64_t offset = (data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                          static_cast<std::uint64_t>(data[at + 3]) << 24) %
                                         m_size;
            std::size_t length = data[at + 4] | data[at + 5] << 8;
            at += 6;
            length = std::min<std::size_t>({length, size - at, m_size - offset});
            if (length > 0 && pwrite(m_fd, data + at, length, static_cast<off_t>(offset)) !=
                                  static_cast<ssize_t>(length)) {
                return false;
            }
            at += length;
        }
        return true;
    }

    std::uint8_t Flags() const { return m_flags; }
    std::uint64_t Size() const { return m_size; }
    // The volume name RawVolume opens; the disk root is this followed by '/'.
    std::string Name() const { return "/proc/self/fd/" + std::to_string(m_fd); }

  private:
    int m_fd = -1;
    std::uint8_t m_flags = 0;
    std::uint64_t m_size = 0;
};

class QuietHost : public WorkerHost {
  public:
    explicit QuietHost(ConflictAnswer answer = ConflictAnswer::OverwriteAll) : m_answer(answer) {}
    void Post(WorkerMessage) override {}
    void SetBarRange(std::uint32_t, std::uint32_t) override {}
    void SetBarPosition(std::uint32_t) override {}
    void ShowBar(Visibility) override {}
    void ShowFrame(Visibility) override {}
    void ShowMessageBox(const std::string&, const std::string&, const std::string&,
                        MessageIcon) override {}
    bool AskYesNo(const std::string&, const std::string&, const std::string&,
                  MessageIcon) override {
        return true;
    }
    ConflictAnswer AskYesNoAll(const FiveWayQuestion&) override { return m_answer; }
    void ReloadResults() override {}
    void UpdateButtons() override {}

  private:
    ConflictAnswer m_answer;
};

}  // namespace vellora::fuzz
