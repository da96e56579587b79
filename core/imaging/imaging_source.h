#pragma once
// What the imaging reads from: a device, an image, or a partition of one, read without retries
// or read-ahead of its own, so that the imaging alone decides how hard a failing area is tried.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/volume/raw_volume.h"

namespace vellora {

struct SourceRead {
    std::size_t count = 0;  // bytes read from the start of the request
    int error = 0;          // errno of the failure that ended the read early; 0 at the end
};

class ImagingSource {
  public:
    virtual ~ImagingSource() = default;
    virtual std::uint64_t Size() const = 0;
    // The smallest unit the device reads: trimming and scraping read one at a time.
    virtual std::uint32_t SectorSize() const = 0;
    // Reads [offset, offset + count): one request to the device, no retry.
    virtual SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) = 0;
};

// The source of an open volume. On a block device the reads bypass the page cache (O_DIRECT),
// so that the kernel reads no more of a failing area than asked and a sector read again is read
// from the disk again; an image file is read through the page cache.
class VolumeSource : public ImagingSource {
  public:
    explicit VolumeSource(const RawVolume& volume);
    ~VolumeSource() override;
    VolumeSource(const VolumeSource&) = delete;
    VolumeSource& operator=(const VolumeSource&) = delete;

    std::uint64_t Size() const override { return m_volume.Size(); }
    std::uint32_t SectorSize() const override { return m_sectorSize; }
    SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) override;
    bool Direct() const { return m_directFd >= 0; }

  private:
    const RawVolume& m_volume;
    std::uint32_t m_sectorSize = 512;
    int m_directFd = -1;
    std::unique_ptr<std::byte, void (*)(void*)> m_bounce{nullptr, nullptr};
    std::size_t m_bounceSize = 0;
};

}  // namespace vellora
