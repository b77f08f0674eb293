/*
 * Keeps a rescue map as a sorted run of blocks and turns it into mapfile text and back. Edits go
 * through `set`, which finds the touched blocks with `indexOf` and rebuilds just that stretch of
 * the vector, so the lookups can rely on blocks without gaps whose neighbours differ in status.
 * Text goes out through `toText` and comes in through `parse`, which fills gaps and merges equal
 * neighbours so that a loaded map obeys the same rule. `save` and `load` wrap these two in file
 * handling, written once for Windows and once for POSIX. Failures are reported by a false or empty
 * result, with the reason in `error` when the caller passes one.
 */
#include "disk/rescue_map.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#ifdef _WIN32
#include "disk/win32_text.h"
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rescue {
namespace {

// Positions are file offsets to ddrescue (a signed 64-bit type), so a map
// reaching past this is not one it wrote.
constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(INT64_MAX);

// These characters are the values of `Status`, which is what lets `parse` cast an accepted
// character straight to the enum. A new status has to be added in both places.
bool isBlockStatus(char c) {
    return c == '?' || c == '*' || c == '/' || c == '-' || c == '+';
}

// The status line takes two letters that a block line does not: "F" passes here but is refused as
// the status of a block.
bool isPhaseStatus(char c) {
    return isBlockStatus(c) || c == 'F' || c == 'G';
}

// Carriage return counts as blank, so a file with CRLF line ends parses like one with plain
// newlines. Newline is absent because `parse` has already split the text there.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// An integer written as C++ writes constants: 0x hex, leading 0 octal,
// otherwise decimal; nothing else in the token.
bool parseNumber(std::string_view token, std::uint64_t* value) {
    std::size_t at = 0;
    unsigned base = 10;
    // Needs at least one digit after the prefix. A bare "0x" falls to the octal branch and is
    // refused at its "x", while a lone "0" stays decimal and reads as zero.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        base = 16;
        at = 2;
    } else if (token.size() > 1 && token[0] == '0') {
        base = 8;
        at = 1;
    }
    // Holds just for an empty token, since both prefix branches leave at least one character to
    // read.
    if (at >= token.size()) return false;
    std::uint64_t v = 0;
    for (; at < token.size(); ++at) {
        const char c = token[at];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // Letters are decoded whatever the base, and this check refuses those the base lacks: "08"
        // fails because 8 is no octal digit, "1a" because 10 is no decimal one.
        if (digit >= base) return false;
        // Tests v * base + digit <= kMaxPos without computing a product that could wrap. In
        // decimal, with v = 922337203685477580, the digit 7 gives exactly 2^63-1 and passes; with
        // 8 the quotient drops to 922337203685477579 and the number is refused.
        if (v > (kMaxPos - digit) / base) return false;
        v = v * base + digit;
    }
    *value = v;
    return true;
}

// The words of a line before its comment ('#' at the beginning of the line
// or after blank space). Only the first three are kept; `count` tells how
// many there were, up to four (a map line never has more than three).
struct Words {
    // Views into the line that was split, so they are valid only while the text given to `parse`
    // lives.
    std::string_view word[3];
    int count = 0;
};

Words wordsOf(std::string_view line) {
    Words words;
    std::size_t i = 0;
    while (i < line.size() && words.count < 4) {
        while (i < line.size() && isBlank(line[i])) ++i;
        // A '#' is looked at only where a word would begin, so "12#3" stays one word, while "0x0
        // 0x200 + # note" yields three words.
        if (i == line.size() || line[i] == '#') break;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (words.count < 3) words.word[words.count] = line.substr(start, i - start);
        ++words.count;
    }
    return words;
}

// Appends a block, merging it into the last one when they share a status.
void append(std::vector<Block>& blocks, const Block& b) {
    // Only the size grows on a merge, so `b` has to start exactly where the last block ends.
    // `parse` ensures that by adding a filler block for a gap first.
    if (!blocks.empty() && blocks.back().status == b.status)
        blocks.back().size += b.size;
    else
        blocks.push_back(b);
}

constexpr std::string_view kIdentityComment = "# Image identity: ";

// A line break inside the command line or the identity would end the comment early, and `parse`
// would take the remainder for map data. Each break becomes a space.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// Returns false so that a caller can report and leave in one statement. A null `error` just drops
// the text.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

#ifdef _WIN32
// Reads the thread's last error code, so callers build this message before they close or delete
// anything, as those calls may replace the code.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + platform::win32::errorText(::GetLastError());
}

// Writes all of `text` to `handle`.
bool writeAll(HANDLE handle, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // WriteFile takes a 32-bit count, so the text goes out in pieces of at most 16 MiB. A call
        // that writes nothing counts as failure, or the loop could go round forever.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 24));
        DWORD written = 0;
        if (!::WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}
#else
// Depends on errno, so it has to run before the clean-up calls, which may overwrite it.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than offered, so the loop goes on from `done`. An
        // interruption by a signal is retried, and a result of zero is treated as failure to keep
        // the loop from spinning.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

#endif

}  // namespace

