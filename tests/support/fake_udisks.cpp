/*
 * Plays the part of the system's UDisks2 service on a private bus. FakeDisks::Start brings the
 * parts up in order: a dbus-daemon, a service thread that publishes made-up drives and block
 * devices, DBUS_SYSTEM_BUS_ADDRESS pointed at that bus, and a hook that refuses direct opens of
 * the made-up device paths. Client code can then find the devices over D-Bus and ask for a
 * descriptor; Answer records the request and replies as the current FakeAnswer says. The answer
 * and the record are shared by the caller's thread and the service thread under one mutex.
 */
#include "tests/support/fake_udisks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string_view>

#include "core/volume/raw_volume.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace vellora::test {
namespace {

constexpr const char* kBlockPrefix = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* kDrivePrefix = "/org/freedesktop/UDisks2/drives/";

int AppendByteString(sd_bus_message* reply, const std::string& text) {
    // udisks sends paths with their terminating NUL.
    return sd_bus_message_append_array(reply, 'y', text.c_str(), text.size() + 1);
}

// Serves the properties of the Block interface, told apart by name. userdata is the Object
// registered in Serve, where this table is attached to block objects alone, so block is not null.
// A name without a branch ends in -EINVAL, so a property added to the table needs a branch here.
int GetBlockProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                     void* userdata, sd_bus_error*) {
    const FakeBlock& b = *static_cast<FakeUdisks::Object*>(userdata)->block;
    const std::string_view p = property;
    if (p == "Device" || p == "PreferredDevice") {
        return AppendByteString(reply, b.device);
    }
    if (p == "Symlinks") {
        return sd_bus_message_append(reply, "aay", 0);
    }
    if (p == "Size") {
        return sd_bus_message_append(reply, "t", b.size);
    }
    if (p == "IdType") {
        return sd_bus_message_append(reply, "s", b.idType.c_str());
    }
    if (p == "IdVersion") {
        return sd_bus_message_append(reply, "s", b.idVersion.c_str());
    }
    if (p == "IdUsage") {
        // Derived from the type: a block of type "vfat" is a "filesystem", one without a type has
        // no usage.
        return sd_bus_message_append(reply, "s", b.idType.empty() ? "" : "filesystem");
    }
    if (p == "Drive") {
        // An object path may not be empty in D-Bus, so a block without a drive names the root
        // path.
        const std::string drive = b.drive.empty() ? "/" : kDrivePrefix + b.drive;
        return sd_bus_message_append(reply, "o", drive.c_str());
    }
    return -EINVAL;
}

