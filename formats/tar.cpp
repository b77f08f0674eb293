#include "formats/doc_reader.h"
#include "formats/formats.h"
#include "formats/tar_header.h"

#include <cstring>
#include <string>

// tar (POSIX ustar and GNU): 512-byte headers, each with its checksum, each
// followed by its member's data rounded up to 512 bytes, and two zero blocks
// at the end. Only the headers carry a check: the data is taken by the sizes
// they give. A v7 archive has no magic to find it by, and a checksum alone
// at every sector of a sweep would cost a 512-byte sum each: only archives
// with the ustar magic in their first header are looked for.
namespace formats {
namespace {

using doc::Reader;
using tar::kBlock;

// Writers pad the archive to a record of 20 blocks; zeros up to the record's
// end are the file's, anything else there is not.
constexpr std::uint64_t kRecordBytes = 20 * kBlock;
constexpr std::size_t kHeadBytes = tar::kMagicAt + 8;

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    std::uint64_t members = 0;
    const auto how = [&members] { return "tar 头校验和逐个相符（" + std::to_string(members) + " 个成员）"; };
    // Each pass moves `at` on by at least one block, so the walk ends within
    // limit() / 512 passes.
    for (std::uint64_t at = 0;;) {
        ByteView h = r.view(at, kBlock);
        if (h.size() != kBlock) {
            if (members == 0) return doc::notThis();
            return doc::broken(at, r.limit(), "tar", how());
        }
        if (tar::allZero(h)) {
            if (members == 0) return doc::notThis();
            // The second zero block ends the archive; a lone one followed by
            // something else is damage.
            ByteView second = r.view(at + kBlock, kBlock);
            if (second.size() != kBlock) return doc::broken(at, r.limit(), "tar", how());
            if (!tar::allZero(second)) return doc::broken(at, at + 2 * kBlock, "tar", how());
            std::uint64_t end = at + 2 * kBlock;
            const std::uint64_t record = (end + kRecordBytes - 1) / kRecordBytes * kRecordBytes;
            if (r.within(0, record)) {
                ByteView pad = r.view(end, static_cast<std::size_t>(record - end));
                if (pad.size() == record - end && tar::allZero(pad)) end = record;
            }
            CheckResult w = doc::whole(end, "tar", how());
            w.sizesOnly = true;
            return w;
        }
        if (!tar::checksumHolds(h) || (members == 0 && !tar::ustarMagic(h))) {
            if (members == 0) return doc::notThis();
            return doc::broken(at, at + kBlock, "tar", how());
        }
        std::uint64_t size = 0;
        if (!tar::memberSize(h, size)) {
            if (members == 0) return doc::notThis();
            return doc::broken(at, at + kBlock, "tar", how());
        }
        const std::uint64_t data = tar::dataBytes(h, size);
        if (!r.within(at + kBlock, data)) return doc::broken(at, r.limit(), "tar", how());
        ++members;
        at += kBlock + data;
    }
}

bool starts(const std::uint8_t* head, std::size_t size) {
    if (size < kHeadBytes || std::memcmp(head + tar::kMagicAt, "ustar", 5) != 0) return false;
    // A member's name, and the checksum field's first byte an octal digit or a space.
    const std::uint8_t c = head[tar::kChecksumAt];
    return head[0] != 0 && (c == ' ' || (c >= '0' && c <= '7'));
}

}  // namespace

const Format& tarFormat() {
    static const Format format{"TAR", kHeadBytes, starts, check};
    return format;
}

}  // namespace formats
