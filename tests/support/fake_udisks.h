#pragma once
// A private D-Bus daemon with a stand-in for the udisks service on it: it publishes block
// objects and drives as udisks does and answers OpenDevice / OpenForBackup with a descriptor of
// a fixture image, or with one of udisks' refusals. Pointing DBUS_SYSTEM_BUS_ADDRESS at the
// daemon makes the program talk to it as to the system's udisks.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellora::test {

// dbus-daemon running a session-type bus of its own; stopped with the object.
class PrivateBus {
  public:
    // Null, with the reason in `why`, when dbus-daemon is missing or does not start.
    static std::unique_ptr<PrivateBus> Start(std::string& why);
    ~PrivateBus();
    const std::string& Address() const { return m_address; }

  private:
    PrivateBus() = default;
    int m_pid = -1;
    std::string m_address;
};

struct FakeDrive {
    std::string name;  // object name below /org/freedesktop/UDisks2/drives/
    bool removable = false;
    std::string connectionBus;  // "usb", "sdio", "" ...
};

struct FakeBlock {
    std::string name;    // object name below /org/freedesktop/UDisks2/block_devices/
    std::string device;  // the Device property
    std::string idType;
    std::string idVersion;
    std::uint64_t size = 0;
    std::string drive;                     // a FakeDrive's name, or empty for none
    std::vector<std::string> mountPoints;  // published through a Filesystem interface
    std::string image;                     // the file whose descriptor it hands over
};

enum class FakeAnswer {
    Descriptor,  // OpenDevice hands over the image
    BackupOnly,  // an older service: no OpenDevice, OpenForBackup hands over the image
    Dismissed,   // the user dismissed the authorization prompt
    CanObtain,   // no authentication agent was there to ask
    Failed,      // the service failed to open the device
};

// One OpenDevice or OpenForBackup call as the service received it.
struct FakeRequest {
    std::string method;
    std::string object;
    std::string mode;                // OpenDevice's mode
    bool interactionOption = false;  // auth.no_user_interaction was passed
    bool noUserInteraction = true;   // its value
};

class FakeUdisks {
  public:
    FakeUdisks(std::string busAddress, std::vector<FakeDrive> drives,
               std::vector<FakeBlock> blocks);
    ~FakeUdisks();
    // Whether it owns the udisks name on the bus.
    bool Ready() const { return m_ready; }

    void SetAnswer(FakeAnswer answer);
    std::vector<FakeRequest> Requests();

    // Called by the service thread.
    struct Object {
        FakeUdisks* owner;
        const FakeBlock* block;
        const FakeDrive* drive;
    };
    int Answer(const Object& object, const char* method, const std::string& mode, void* message,
               FakeRequest request);

  private:
    void Serve(std::string busAddress);

    std::vector<FakeDrive> m_drives;
    std::vector<FakeBlock> m_blocks;
    std::vector<Object> m_objects;
    std::mutex m_mutex;
    FakeAnswer m_answer = FakeAnswer::Descriptor;
    std::vector<FakeRequest> m_requests;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stop{false};
    std::promise<void> m_started;
    std::thread m_thread;
};

// Points DBUS_SYSTEM_BUS_ADDRESS at `address` for its lifetime.
class SystemBusAddress {
  public:
    explicit SystemBusAddress(const std::string& address);
    ~SystemBusAddress();

  private:
    std::string m_saved;
    bool m_wasSet = false;
};

// The test's stand-in world: a private bus with the fake udisks publishing a few devices named
// /dev/vellora-* (which do not exist: a direct open of them fails with EACCES, as a normal
// user's does) and DBUS_SYSTEM_BUS_ADDRESS pointing at it. Restores all on destruction.
//   /dev/vellora-sdz1       FAT32 on a USB stick, hands over fat32.img
//   /dev/vellora-nvme0n1p3  NTFS on an internal drive, mounted on /, hands over ntfs.img
//   /dev/vellora-sdy1       exFAT on a removable SD card
//   /dev/vellora-sdx1       FAT16 without a drive (as a loop device), hands over fat16.img
//   /dev/vellora-sdz, -sdw1 a partitioned disk and an ext4 volume, not listed
class FakeDisks {
  public:
    // Null, with the reason in `why`, when no private bus can be run.
    static std::unique_ptr<FakeDisks> Start(std::string& why);
    ~FakeDisks();
    FakeUdisks& Service() { return *m_service; }
    const std::string& BusAddress() const { return m_bus->Address(); }
    // Direct opens the program tried of the /dev/vellora-* devices.
    static int RefusedOpens();

  private:
    FakeDisks() = default;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeUdisks> m_service;
    std::unique_ptr<SystemBusAddress> m_address;
};

}  // namespace vellora::test
