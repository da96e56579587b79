#pragma once
// The system's disk service (udisks on the system D-Bus): the block devices it knows, with their
// file systems, sizes and mounts, and read-only descriptors of devices this user cannot open
// itself, granted by polkit. A normal desktop user reads disks this way; root, the disk group
// and disk images need none of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// One block device as the service describes it.
struct ServiceBlock {
    std::string m_objectPath;            // the service's name for it
    std::string m_device;                // "/dev/sdb1"
    std::vector<std::string> m_aliases;  // other paths of the same device (/dev/disk/by-id/...)
    std::string m_idType;                // as libblkid names it: "vfat", "ntfs", "exfat"
    std::string m_idVersion;             // "FAT32", "FAT16", ...
    std::uint64_t m_size = 0;
    bool m_removable = false;       // its drive is removable or hangs on USB
    std::string m_firstMountPoint;  // empty when not mounted
};

enum class ServiceOpenStatus {
    Opened,
    NoService,  // no disk service answers, or it does not know the device
    Refused,    // the user, or the system's policy, said no
    NoAgent,    // the right could be had, but no authentication agent was there to ask for it
    Failed,     // the service could not open it
};

struct ServiceDescriptor {
    ServiceOpenStatus m_status = ServiceOpenStatus::NoService;
    int m_fd = -1;         // read-only, owned by the caller when opened
    std::string m_reason;  // for Failed: the service's own words
};

class DiskService {
  public:
    virtual ~DiskService() = default;
    // The block devices, or nothing when no disk service answers.
    virtual std::optional<std::vector<ServiceBlock>> Blocks() = 0;
    // A read-only descriptor of the device at `path`, asking the user for the right to read it
    // when the system's policy wants that.
    virtual ServiceDescriptor OpenReadOnly(const std::string& path) = 0;
};

// udisks on the system bus (DBUS_SYSTEM_BUS_ADDRESS honoured). Connects on first use.
std::unique_ptr<DiskService> ConnectDiskService();

}  // namespace vellora