// An empty domain gets no block at all, because a block of size 0 would break the rule that each
// block holds at least one byte.
RescueMap::RescueMap(std::uint64_t domainSize) {
    if (domainSize > 0) blocks_.push_back({0, domainSize, Status::NonTried});
}

std::size_t RescueMap::indexOf(std::uint64_t pos) const {
    // Finds the first block that starts after `pos`; the one before it holds `pos`, as there are
    // no gaps. With blocks at 0, 40 and 60, position 45 finds the third and gives index 1. The
    // first block starts at 0, so the subtraction is sound for a map that isn't empty, and callers
    // check `pos` against size() first.
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                                        [](std::uint64_t p, const Block& b) { return p < b.pos; });
    return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

void RescueMap::set(std::uint64_t pos, std::uint64_t size, Status s) {
    const std::uint64_t domain = this->size();
    if (size == 0 || pos >= domain) return;
    // Compares against the room left instead of adding first, since pos + size could wrap for a
    // huge `size`.
    const std::uint64_t end = size > domain - pos ? domain : pos + size;
    const std::size_t first = indexOf(pos);
    const std::size_t last = indexOf(end - 1);
    // A range that already has status `s` throughout must lie in one block, because neighbours
    // differ, so this one test catches each call that changes nothing.
    if (first == last && blocks_[first].status == s) return;

    // The blocks from one before `first` to one after `last` are replaced by
    // at most five, merged where they meet with equal status: only this
    // neighbourhood changes, the rest of the vector just shifts.
    const std::size_t lo = first > 0 ? first - 1 : first;
    const std::size_t hi = last + 1 < blocks_.size() ? last + 1 : last;
    Block pieces[5];
    std::size_t count = 0;
    auto add = [&](const Block& b) {
        if (count > 0 && pieces[count - 1].status == b.status)
            pieces[count - 1].size += b.size;
        else
            pieces[count++] = b;
    };
    if (lo < first) add(blocks_[lo]);
    // `head` and `tail` may be the same block, which is then split. In a map of 100 untried bytes,
    // set(40, 20, Finished) gives {0,40,?}, {40,20,+}, {60,40,?}: one block becomes three.
    const Block head = blocks_[first];
    if (head.pos < pos) add({head.pos, pos - head.pos, head.status});
    add({pos, end - pos, s});
    const Block tail = blocks_[last];
    const std::uint64_t tailEnd = tail.pos + tail.size;
    if (end < tailEnd) add({end, tailEnd - end, tail.status});
    if (hi > last) add(blocks_[hi]);

    const std::size_t old = hi - lo + 1;
    const auto at = blocks_.begin() + static_cast<std::ptrdiff_t>(lo);
    // Overwrites in place and then erases or inserts the difference. Following the example above,
    // set(0, 40, Finished) merges with the finished block into {0,60,+}, so two old blocks become
    // one and one slot is erased.
    if (count <= old) {
        std::copy(pieces, pieces + count, at);
        blocks_.erase(at + static_cast<std::ptrdiff_t>(count), at + static_cast<std::ptrdiff_t>(old));
    } else {
        std::copy(pieces, pieces + old, at);
        blocks_.insert(at + static_cast<std::ptrdiff_t>(old), pieces + old, pieces + count);
    }
}

Status RescueMap::statusAt(std::uint64_t pos) const {
    // Also covers the empty map, whose size is 0, and so guards the call to `indexOf`.
    if (pos >= size()) return Status::NonTried;
    return blocks_[indexOf(pos)].status;
}

std::uint64_t RescueMap::bytesWith(Status s) const {
    std::uint64_t total = 0;
    for (const Block& b : blocks_)
        if (b.status == s) total += b.size;
    return total;
}

// Scans forward from the block holding `pos`. Since neighbours differ in status, the matching
// block is the whole stretch: with {40,20,+} and pos 50 the result is {50,10,+}.
std::optional<Block> RescueMap::nextWith(Status s, std::uint64_t pos) const {
    if (pos >= size()) return std::nullopt;
    for (std::size_t i = indexOf(pos); i < blocks_.size(); ++i) {
        const Block& b = blocks_[i];
        if (b.status != s) continue;
        const std::uint64_t start = std::max(pos, b.pos);
        return Block{start, b.pos + b.size - start, s};
    }
    return std::nullopt;
}

