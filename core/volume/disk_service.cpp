/*
 * Asks the UDisks2 service on the system bus which block devices exist and has it open them
 * read-only. One GetManagedObjects reply is walked container by container into a map of
 * ObjectProperties, which Blocks turns into a list, joining each block device with its drive.
 * OpenReadOnly looks its path up in a fresh list, then asks the service for a descriptor of the
 * matching object. All calls share one bus connection, made on first use and kept until the object
 * is destroyed; there is no lock, so calls must not overlap.
 */
#include "core/volume/disk_service.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <string_view>

namespace vellora {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDriveInterface = "org.freedesktop.UDisks2.Drive";

// Listing answers at once, or after the service has been started on demand.
constexpr std::uint64_t kListTimeoutUsec = 15'000'000;
// Opening may wait for a person to type a password into the authorization prompt.
constexpr std::uint64_t kOpenTimeoutUsec = 300'000'000;

// Holds one reference to a message and drops it on every way out; unref accepts null, so one that
// was never filled is fine. A copy would drop the same reference twice.
struct BusMessage {
    sd_bus_message* m = nullptr;
    ~BusMessage() { sd_bus_message_unref(m); }
};

// Freeing resets the error to its empty state, so one object can serve a second call. Is() is
// false while no error is set.
struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
    bool Is(const char* name) const { return sd_bus_error_has_name(&e, name) != 0; }
};

// udisks sends paths as NUL-terminated byte strings.
std::string FromByteString(const void* data, std::size_t size) {
    // The size counts the NUL: "/dev/sda" arrives as 9 bytes and must become 8 characters, or
    // comparisons with ordinary paths would fail.
    std::string text(static_cast<const char*>(data), size);
    const auto end = text.find('\0');
    return end == std::string::npos ? text : text.substr(0, end);
}

// The properties this program uses, of one object, as far as the service sent them.
struct ObjectProperties {
    // Set by the mere presence of the interface, even if it brings no properties.
    bool isBlock = false;
    bool isDrive = false;
    // The field drive holds the bus path of the drive's object, not a device file; Blocks uses it
    // as a key into the map.
    std::string device, preferredDevice, idType, idVersion, drive, connectionBus;
    std::vector<std::string> symlinks, mountPoints;
    std::uint64_t size = 0;
    bool removable = false;
};

// Reads the variant at the read position when it holds `signature`, else skips it. Returns
// false only when the message is broken.
template <typename ReadValue>
bool ReadVariant(sd_bus_message* m, const char* signature, ReadValue read) {
    // Peeking leaves the read position alone. A variant of another type counts as success and the
    // field keeps its default. `read` must consume the whole contents, because leaving a container
    // that still has unread data fails.
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || contents == nullptr) {
        return false;
    }
    if (std::string_view(contents) != signature) {
        return sd_bus_message_skip(m, "v") >= 0;
    }
    return sd_bus_message_enter_container(m, 'v', signature) > 0 && read() &&
           sd_bus_message_exit_container(m) >= 0;
}

bool ReadString(sd_bus_message* m, char type, std::string& out) {
    const char* text = nullptr;
    if (sd_bus_message_read_basic(m, type, &text) <= 0 || text == nullptr) {
        return false;
    }
    // The text lies in the message's own memory, so it is copied before the message goes.
    out = text;
    return true;
}

bool ReadByteString(sd_bus_message* m, std::string& out) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) {
        return false;
    }
    out = FromByteString(data, size);
    return true;
}

bool ReadByteStrings(sd_bus_message* m, std::vector<std::string>& out) {
    if (sd_bus_message_enter_container(m, 'a', "ay") <= 0) {
        return false;
    }
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        // Returns 0 at the end of the outer array, while an empty inner array still gives a
        // positive result with size 0.
        const int r = sd_bus_message_read_array(m, 'y', &data, &size);
        if (r < 0) {
            return false;
        }
        if (r == 0) {
            break;
        }
        out.push_back(FromByteString(data, size));
    }
    return sd_bus_message_exit_container(m) >= 0;
}

