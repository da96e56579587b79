/*
 * Keeps half-open byte ranges in an ordered map from start to end, next to a running sum of their
 * lengths. Add folds the ranges it meets into one, so no two stored ranges touch, and Within
 * relies on that to look back by a single entry. Lookups share the lock, while changes hold it
 * alone.
 */
#include "core/volume/unreadable_ranges.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace vellora {

UnreadableRanges::UnreadableRanges(const UnreadableRanges& other) {
    std::shared_lock lock(other.m_lock);
    m_ranges = other.m_ranges;
    m_total = other.m_total;
}

UnreadableRanges& UnreadableRanges::operator=(const UnreadableRanges& other) {
    if (this != &other) {
        // Takes both locks without deadlock when two threads assign in opposite directions; the
        // self-check keeps one mutex from being locked twice.
        std::scoped_lock lock(m_lock, other.m_lock);
        m_ranges = other.m_ranges;
        m_total = other.m_total;
    }
    return *this;
}

std::uint64_t UnreadableRanges::TotalBytes() const {
    std::shared_lock lock(m_lock);
    return m_total;
}

bool UnreadableRanges::Empty() const {
    std::shared_lock lock(m_lock);
    return m_ranges.empty();
}

void UnreadableRanges::Clear() {
    std::unique_lock lock(m_lock);
    m_ranges.clear();
    m_total = 0;
}

void UnreadableRanges::Add(std::uint64_t offset, std::uint64_t length) {
    if (length == 0)
        return;
    std::unique_lock lock(m_lock);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t begin = offset;
    // An end past the largest 64-bit value is capped there instead of wrapping round to a small
    // number.
    std::uint64_t end = length > max - offset ? max : offset + length;
    // The first range that could touch [begin, end): the one before begin, if it reaches it.
    auto it = m_ranges.upper_bound(begin);
    // With [0, 10) stored, Add(10, 5) steps back because that end reaches 10, and the two become
    // [0, 15).
    if (it != m_ranges.begin() && std::prev(it)->second >= begin)
        --it;
    while (it != m_ranges.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        m_total -= it->second - it->first;
        it = m_ranges.erase(it);
    }
    m_ranges.emplace(begin, end);
    m_total += end - begin;
}

bool UnreadableRanges::Touches(std::uint64_t offset, std::uint64_t length) const {
    return !Within(offset, length).empty();
}

std::vector<ByteRange> UnreadableRanges::Within(std::uint64_t offset, std::uint64_t length) const {
    std::vector<ByteRange> found;
    if (length == 0)
        return found;
    std::shared_lock lock(m_lock);
    if (m_ranges.empty())
        return found;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t end = length > max - offset ? max : offset + length;
    auto it = m_ranges.upper_bound(offset);
    // The range before may still cover offset; if it ends earlier, the from < to test drops it.
    // With [0, 10) and [20, 30) stored, Within(5, 20) gives {5, 5} and {20, 5}.
    if (it != m_ranges.begin())
        --it;
    for (; it != m_ranges.end() && it->first < end; ++it) {
        const std::uint64_t from = std::max(offset, it->first);
        const std::uint64_t to = std::min(end, it->second);
        if (from < to)
            found.push_back({from, to - from});
    }
    return found;
}

std::vector<ByteRange> UnreadableRanges::All() const {
    std::vector<ByteRange> all;
    std::shared_lock lock(m_lock);
    all.reserve(m_ranges.size());
    for (const auto& [begin, end] : m_ranges) all.push_back({begin, end - begin});
    return all;
}

}  // namespace vellora
