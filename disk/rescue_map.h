#pragma once
// Which bytes of a drive have been rescued, in ddrescue's mapfile format.
//
// A rescue of a failing drive copies what reads and records, for every byte
// range, how far it got: not tried yet, failed and waiting to be trimmed or
// scraped, bad, or finished. The map is kept as a sorted run of blocks that
// covers the whole domain [0, size()) without gaps, neighbours never sharing
// a status, so one lookup tells whether a range is wholly rescued.
//
// Maps read from a file (parse, load) are taken as written with two
// liberties: a map need not start at 0 and may leave gaps between blocks;
// both count as not tried. Its domain ends where its last block ends.
// Blocks of size 0 carry nothing and are dropped.
//
// Pure C++ (no Qt): the disk layer stays free of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rescue {

enum class Status : char { NonTried = '?', NonTrimmed = '*', NonScraped = '/', BadSector = '-', Finished = '+' };

struct Block {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    Status status = Status::NonTried;
};

class RescueMap {
public:
    // Most block lines a map may hold; a file with more is refused as corrupt
    // (a real rescue of a dying drive stays far below it, and the limit keeps
    // a hostile file from taking the machine's memory).
    static constexpr std::size_t kMaxBlocks = 4'000'000;
    // Largest map file load() reads.
    static constexpr std::uint64_t kMaxFileBytes = 512ULL << 20;

    RescueMap() = default;
    // The whole domain [0, domainSize) not tried.
    explicit RescueMap(std::uint64_t domainSize);

    // Gives [pos, pos+size) status `s`; the part outside the domain is
    // ignored. Neighbouring blocks of equal status merge.
    void set(std::uint64_t pos, std::uint64_t size, Status s);
    // Status of the byte at `pos`; NonTried past the domain's end.
    Status statusAt(std::uint64_t pos) const;
    // Sorted, contiguous, covering [0, size()), no two neighbours alike.
    const std::vector<Block>& blocks() const { return blocks_; }
    std::uint64_t size() const { return blocks_.empty() ? 0 : blocks_.back().pos + blocks_.back().size; }
    std::uint64_t bytesWith(Status s) const;
    // The first stretch at or after `pos` with status `s`, cut to start at
    // `pos` when `pos` lies inside it; nullopt when there is none.
    std::optional<Block> nextWith(Status s, std::uint64_t pos) const;

    // What the map is of, as this program's imaging records it (a line of
    // key=value words, recovery/imaging.cpp): kept in the heading as the
    // comment "# Image identity: ...", which ddrescue reads past like any
    // comment (and leaves out when it writes the map again). Only the first
    // such line before the status line counts; empty when there is none.
    std::string identity;

    // The status line: where the rescue was, in which phase
    // ('?', '*', '/', '-', 'F', 'G', '+') and which pass of it.
    std::uint64_t currentPos = 0;
    char currentStatus = '?';
    int currentPass = 1;

    // The mapfile text: heading comments (with `commandLine` and the
    // identity), the status line, then one line a block. Numbers are written
    // in hexadecimal.
    std::string toText(const std::string& commandLine) const;
    // Reads mapfile text. Numbers may be decimal, hexadecimal (0x) or octal
    // (leading 0), as ddrescue allows; the status line may lack the pass
    // (files of older versions), which then reads as 1. Refused, with the
    // reason and line number in `error`: a missing or malformed status line,
    // an unknown status character, a block line that is not "pos size
    // status", blocks that overlap or go backwards, a position or end past
    // 2^63-1, more than kMaxBlocks block lines.
    static std::optional<RescueMap> parse(const std::string& text, std::string* error);

    // Writes the map through a temporary file in the same folder, flushed to
    // the disk and then renamed over `path`, so a crash or a full disk never
    // leaves half a map in place of the last whole one.
    bool save(const std::string& path, const std::string& commandLine, std::string* error) const;
    static std::optional<RescueMap> load(const std::string& path, std::string* error);

private:
    // Index of the block holding byte `pos` (< size()).
    std::size_t indexOf(std::uint64_t pos) const;

    std::vector<Block> blocks_;
};

}  // namespace rescue