std::string RescueMap::toText(const std::string& commandLine) const {
    // The fields of the status line are public and may hold anything, so an unknown phase, a pass
    // below 1 or a position past the limit is replaced by a value that `parse` accepts.
    const char phase = isPhaseStatus(currentStatus) ? currentStatus : '?';
    const int pass = currentPass > 0 ? currentPass : 1;

    std::string text = "# Rescue map in ddrescue's mapfile format\n# Command line: " + oneLine(commandLine) + "\n";
    if (!identity.empty()) text += std::string(kIdentityComment) + oneLine(identity) + "\n";
    text += "# current_pos  current_status  current_pass\n";
    char line[96];
    std::snprintf(line, sizeof line, "0x%08llX     %c               %d\n",
                  static_cast<unsigned long long>(std::min(currentPos, kMaxPos)), phase, pass);
    text += line;
    text += "#      pos        size  status\n";
    text.reserve(text.size() + blocks_.size() * 32);
    for (const Block& b : blocks_) {
        // Eight digits is a minimum width, and larger values simply take more. A finished block of
        // 256 bytes at 512 is written as "0x00000200  0x00000100  +".
        std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(b.pos),
                      static_cast<unsigned long long>(b.size), static_cast<char>(b.status));
        text += line;
    }
    return text;
}

// Goes through the text line by line, with the first line that holds words taken as the status
// line and later ones as blocks. The first faulty line ends the reading, and the partly built map
// is discarded.
std::optional<RescueMap> RescueMap::parse(const std::string& text, std::string* error) {
    RescueMap map;
    bool haveStatusLine = false;
    bool identitySeen = false;
    std::size_t blockLines = 0;
    std::uint64_t end = 0;  // where the blocks read so far end
    std::size_t lineNumber = 0;
    auto bad = [&](const std::string& why) {
        fail(error, "line " + std::to_string(lineNumber) + ": " + why);
        return std::nullopt;
    };

    const std::string_view all(text);
    for (std::size_t start = 0; start < all.size();) {
        std::size_t stop = all.find('\n', start);
        if (stop == std::string_view::npos) stop = all.size();
        ++lineNumber;
        const std::string_view line = all.substr(start, stop - start);
        const Words words = wordsOf(line);
        start = stop + 1;
        // Runs before comments are skipped, as the identity is itself a comment line.
        // `identitySeen` is set even when the value is empty, so a later identity line cannot
        // replace it.
        if (!haveStatusLine && !identitySeen && line.substr(0, kIdentityComment.size()) == kIdentityComment) {
            identitySeen = true;
            std::string_view rest = line.substr(kIdentityComment.size());
            while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
            map.identity = std::string(rest);
        }
        // Blank and comment lines are skipped but were already counted, so the numbers in messages
        // match those in an editor.
        if (words.count == 0) continue;
        const std::string_view* w = words.word;

        if (!haveStatusLine) {
            std::uint64_t pos = 0;
            if (words.count < 2 || words.count > 3 || !parseNumber(w[0], &pos) || w[1].size() != 1 ||
                !isPhaseStatus(w[1][0]))
                return bad("not a status line (current position, status, pass)");
            int pass = 1;
            if (words.count == 3) {
                // The pass is always decimal, and positive.
                bool ok = !w[2].empty() && w[2].size() <= 9;
                int v = 0;
                for (char c : w[2]) {
                    ok = ok && c >= '0' && c <= '9';
                    if (ok) v = v * 10 + (c - '0');
                }
                if (!ok || v < 1) return bad("the pass in the status line is not a positive decimal number");
                pass = v;
            }
            map.currentPos = pos;
            map.currentStatus = w[1][0];
            map.currentPass = pass;
            haveStatusLine = true;
            continue;
        }

        // Counts lines, including those of size 0 that are dropped below. The stored blocks can
        // outnumber the lines, as each gap adds one.
        if (++blockLines > kMaxBlocks)
            return bad("more than " + std::to_string(kMaxBlocks) + " blocks, not a map this program reads");
        std::uint64_t pos = 0, size = 0;
        if (words.count != 3 || !parseNumber(w[0], &pos) || !parseNumber(w[1], &size))
            return bad("not a block line (position, size, status)");
        if (w[2].size() != 1 || !isBlockStatus(w[2][0]))
            return bad("unknown block status \"" + std::string(w[2]) + "\"");
        // `parseNumber` caps `pos` at kMaxPos, so the subtraction cannot wrap, and passing this
        // test makes pos + size below sound too.
        if (size > kMaxPos - pos) return bad("the block ends past the largest possible position");
        if (pos < end) return bad("the block overlaps the one before or is out of order");
        // Comes after the order check, so an empty block in the wrong place is still refused.
        // Otherwise it leaves `end` where it was.
        if (size == 0) continue;
        // If the first block line is "0x200 0x200 +", this adds {0,512,?} before {512,512,+} and
        // `end` becomes 1024. A following "0x400 0x100 +" then merges to {512,768,+}.
        if (pos > end) append(map.blocks_, {end, pos - end, Status::NonTried});
        append(map.blocks_, {pos, size, static_cast<Status>(w[2][0])});
        end = pos + size;
    }
    // Reached with empty text or nothing but comments. A status line without block lines is
    // accepted and gives a map of size 0.
    if (!haveStatusLine) {
        fail(error, "no status line: not a rescue map");
        return std::nullopt;
    }
    return map;
}

