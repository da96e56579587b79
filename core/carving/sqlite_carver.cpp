// SQLite: the database's size is its page size times the page count its header keeps, which
// holds where the header's "version valid for" equals its change counter.

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

bool SqliteStarts(ByteSpan head) {
    if (!HasAscii(head, 0, std::string_view("SQLite format 3\0", 16)) || head.size() < 100) {
        return false;
    }
    const std::uint32_t pageSize = media::Be16(head, 16) == 1 ? 65536 : media::Be16(head, 16);
    // Page sizes are powers of two from 512; the payload fractions are fixed.
    return pageSize >= 512 && (pageSize & (pageSize - 1)) == 0 &&
           std::to_integer<unsigned>(head[21]) == 64 && std::to_integer<unsigned>(head[22]) == 32 &&
           std::to_integer<unsigned>(head[23]) == 32;
}

std::optional<CarvedFile> SqliteWalk(CarveSource& source, std::uint64_t start,
                                     std::uint64_t limit) {
    media::WalkReader reader(source, start, limit);
    const auto head = reader.Bytes(0, 100);
    if (!SqliteStarts(head)) {
        return std::nullopt;
    }
    const std::uint64_t pageSize = media::Be16(head, 16) == 1 ? 65536 : media::Be16(head, 16);
    const std::uint32_t pages = media::Be32(head, 28);
    const bool countHolds = pages != 0 && media::Be32(head, 24) == media::Be32(head, 92);
    CarvedFile file;
    file.extension = "sqlite";
    file.check = CarveCheck::Unchecked;
    file.length = countHolds ? pageSize * pages : pageSize;
    if (!countHolds || file.length > reader.Limit()) {
        file.check = CarveCheck::Broken;
        file.length = std::min(file.length, reader.Limit());
    }
    if (file.length == 0) {
        return std::nullopt;
    }
    return file;
}

}  // namespace vellora::carving
