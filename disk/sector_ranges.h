#pragma once
// A set of sectors kept as disjoint ranges: the bad sectors of a drive, the
// sectors skipped inside a bad area, the unreadable sectors an operation met.
// A failing drive gives areas of thousands of sectors, so the set stores
// ranges, not sectors.

#include <cstdint>
#include <map>
#include <vector>

struct SectorRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // one past the last sector
    std::uint64_t count() const { return end - first; }
    bool operator==(const SectorRange& o) const { return first == o.first && end == o.end; }
};

class SectorRanges {
public:
    void add(std::uint64_t first, std::uint64_t end);
    void remove(std::uint64_t first, std::uint64_t end);
    void clear() {
        ranges_.clear();
        count_ = 0;
    }

    bool contains(std::uint64_t sector) const;
    bool intersects(std::uint64_t first, std::uint64_t end) const;
    // The first sector of the set at or after `from`; UINT64_MAX when none.
    std::uint64_t nextIn(std::uint64_t from) const;
    // The first sector at or after `from` that is not in the set.
    std::uint64_t nextOutside(std::uint64_t from) const;
    // The parts of [first, end) in the set, in order.
    std::vector<SectorRange> within(std::uint64_t first, std::uint64_t end) const;
    std::uint64_t countWithin(std::uint64_t first, std::uint64_t end) const;

    std::uint64_t count() const { return count_; }
    bool empty() const { return ranges_.empty(); }
    std::vector<SectorRange> all() const;

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;  // first -> end, disjoint, not touching
    std::uint64_t count_ = 0;
};