bool ReadBool(sd_bus_message* m, bool& out) {
    // sd-bus stores a boolean as an int, so a bool's address cannot be passed.
    int value = 0;
    if (sd_bus_message_read_basic(m, 'b', &value) <= 0) {
        return false;
    }
    out = value != 0;
    return true;
}

// One interface's a{sv}.
bool ReadInterfaceProperties(sd_bus_message* m, std::string_view interface,
                             ObjectProperties& object) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return false;
    }
    const bool block = interface == kBlockInterface;
    const bool filesystem = interface == kFilesystemInterface;
    const bool drive = interface == kDriveInterface;
    // One object may carry several interfaces, each read by its own call; plain assignment would
    // let a later one clear the mark.
    object.isBlock |= block;
    object.isDrive |= drive;
    for (;;) {
        const int r = sd_bus_message_enter_container(m, 'e', "sv");
        if (r < 0) {
            return false;
        }
        if (r == 0) {
            break;
        }
        const char* name = nullptr;
        if (sd_bus_message_read_basic(m, 's', &name) <= 0 || name == nullptr) {
            return false;
        }
        const std::string_view p = name;
        bool ok = true;
        // The interface is tested along with the name because names repeat: a UDisks2 drive has a
        // Size too, which must not land in the block device's field.
        if (block && p == "Device") {
            ok = ReadVariant(m, "ay", [&] { return ReadByteString(m, object.device); });
        } else if (block && p == "PreferredDevice") {
            ok = ReadVariant(m, "ay", [&] { return ReadByteString(m, object.preferredDevice); });
        } else if (block && p == "Symlinks") {
            ok = ReadVariant(m, "aay", [&] { return ReadByteStrings(m, object.symlinks); });
        } else if (block && p == "Size") {
            ok = ReadVariant(m, "t",
                             [&] { return sd_bus_message_read_basic(m, 't', &object.size) > 0; });
        } else if (block && p == "IdType") {
            ok = ReadVariant(m, "s", [&] { return ReadString(m, 's', object.idType); });
        } else if (block && p == "IdVersion") {
            ok = ReadVariant(m, "s", [&] { return ReadString(m, 's', object.idVersion); });
        } else if (block && p == "Drive") {
            ok = ReadVariant(m, "o", [&] { return ReadString(m, 'o', object.drive); });
        } else if (filesystem && p == "MountPoints") {
            ok = ReadVariant(m, "aay", [&] { return ReadByteStrings(m, object.mountPoints); });
        } else if (drive && p == "Removable") {
            ok = ReadVariant(m, "b", [&] { return ReadBool(m, object.removable); });
        } else if (drive && p == "ConnectionBus") {
            ok = ReadVariant(m, "s", [&] { return ReadString(m, 's', object.connectionBus); });
        } else {
            // Even an unwanted value must be stepped over, or leaving the entry below would fail.
            ok = sd_bus_message_skip(m, "v") >= 0;
        }
        if (!ok || sd_bus_message_exit_container(m) < 0) {
            return false;
        }
    }
    return sd_bus_message_exit_container(m) >= 0;
}

// The reply of GetManagedObjects, a{oa{sa{sv}}}, by object path.
std::optional<std::map<std::string, ObjectProperties>> ReadManagedObjects(sd_bus_message* m) {
    std::map<std::string, ObjectProperties> objects;
    if (sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") <= 0) {
        // Any failure in the walk drops the whole result, so callers never get a partial list.
        return std::nullopt;
    }
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}");
        if (r < 0) {
            return std::nullopt;
        }
        if (r == 0) {
            break;
        }
        const char* path = nullptr;
        if (sd_bus_message_read_basic(m, 'o', &path) <= 0 ||
            sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) {
            return std::nullopt;
        }
        // Objects of no interest get an entry too; Blocks filters them out by isBlock.
        ObjectProperties& object = objects[path];
        for (;;) {
            r = sd_bus_message_enter_container(m, 'e', "sa{sv}");
            if (r < 0) {
                return std::nullopt;
            }
            if (r == 0) {
                break;
            }
            const char* interface = nullptr;
            if (sd_bus_message_read_basic(m, 's', &interface) <= 0 ||
                !ReadInterfaceProperties(m, interface, object) ||
                sd_bus_message_exit_container(m) < 0) {
                return std::nullopt;
            }
        }
        // The first exit leaves the object's array of interfaces, the second its entry in the
        // outer array.
        if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) {
            return std::nullopt;
        }
    }
    return objects;
}