int GetMountPoints(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                   void* userdata, sd_bus_error*) {
    const FakeBlock& b = *static_cast<FakeUdisks::Object*>(userdata)->block;
    int r = sd_bus_message_open_container(reply, 'a', "ay");
    for (const std::string& mount : b.mountPoints) {
        if (r >= 0) {
            r = AppendByteString(reply, mount);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int GetDriveProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                     void* userdata, sd_bus_error*) {
    const FakeDrive& d = *static_cast<FakeUdisks::Object*>(userdata)->drive;
    const std::string_view p = property;
    if (p == "Removable") {
        return sd_bus_message_append(reply, "b", d.removable ? 1 : 0);
    }
    if (p == "ConnectionBus") {
        return sd_bus_message_append(reply, "s", d.connectionBus.c_str());
    }
    return -EINVAL;
}

// Reads the a{sv} of options, noting auth.no_user_interaction.
int ReadOptions(sd_bus_message* m, FakeRequest& request) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    // Entering returns 1 for an entry, 0 at the end of the array and a negative value on error.
    // Each entry has to be read to its end and left before the next can be entered, which is why
    // the values of other options are skipped.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) {
            return r;
        }
        if (std::string_view(key) == "auth.no_user_interaction") {
            int value = 1;
            if ((r = sd_bus_message_read(m, "v", "b", &value)) < 0) {
                return r;
            }
            // Presence and value are kept apart, so a test can tell an option sent as false from
            // one not sent.
            request.interactionOption = true;
            request.noUserInteraction = value != 0;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

int OnOpenDevice(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& object = *static_cast<FakeUdisks::Object*>(userdata);
    FakeRequest request;
    const char* mode = nullptr;
    // Arguments are read in the order of the signature "sa{sv}", the mode before the options. The
    // string belongs to the message; Answer gets a std::string copy.
    int r = sd_bus_message_read(m, "s", &mode);
    if (r < 0 || (r = ReadOptions(m, request)) < 0) {
        return r;
    }
    return object.owner->Answer(object, "OpenDevice", mode, m, request);
}

int OnOpenForBackup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& object = *static_cast<FakeUdisks::Object*>(userdata);
    FakeRequest request;
    const int r = ReadOptions(m, request);
    if (r < 0) {
        return r;
    }
    return object.owner->Answer(object, "OpenForBackup", "", m, request);
}

// The offset 0 hands the getters the Object itself as userdata. Without SD_BUS_VTABLE_UNPRIVILEGED
// sd-bus would refuse the methods to ordinary callers. It keeps pointers to the tables, so they
// have static lifetime.
const sd_bus_vtable kBlockVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Device", "ay", GetBlockProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("PreferredDevice", "ay", GetBlockProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Symlinks", "aay", GetBlockProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Size", "t", GetBlockProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IdUsage", "s", GetBlockProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IdType", "s", GetBlockProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IdVersion", "s", GetBlockProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Drive", "o", GetBlockProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("OpenDevice", "sa{sv}", "h", OnOpenDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenForBackup", "a{sv}", "h", OnOpenForBackup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kFilesystemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MountPoints", "aay", GetMountPoints, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kDriveVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Removable", "b", GetDriveProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ConnectionBus", "s", GetDriveProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Looks through PATH, then /usr/bin and /bin, passing over empty pieces. With PATH "/opt/bin" the
// string has 22 characters and its pieces run from 0 to 8, 9 to 17 and 18 to 22, where min() turns
// npos into the end; start then becomes 23 and the loop stops. The result is empty when no
// executable is found.
std::string FindDbusDaemon() {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, colon - start) + "/dbus-daemon";
        if (colon > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = colon + 1;
    }
    return "";
}

}  // namespace

