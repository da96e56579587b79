#pragma once
// What a carver makes of the bytes at one place of a volume: whether a file of its type starts
// there, where that file ends, how sure it is of the bytes in between, and what the contents
// say about the file (the date a photo was taken, a document's title) for its name.
//
// Every byte a carver reads is outside input: a walk reads at most `limit` bytes past its start,
// never loops on a length of 0 or a pointer backwards, and ends with what it found when the
// bytes stop making sense.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/modified_time.h"
#include "core/common/bytes.h"

namespace vellora::carving {

// The bytes a walk reads, by offset from the start of the volume. A read that comes back short
// of what was asked ends at the end of the volume or at bytes that could not be read: the walk
// takes both as the place where its file can no longer be followed.
class CarveSource {
  public:
    virtual ~CarveSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Copies up to out.size() bytes from `offset` into `out`; returns how many it copied.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) = 0;
};

// Bytes in memory, for tests and fuzzing.
class MemorySource final : public CarveSource {
  public:
    explicit MemorySource(ByteSpan bytes) : m_bytes(bytes) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        if (offset >= m_bytes.size())
            return 0;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_bytes.size() - offset));
        if (count != 0)
            std::memcpy(out.data(), m_bytes.data() + offset, count);
        return count;
    }

  private:
    ByteSpan m_bytes;
};

// How sure a walk is that the bytes it claims are the whole file, and only it.
enum class CarveCheck : std::uint8_t {
    Whole,      // its structure walked to its end with every check it carries holding (CRCs,
                // a JPEG that decodes without error, a ZIP whose members' CRC-32 hold)
    Unchecked,  // an end found from the structure, but the type has no checks in between
    Broken,     // cut short, or a check failed: the bytes found are kept, but may not be whole
};

// What a file's contents say about it. Empty texts and a time of kind None: nothing found.
struct CarveMetadata {
    // When a photo or clip was taken (EXIF DateTimeOriginal: TimeKind::Local, or WithOffset
    // where OffsetTimeOriginal is given; QuickTime/MP4 mvhd creation time: TimeKind::FileTime),
    // or when a document or song was made, where it says.
    ModifiedTime taken;
    std::string camera;  // make and model as a name shows them: "Canon EOS 80D"
    std::string title;   // a document's title (PDF Info/XMP, OOXML core.xml, ODF meta.xml)
    std::string artist;  // a song's artist (ID3), shown with its title
};

struct CarvedFile {
    std::uint64_t length = 0;  // bytes from the start; never 0, never past the walk's limit
    std::string extension;     // lower case, without the dot: "jpg", "cr2", "docx"
    CarveCheck check = CarveCheck::Unchecked;
    CarveMetadata meta;
};

// The bytes `starts` is shown: the sector at the place (fewer at the end of the volume).
inline constexpr std::size_t kCarveHeadBytes = 512;

// One kind of file a carver can find.
struct CarveType {
    std::string_view name;  // for messages and tests: "jpeg", "png", "zip"
    // Whether a file of this type may start at the place whose first bytes `head` holds. Cheap:
    // it is asked at every free sector.
    bool (*starts)(ByteSpan head);
    // Follows the file from `start`, reading at most `limit` bytes from there; nothing when the
    // bytes turn out not to be a file of this type after all.
    std::optional<CarvedFile> (*walk)(CarveSource& source, std::uint64_t start,
                                      std::uint64_t limit);
};

// The types, by family. Each family's list lives beside its walks.
std::span<const CarveType> ImageCarveTypes();             // JPEG, PNG, GIF, BMP, TIFF and raws
std::span<const CarveType> MediaAndDocumentCarveTypes();  // video, audio, documents, archives

}  // namespace vellora::carving