// Tells a service or bus that is not there from one that answered with an error; Call then returns
// an empty descriptor, as OpenReadOnly does for a device it cannot find.
bool ServiceAbsent(const BusError& error) {
    return error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
           error.Is(SD_BUS_ERROR_DISCONNECTED);
}

class UdisksService final : public DiskService {
  public:
    // Accepts null, so an object that never connected is destroyed without trouble.
    ~UdisksService() override { sd_bus_flush_close_unref(m_bus); }

    std::optional<std::vector<ServiceBlock>> Blocks() override {
        const auto objects = ManagedObjects();
        if (!objects) {
            return std::nullopt;
        }
        std::vector<ServiceBlock> blocks;
        for (const auto& [path, o] : *objects) {
            // Drives are left out of the list but stay in the map for the lookup below.
            if (!o.isBlock || o.device.empty()) {
                continue;
            }
            ServiceBlock b;
            b.m_objectPath = path;
            b.m_device = o.device;
            if (!o.preferredDevice.empty() && o.preferredDevice != o.device) {
                b.m_aliases.push_back(o.preferredDevice);
            }
            b.m_aliases.insert(b.m_aliases.end(), o.symlinks.begin(), o.symlinks.end());
            b.m_idType = o.idType;
            b.m_idVersion = o.idVersion;
            b.m_size = o.size;
            // A block device without a drive names "/", which is not found, and the flag keeps its
            // default. The bus counts as well, since a USB hard disk has no removable medium and
            // reports false.
            if (const auto drive = objects->find(o.drive); drive != objects->end()) {
                b.m_removable = drive->second.removable || drive->second.connectionBus == "usb";
            }
            if (!o.mountPoints.empty()) {
                b.m_firstMountPoint = o.mountPoints.front();
            }
            blocks.push_back(std::move(b));
        }
        return blocks;
    }

    ServiceDescriptor OpenReadOnly(const std::string& path) override {
        // Listing also makes the connection: Call uses m_bus without checking it, so this must
        // come first.
        const auto blocks = Blocks();
        if (!blocks) {
            return {};
        }
        // A link such as /dev/disk/by-id/... names the device it points to; resolving it needs
        // no right to read the device.
        std::string resolved = path;
        // If the path cannot be resolved, the search goes on with the path as given.
        if (char* real = realpath(path.c_str(), nullptr)) {
            resolved = real;
            std::free(real);
        }
        // If /dev/disk/by-id/x points to /dev/sdb, the resolved path matches m_device; the aliases
        // catch a link the service knows but this process could not resolve.
        const auto block = std::find_if(blocks->begin(), blocks->end(), [&](const auto& b) {
            return b.m_device == path || b.m_device == resolved ||
                   std::find(b.m_aliases.begin(), b.m_aliases.end(), path) != b.m_aliases.end();
        });
        if (block == blocks->end()) {
            return {};
        }
        BusError error;
        ServiceDescriptor opened = Call(block->m_objectPath, "OpenDevice", error);
        // Only a missing method leads to a second request; after a refusal the user is not asked
        // again. The error must be emptied first, as sd_bus_call rejects one that is already set.
        if (opened.m_status != ServiceOpenStatus::Opened && error.Is(SD_BUS_ERROR_UNKNOWN_METHOD)) {
            // Services before OpenDevice hand out read-only descriptors for backups instead.
            sd_bus_error_free(&error.e);
            opened = Call(block->m_objectPath, "OpenForBackup", error);
        }
        return opened;
    }

