/*
 * Keeps a set of sectors as half-open ranges in an ordered map from start to end, with a running
 * total of the sectors. add() and remove() replace the ranges they affect and adjust the total
 * with each change. Queries use upper_bound to find the first range starting after a sector, then
 * look one range back, which is enough because ranges neither overlap nor touch.
 */
#include "disk/sector_ranges.h"

#include <algorithm>
#include <iterator>

void SectorRanges::add(std::uint64_t first, std::uint64_t end) {
    if (first >= end) return;
    // Merge with every range that overlaps or touches [first, end).
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin()) {
        auto before = std::prev(it);
        // `>=` also takes in a range that ends exactly at `first`. With [10, 20) and [30, 40)
        // stored, adding [20, 30) absorbs both and leaves [10, 40), and the total goes from 20 to
        // 30.
        if (before->second >= first) it = before;
    }
    while (it != ranges_.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        count_ -= it->second - it->first;
        it = ranges_.erase(it);
    }
    ranges_.emplace(first, end);
    count_ += end - first;
}

void SectorRanges::remove(std::uint64_t first, std::uint64_t end) {
    if (first >= end) return;
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin()) {
        auto before = std::prev(it);
        if (before->second > first) it = before;
    }
    while (it != ranges_.end() && it->first < end) {
        // Copied because erase() destroys the entry. Removing [20, 30) from [10, 40) puts back
        // [10, 20) and [30, 40).
        const std::uint64_t a = it->first, b = it->second;
        count_ -= b - a;
        it = ranges_.erase(it);
        if (a < first) {
            ranges_.emplace(a, first);
            count_ += first - a;
        }
        if (b > end) {
            ranges_.emplace(end, b);
            count_ += b - end;
            break;
        }
    }
}

bool SectorRanges::contains(std::uint64_t sector) const {
    auto it = ranges_.upper_bound(sector);
    if (it == ranges_.begin()) return false;
    return std::prev(it)->second > sector;
}

bool SectorRanges::intersects(std::uint64_t first, std::uint64_t end) const {
    // nextIn() gives UINT64_MAX when nothing follows, which is never below `end`.
    return first < end && nextIn(first) < end;
}

std::uint64_t SectorRanges::nextIn(std::uint64_t from) const {
    if (contains(from)) return from;
    auto it = ranges_.upper_bound(from);
    return it == ranges_.end() ? UINT64_MAX : it->first;
}

std::uint64_t SectorRanges::nextOutside(std::uint64_t from) const {
    auto it = ranges_.upper_bound(from);
    if (it == ranges_.begin()) return from;
    --it;
    // The end of a range is itself outside the set, since no other range touches it.
    return it->second > from ? it->second : from;
}

std::vector<SectorRange> SectorRanges::within(std::uint64_t first, std::uint64_t end) const {
    std::vector<SectorRange> out;
    if (first >= end) return out;
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin() && std::prev(it)->second > first) --it;
    for (; it != ranges_.end() && it->first < end; ++it)
        out.push_back({std::max(first, it->first), std::min(end, it->second)});
    return out;
}

std::uint64_t SectorRanges::countWithin(std::uint64_t first, std::uint64_t end) const {
    std::uint64_t n = 0;
    for (const SectorRange& r : within(first, end)) n += r.count();
    return n;
}

std::vector<SectorRange> SectorRanges::all() const {
    std::vector<SectorRange> out;
    out.reserve(ranges_.size());
    for (const auto& [a, b] : ranges_) out.push_back({a, b});
    return out;
}
