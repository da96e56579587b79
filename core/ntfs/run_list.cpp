#include "core/ntfs/run_list.h"

#include <optional>

#include "core/ntfs/ntfs_layout.h"

namespace vellora {
namespace {

// Reads run-list entries one at a time. Each begins with a header byte: its low nibble is the
// width of the run length, its high nibble the width of the LCN delta; a 0 byte ends the list.
class RunCursor {
  public:
    RunCursor(ByteSpan record, std::size_t position) : m_record(record), m_position(position) {}

    struct Entry {
        std::uint64_t length = 0;
        std::uint64_t delta = 0;  // two's complement
        unsigned deltaWidth = 0;
    };

    // The next entry, or nothing at the end of the list, at a malformed header, or where the
    // entry would run past the record.
    std::optional<Entry> Next() {
        const auto header = Le8(m_record, m_position);
        if (!header || *header == 0) {
            return std::nullopt;
        }
        const unsigned lengthWidth = *header & 0x0F;
        const unsigned deltaWidth = *header >> 4;
        if (lengthWidth == 0 || lengthWidth > 8 || deltaWidth > 8 ||
            !InBounds(m_record, m_position + 1, lengthWidth + deltaWidth)) {
            return std::nullopt;
        }
        std::size_t at = m_position + 1;
        Entry e;
        e.length = ReadUnsigned(at, lengthWidth);
        at += lengthWidth;
        e.delta = ReadUnsigned(at, deltaWidth);
        // The delta is signed: its last byte's top bit extends over the missing bytes.
        if (deltaWidth > 0 && deltaWidth < 8 &&
            (std::to_integer<unsigned>(m_record[at + deltaWidth - 1]) & 0x80) != 0) {
            e.delta |= ~std::uint64_t{0} << (8 * deltaWidth);
        }
        e.deltaWidth = deltaWidth;
        m_position = at + deltaWidth;
        return e;
    }

  private:
    std::uint64_t ReadUnsigned(std::size_t at, unsigned width) const {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) {
            v |= std::to_integer<std::uint64_t>(m_record[at + i]) << (8 * i);
        }
        return v;
    }

    ByteSpan m_record;
    std::size_t m_position;
};

std::size_t RunListStart(ByteSpan record, std::size_t attributeOffset) {
    return attributeOffset + Le16Or0(record, attributeOffset + ntfs::kAttrRunListOffset);
}

}  // namespace

NtfsRunList DecodeRunList(ByteSpan record, std::size_t attributeOffset) {
    NtfsRunList list;
    RunCursor cursor(record, RunListStart(record, attributeOffset));
    std::uint64_t lcn = 0;
    // Every entry takes at least two bytes, which bounds the list by the record.
    for (std::size_t guard = 0; guard < record.size(); ++guard) {
        const auto e = cursor.Next();
        if (!e) {
            break;
        }
        lcn += e->delta;
        list.runs.push_back({lcn, e->length});
        list.total += e->length;
    }
    return list;
}

NtfsRunPiece DecodeRunPiece(ByteSpan record, std::size_t attributeOffset,
                            std::uint64_t longestRun) {
    NtfsRunPiece piece;
    std::uint64_t vcn = Le64Or0(record, attributeOffset + ntfs::kAttrStartVcn);
    piece.endVcn = vcn;
    RunCursor cursor(record, RunListStart(record, attributeOffset));
    std::uint64_t lcn = 0;
    for (std::size_t guard = 0; guard < record.size(); ++guard) {
        const auto e = cursor.Next();
        if (!e) {
            break;
        }
        const bool sparse = e->deltaWidth == 0;
        std::uint64_t end = 0;
        if ((!sparse && (e->length > longestRun || e->delta == 0)) ||
            __builtin_add_overflow(vcn, e->length, &end)) {
            break;
        }
        if (!sparse) {
            lcn += e->delta;
        }
        // A run of no clusters maps none of the file's bytes.
        if (e->length > 0) {
            piece.runs.push_back({vcn, sparse ? 0 : lcn, e->length, sparse});
        }
        vcn = end;
        piece.endVcn = end;
    }
    return piece;
}

double DecodeDataRuns(ByteSpan record, std::size_t attributeOffset, std::uint32_t clusterSize,
                      std::uint64_t bitmapBits, NtfsRunList& list) {
    list.Clear();
    if (clusterSize == 0) {
        return 0.0;
    }
    const std::uint64_t allocated =
        Le64Or0(record, attributeOffset + ntfs::kAttrAllocatedSize) / clusterSize;
    if (allocated == 0) {
        return 0.0;
    }
    RunCursor cursor(record, RunListStart(record, attributeOffset));
    std::uint64_t lcn = 0;
    for (std::size_t guard = 0; guard < record.size(); ++guard) {
        const auto e = cursor.Next();
        // A run longer than the volume is damage; a delta of 0 is a sparse run (or damage):
        // either ends what can be trusted.
        if (!e || e->length > bitmapBits || e->delta == 0) {
            break;
        }
        lcn += e->delta;
        list.runs.push_back({lcn, e->length});
        list.total += e->length;
        if (list.total > allocated) {
            return 0.5;
        }
    }
    return static_cast<double>(list.total) / static_cast<double>(allocated);
}

}  // namespace vellora