  private:
    bool Connect() {
        if (m_bus != nullptr) {
            return true;
        }
        // A failed attempt leaves m_bus null, so the next call tries again.
        if (sd_bus_open_system(&m_bus) < 0) {
            m_bus = nullptr;
            return false;
        }
        // Lets polkit ask the user, on services that honour the message flag.
        sd_bus_set_allow_interactive_authorization(m_bus, 1);
        return true;
    }

    std::optional<std::map<std::string, ObjectProperties>> ManagedObjects() {
        if (!Connect()) {
            return std::nullopt;
        }
        // The reply must live until ReadManagedObjects returns, as the walk reads from its memory;
        // the map holds copies.
        BusMessage call, reply;
        BusError error;
        if (sd_bus_message_new_method_call(m_bus, &call.m, kService, kManagerPath,
                                           "org.freedesktop.DBus.ObjectManager",
                                           "GetManagedObjects") < 0 ||
            sd_bus_call(m_bus, call.m, kListTimeoutUsec, &error.e, &reply.m) < 0) {
            return std::nullopt;
        }
        return ReadManagedObjects(reply.m);
    }

    // OpenDevice("r", options) or OpenForBackup(options), with the option that lets polkit ask.
    ServiceDescriptor Call(const std::string& object, const char* method, BusError& error) {
        // The two methods differ only in the leading mode string; the options that follow are the
        // same.
        const bool openDevice = std::string_view(method) == "OpenDevice";
        BusMessage call, reply;
        int r = sd_bus_message_new_method_call(m_bus, &call.m, kService, object.c_str(),
                                               kBlockInterface, method);
        if (r >= 0 && openDevice) {
            r = sd_bus_message_append(call.m, "s", "r");
        }
        if (r >= 0) {
            // One entry: key, type of the variant, value. The option is a negative, so 0 (false)
            // is what permits the prompt.
            r = sd_bus_message_append(call.m, "a{sv}", 1, "auth.no_user_interaction", "b", 0);
        }
        if (r < 0) {
            return {ServiceOpenStatus::Failed, -1, "the request could not be built"};
        }
        // Blocks the calling thread until the answer comes, for up to five minutes.
        if (sd_bus_call(m_bus, call.m, kOpenTimeoutUsec, &error.e, &reply.m) < 0) {
            if (ServiceAbsent(error)) {
                return {};
            }
            // Kept apart from the refusals below: authorization could still be obtained, but
            // nobody was there to ask for it.
            if (error.Is("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain")) {
                return {ServiceOpenStatus::NoAgent, -1, ""};
            }
            if (error.Is("org.freedesktop.UDisks2.Error.NotAuthorized") ||
                error.Is("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed") ||
                error.Is(SD_BUS_ERROR_ACCESS_DENIED) ||
                error.Is(SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED)) {
                return {ServiceOpenStatus::Refused, -1, ""};
            }
            return {ServiceOpenStatus::Failed, -1,
                    error.e.message != nullptr ? error.e.message : "the disk service failed"};
        }
        int fd = -1;
        if (sd_bus_message_read(reply.m, "h", &fd) <= 0 || fd < 0) {
            return {ServiceOpenStatus::Failed, -1, "the disk service sent no descriptor"};
        }
        // The message owns its descriptor and closes it with the message.
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // The duplicate is numbered 3 or higher, clear of the standard streams, and is closed on
        // exec.
        if (own < 0) {
            return {ServiceOpenStatus::Failed, -1, "the descriptor could not be kept"};
        }
        // The duplicate outlives the reply and passes on with the result; nothing in this class
        // closes it.
        return {ServiceOpenStatus::Opened, own, ""};
    }

    sd_bus* m_bus = nullptr;
};

}  // namespace

// Does not touch the bus, so success here does not mean the service exists; that shows at the
// first call, as no list or an empty descriptor.
std::unique_ptr<DiskService> ConnectDiskService() {
    return std::make_unique<UdisksService>();
}

}  // namespace vellora
