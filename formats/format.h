#pragma once
// A file told by its own bytes: each format's structure check, pure and
// bounds-checked, for the deep scan that finds files with no record left.
//
// A check reads the candidate through CandidateBytes, which the deep scan
// backs with the drive (one piece, or several pieces when a file is put
// together from fragments), and says how far the structure holds: a whole
// file with its exact length, or where it broke, so that the scan can look
// for the cluster the file goes on in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace formats {

class Follower;

// The bytes of a candidate file, from its first byte on, read on demand.
class CandidateBytes {
public:
    virtual ~CandidateBytes() = default;
    // Copies up to `count` bytes at `offset` of the candidate into `out`
    // and returns how many there were: fewer at the limit, 0 beyond it or
    // where the bytes could not be read.
    virtual std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) = 0;
    // The bytes at `offset` where they already lie together in memory (to
    // the end of a piece or of what is held), up to `most` of them, without
    // a copy: valid until the next call on this object. Empty where the
    // candidate cannot (the caller then reads).
    virtual std::pair<const std::uint8_t*, std::size_t> span(std::uint64_t offset, std::size_t most) {
        (void)offset;
        (void)most;
        return {nullptr, 0};
    }
    // The most bytes the candidate may have (to the end of the drive, or
    // less where the scan knows more): no size a header claims is believed
    // beyond it.
    virtual std::uint64_t limit() const = 0;
};

enum class Verdict : std::uint8_t {
    NotThis,  // the bytes are not this format's (or too little of it to tell)
    Whole,    // the structure checks from the first byte to the last
    Broken,   // it began as this format, but its structure breaks
};

struct CheckResult {
    Verdict verdict = Verdict::NotThis;
    // Whole: the file's exact length. Broken: the bytes that checked from
    // the start (every structure in them held).
    std::uint64_t length = 0;
    // Broken: where the unit of structure that failed ends (the chunk, the
    // member, the stretch of entropy-coded data): its first wrong byte lies
    // in [length, brokenEnd). Equal to `length` when the check cannot say.
    std::uint64_t brokenEnd = 0;
    // Whole by the sizes its headers give alone: the format holds nothing
    // that would tell wrong bytes amid its data (uncompressed pixels, PCM
    // samples), so a file in pieces would pass as one. The scan takes such a
    // file only while nothing else is found inside it.
    bool sizesOnly = false;
    std::string extension;  // by content: "jpg", "docx", "cr2", "mp4", ...
    std::string checkedBy;  // for the report, in Chinese (formats/check_words.h): "12个数据块，逐个核对CRC-32"
};

struct Format {
    const char* type = "";           // the group the window shows: "JPEG", "PNG", "ZIP", ...
    std::size_t headBytes = 0;       // bytes `starts` looks at
    // A cheap test of a candidate's first bytes (`size` >= headBytes):
    // true when a check is worth running.
    bool (*starts)(const std::uint8_t* head, std::size_t size) = nullptr;
    CheckResult (*check)(CandidateBytes& bytes) = nullptr;
    // For a format whose state can be kept at places on the way
    // (formats/follow.h): a follower of this candidate that keeps a place
    // at least every `spacing` bytes, or nullptr when this kind of file of
    // the format cannot be followed so.
    std::unique_ptr<Follower> (*follower)(CandidateBytes& bytes, std::uint64_t spacing) = nullptr;
    // What checking a byte costs, against a CRC-32 over it: how the deep
    // scan weighs this format's checks in its fragment search's work.
    unsigned costPerByte = 1;
};

// Every format the deep scan knows, in the order it tries them.
const std::vector<Format>& allFormats();

}  // namespace formats