#ifdef _WIN32
// Windows: written beside the map under a name of its own, flushed, then
// moved over the map in one step that is itself written through.
bool RescueMap::save(const std::string& path, const std::string& commandLine, std::string* error) const {
    using platform::win32::wide;
    const std::string text = toText(commandLine);
    static std::atomic<unsigned> counter{0};
    std::string temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses a name that exists, so another file is never overwritten. Only that clash
    // is worth another try with the next counter value; other errors end the loop at once.
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
        handle = ::CreateFileW(wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) return fail(error, systemError("cannot create a file beside", path));
    // The flush must come before the move, so that `path` does not come to name a file whose
    // contents have yet to reach the disk.
    if (!writeAll(handle, text) || !::FlushFileBuffers(handle)) {
        const std::string why = systemError("cannot write", temp);
        ::CloseHandle(handle);
        ::DeleteFileW(wide(temp).c_str());
        return fail(error, why);
    }
    // The handle was opened without sharing, so it has to be closed before the file can be moved.
    // If closing fails, the move is not tried and the old map stays.
    if (!::CloseHandle(handle) ||
        !::MoveFileExW(wide(temp).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string why = systemError("cannot replace", path);
        ::DeleteFileW(wide(temp).c_str());
        return fail(error, why);
    }
    return true;
}

std::optional<RescueMap> RescueMap::load(const std::string& path, std::string* error) {
    // The sharing flags let other processes go on reading, writing, renaming or deleting the map
    // while it is open here.
    const HANDLE handle = ::CreateFileW(platform::win32::wide(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(error, systemError("cannot open", path));
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The file type is asked first, which turns away pipes and consoles.
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(handle);
        fail(error, path + ": not a regular file");
        return std::nullopt;
    }
    if ((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > kMaxFileBytes) {
        ::CloseHandle(handle);
        fail(error, path + ": too large for a rescue map");
        return std::nullopt;
    }
    // Read to the end even if the file grew meanwhile, but never past the limit.
    std::string text;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
            const std::string why = systemError("cannot read", path);
            ::CloseHandle(handle);
            fail(error, why);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(chunk.data(), n);
        // Checked after each chunk, so the text exceeds the limit by at most one chunk of 64 KiB
        // before reading stops.
        if (text.size() > kMaxFileBytes) {
            ::CloseHandle(handle);
            fail(error, path + ": too large for a rescue map");
            return std::nullopt;
        }
    }
    ::CloseHandle(handle);
    // The reason from `parse` names only the line, so the path is put in front of it here.
    std::string why;
    auto map = parse(text, &why);
    if (!map) fail(error, path + ": " + why);
    return map;
}
#else
bool RescueMap::save(const std::string& path, const std::string& commandLine, std::string* error) const {
    const std::string text = toText(commandLine);
    // The temporary file sits beside the map because rename cannot cross file systems. mkostemp
    // replaces the X's in place, so `temp` holds the real name afterwards.
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, systemError("cannot create a file beside", path));
    // A map written again keeps the permissions it had.
    struct stat old {};
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    // Without the fsync before the rename, a crash could leave `path` naming a file whose data
    // never reached the disk.
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        const std::string why = systemError("cannot write", temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(error, why);
    }
    // A failed close skips the rename, so the previous map stays under `path` and only the
    // temporary file is removed.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = systemError("cannot replace", path);
        ::unlink(temp.c_str());
        return fail(error, why);
    }
    // The rename itself lasts only once the folder is on the disk.
    const std::size_t slash = path.rfind('/');
    // The folder is "maps" for "maps/a.map", "/" for "/a.map" and "." for a bare "a.map".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::optional<RescueMap> RescueMap::load(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, systemError("cannot open", path));
        return std::nullopt;
    }
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the checks apply to the very file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(error, path + ": not a regular file");
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        fail(error, path + ": too large for a rescue map");
        return std::nullopt;
    }
    // Read to the end even if the file grew meanwhile, but never past the limit.
    std::string text;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // An interrupted read has delivered nothing, so it is simply repeated; other errors give
        // up the whole load.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string why = systemError("cannot read", path);
            ::close(fd);
            fail(error, why);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > kMaxFileBytes) {
            ::close(fd);
            fail(error, path + ": too large for a rescue map");
            return std::nullopt;
        }
    }
    ::close(fd);
    std::string why;
    auto map = parse(text, &why);
    if (!map) fail(error, path + ": " + why);
    return map;
}

#endif

}  // namespace rescue