std::unique_ptr<PrivateBus> PrivateBus::Start(std::string& why) {
    const std::string daemon = FindDbusDaemon();
    if (daemon.empty()) {
        why = "dbus-daemon is not installed (Debian package dbus)";
        return nullptr;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // It warns that it may not raise its descriptor limit when not started by root's init.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With --nofork the daemon stays in the spawned process, so pid is the one the destructor has
    // to end. The address goes to descriptor 1, the pipe.
    const char* argv[] = {daemon.c_str(), "--session",         "--nofork",
                          "--nopidfile",  "--print-address=1", nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, daemon.c_str(), &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This copy of the write end must go, or a daemon that dies early would not show as end of
    // file in the loop below.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        why = "dbus-daemon did not start: " + std::string(std::strerror(spawned));
        return nullptr;
    }
    // From here on the object owns the process: returning nullptr below destroys it and so ends
    // the daemon.
    auto bus = std::unique_ptr<PrivateBus>(new PrivateBus);
    bus->m_pid = pid;
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    char c = 0;
    // Reads byte by byte up to the newline, since the daemon keeps running with its output open
    // and a read to end of file would block. Each wait lasts up to 10 seconds; a timeout or end of
    // file ends the loop too.
    while (poll(&wait, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    if (line.empty()) {
        why = "dbus-daemon printed no address";
        return nullptr;
    }
    bus->m_address = line;
    return bus;
}

PrivateBus::~PrivateBus() {
    // kill() with 0 or -1 would signal many processes at once. waitpid() reaps the daemon, so that
    // no zombie stays behind.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

// The objects point into m_blocks and m_drives, and Serve registers pointers to the objects
// themselves, so none of the three may change size afterwards. They are filled before the thread
// starts. The wait ends once Serve has registered everything or failed.
FakeUdisks::FakeUdisks(std::string busAddress, std::vector<FakeDrive> drives,
                       std::vector<FakeBlock> blocks)
    : m_drives(std::move(drives)), m_blocks(std::move(blocks)) {
    for (const FakeBlock& b : m_blocks) {
        m_objects.push_back({this, &b, nullptr});
    }
    for (const FakeDrive& d : m_drives) {
        m_objects.push_back({this, nullptr, &d});
    }
    auto started = m_started.get_future();
    m_thread = std::thread([this, busAddress] { Serve(busAddress); });
    started.wait();
}

// The join keeps the members alive until the thread has finished with them; an idle Serve notices
// m_stop within about 50 ms.
FakeUdisks::~FakeUdisks() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void FakeUdisks::SetAnswer(FakeAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

std::vector<FakeRequest> FakeUdisks::Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Runs on the service thread, called by the two method handlers. A request is recorded before its
// answer is chosen, so refused ones count too. The lock covers the record and the copy of
// m_answer; a later SetAnswer applies from the next request on.
int FakeUdisks::Answer(const Object& object, const char* method, const std::string& mode,
                       void* message, FakeRequest request) {
    auto* m = static_cast<sd_bus_message*>(message);
    request.method = method;
    request.object = object.block->name;
    request.mode = mode;
    FakeAnswer answer;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        answer = m_answer;
    }
    const bool openDevice = request.method == "OpenDevice";
    switch (answer) {
        case FakeAnswer::BackupOnly:
            if (openDevice) {
                return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_METHOD,
                                                  "Unknown method OpenDevice");
            }
            // OpenForBackup goes on to the open below, so a caller that falls back to it gets its
            // descriptor.
            break;
        case FakeAnswer::Dismissed:
            return sd_bus_reply_method_errorf(
                m, "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
                "Not authorized to perform operation");
        case FakeAnswer::CanObtain:
            return sd_bus_reply_method_errorf(
                m, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                "Not authorized to perform operation");
        case FakeAnswer::Failed:
            return sd_bus_reply_method_errorf(m, "org.freedesktop.UDisks2.Error.Failed",
                                              "Error opening %s: Device or resource busy",
                                              object.block->device.c_str());
        case FakeAnswer::Descriptor:
            break;
    }
    // Opened read-only whatever mode was asked for. If that fails, the caller gets the Failed
    // error with the system's reason.
    const int fd = open(object.block->image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return sd_bus_reply_method_errorf(m, "org.freedesktop.UDisks2.Error.Failed",
                                          "Error opening %s: %s", object.block->image.c_str(),
                                          std::strerror(errno));
    }
    // sd-bus duplicates the descriptor for the message, so this one is closed whether or not the
    // reply succeeded.
    const int r = sd_bus_reply_method_return(m, "h", fd);
    close(fd);
    return r;
}

void FakeUdisks::Serve(std::string busAddress) {
    sd_bus* bus = nullptr;
    // Address and options have to be set before sd_bus_start. Descriptor passing is negotiated
    // because the open methods return type "h", and the object manager lets a client list the
    // objects with GetManagedObjects.
    bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, busAddress.c_str()) >= 0 &&
              sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_negotiate_fds(bus, 1) >= 0 &&
              sd_bus_start(bus) >= 0 &&
              sd_bus_add_object_manager(bus, nullptr, "/org/freedesktop/UDisks2") >= 0;
    for (Object& o : m_objects) {
        if (!ok) {
            break;
        }
        if (o.block != nullptr) {
            const std::string path = kBlockPrefix + o.block->name;
            ok = sd_bus_add_object_vtable(bus, nullptr, path.c_str(),
                                          "org.freedesktop.UDisks2.Block", kBlockVtable, &o) >= 0;
            if (ok && !o.block->mountPoints.empty()) {
                ok = sd_bus_add_object_vtable(bus, nullptr, path.c_str(),
                                              "org.freedesktop.UDisks2.Filesystem",
                                              kFilesystemVtable, &o) >= 0;
            }
        } else {
            const std::string path = kDrivePrefix + o.drive->name;
            ok = sd_bus_add_object_vtable(bus, nullptr, path.c_str(),
                                          "org.freedesktop.UDisks2.Drive", kDriveVtable, &o) >= 0;
        }
    }
    // The name is taken last, so a client that finds the service also finds its objects complete.
    ok = ok && sd_bus_request_name(bus, "org.freedesktop.UDisks2", 0) >= 0;
    m_ready = ok;
    // Set on failure too, or the constructor would wait forever. m_ready is stored first, so it is
    // final when the wait ends.
    m_started.set_value();
    while (ok && !m_stop) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            break;
        }
        if (r == 0) {
            // Nothing was pending. The wait is at most 50 000 microseconds, which bounds how long
            // a stop goes unnoticed.
            sd_bus_wait(bus, 50'000);
        }
    }
    sd_bus_flush_close_unref(bus);
}

namespace {

std::atomic<int> s_refusedOpens{0};

// As a normal user meets a disk device: its permissions refuse the open.
int RefuseFakeDevices(const char* path, int flags) {
    // Matches the device names that Start publishes; other paths, such as the images, still reach
    // the real open().
    if (std::string_view(path).starts_with("/dev/vellora-")) {
        ++s_refusedOpens;
        errno = EACCES;
        return -1;
    }
    return open(path, flags);
}

std::uint64_t SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

// On failure the half-built world is destroyed together with what it had started. The environment
// and the open hook are changed last, once the service is known to be ready.
std::unique_ptr<FakeDisks> FakeDisks::Start(std::string& why) {
    auto world = std::unique_ptr<FakeDisks>(new FakeDisks);
    world->m_bus = PrivateBus::Start(why);
    if (!world->m_bus) {
        return nullptr;
    }
    const std::string fat32 = FixturePath("fat32.img");
    // The stick is on usb but says it isn't removable, while the card says it is: a client that is
    // to treat them alike has to look at the bus as well.
    std::vector<FakeDrive> drives = {
        {"usbstick", false, "usb"},
        {"sdcard", true, "sdio"},
        {"ssd", false, ""},
    };
    // Published out of order: the list is ordered by device name.
    std::vector<FakeBlock> blocks = {
        {"sdz1", "/dev/vellora-sdz1", "vfat", "FAT32", SizeOf(fat32), "usbstick", {}, fat32},
        {"sdz", "/dev/vellora-sdz", "", "", 4 * SizeOf(fat32), "usbstick", {}, ""},
        {"nvme0n1p3",
         "/dev/vellora-nvme0n1p3",
         "ntfs",
         "",
         80000000000ULL,
         "ssd",
         {"/", "/mnt"},
         FixturePath("ntfs.img")},
        {"sdy1", "/dev/vellora-sdy1", "exfat", "1.0", 2000000, "sdcard", {}, ""},
        {"sdw1", "/dev/vellora-sdw1", "ext4", "1.0", 5000000, "ssd", {}, ""},
        {"sdx1", "/dev/vellora-sdx1", "vfat", "FAT16", 1000000, "", {}, FixturePath("fat16.img")},
    };
    world->m_service =
        std::make_unique<FakeUdisks>(world->m_bus->Address(), std::move(drives), std::move(blocks));
    if (!world->m_service->Ready()) {
        why = "the fake udisks service could not take its name on the private bus";
        return nullptr;
    }
    world->m_address = std::make_unique<SystemBusAddress>(world->m_bus->Address());
    SetDirectOpenForTests(RefuseFakeDevices);
    s_refusedOpens = 0;
    return world;
}

FakeDisks::~FakeDisks() {
    // The hook is global to the process and would otherwise outlast this object.
    SetDirectOpenForTests(nullptr);
}

int FakeDisks::RefusedOpens() {
    return s_refusedOpens;
}

// The variable is read when a client opens the system bus, so this object has to exist before
// that. The old value is copied before setenv, which may invalidate the pointer from getenv.
SystemBusAddress::SystemBusAddress(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        m_saved = old;
        m_wasSet = true;
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

SystemBusAddress::~SystemBusAddress() {
    // m_wasSet tells a variable that was set but empty from one that was not set, so either state
    // comes back exactly.
    if (m_wasSet) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_saved.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace vellora::test
