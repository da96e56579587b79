#pragma once
// The byte ranges of a volume that could not be read, or that a rescue map says were never
// read: kept sorted and merged, so that every read can ask cheaply whether it touches one.
// Safe to use from several threads at once: reads of one volume run on several.

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <vector>

namespace vellora {

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t End() const { return offset + length; }
    bool operator==(const ByteRange&) const = default;
};

class UnreadableRanges {
  public:
    UnreadableRanges() = default;
    UnreadableRanges(const UnreadableRanges& other);
    UnreadableRanges& operator=(const UnreadableRanges& other);

    // Adds a range; ranges that touch or overlap merge. A length of 0 adds nothing.
    void Add(std::uint64_t offset, std::uint64_t length);
    // Whether any byte of [offset, offset + length) is unreadable.
    bool Touches(std::uint64_t offset, std::uint64_t length) const;
    // The unreadable parts of [offset, offset + length), in order.
    std::vector<ByteRange> Within(std::uint64_t offset, std::uint64_t length) const;
    // Every range, in order.
    std::vector<ByteRange> All() const;
    std::uint64_t TotalBytes() const;
    bool Empty() const;
    // Forgets every range.
    void Clear();

  private:
    mutable std::shared_mutex m_lock;
    std::map<std::uint64_t, std::uint64_t> m_ranges;  // offset -> end, none touching another
    std::uint64_t m_total = 0;
};

}  // namespace vellora
