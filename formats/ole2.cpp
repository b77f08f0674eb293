#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <cstring>
#include <string>
#include <vector>

// Compound files (doc, xls, ppt, msg): the header names the FAT's sectors
// (in itself and in the DIFAT chain); the FAT must hold only sector numbers
// of the file or the four marks, with its own sectors marked as FAT and
// DIFAT; the directory chain and each stream's chain must run through the
// FAT to an end mark in as many sectors as the sizes say, no sector in two
// chains. The file ends after the highest sector the FAT uses. Stream
// content has no check of its own.
namespace formats {
namespace {

using doc::Reader;

constexpr std::uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderBytes = 512;
constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatMark = 0xFFFFFFFD, kDifatMark = 0xFFFFFFFC;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kEntryBytes = 128;
// FAT sectors believed at most: 64 Ki of them cover 8 GiB of 512-byte
// sectors or 256 GiB of 4096-byte ones.
constexpr std::uint32_t kMaxFatSectors = 64 * 1024;
// Directory entries read at most.
constexpr std::size_t kMaxEntries = 1u << 20;

struct Compound {
    Reader& r;
    std::uint32_t ss = 0;
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> fatSectors;
    std::vector<bool> used;
    std::uint64_t badAt = ~std::uint64_t(0);  // the lowest offset of a unit that failed
    std::vector<std::uint32_t> checkedSectors;  // FAT, DIFAT and directory sectors that held

    // Where the bytes that checked end, given the first bad sector: right
    // before it when the sector before it checked too (or it follows the
    // header); else after the last sector before it that checked, since
    // stream sectors between them have no check of their own.
    std::uint64_t checkedUpTo() const {
        if (badAt < ss) return 0;
        const std::uint64_t bad = badAt / ss - 1;
        std::uint64_t best = ss;  // the header
        for (std::uint32_t s : checkedSectors)
            if (s < bad) best = std::max(best, offsetOf(s) + ss);
        return best;
    }

    std::uint64_t offsetOf(std::uint32_t sector) const { return (std::uint64_t(sector) + 1) * ss; }
    void bad(std::uint64_t offset) { badAt = std::min(badAt, offset); }
    // Where the FAT entry of `sector` lies: a wrong entry is that FAT sector's fault.
    void badEntry(std::uint32_t sector) {
        const std::size_t perSector = ss / 4;
        const std::size_t which = sector / perSector;
        if (which < fatSectors.size()) bad(offsetOf(fatSectors[which]));
    }

    // Follows the chain from `start`, marking its sectors; `want` sectors
    // expected (0: as many as it has). The chain ends within the FAT's
    // length, as each sector may be entered once.
    bool chain(std::uint32_t start, std::uint64_t want, std::vector<std::uint32_t>* sectors = nullptr) {
        std::uint64_t count = 0;
        std::uint32_t s = start, previous = kEnd;
        while (s != kEnd) {
            if (s >= fat.size() || used[s]) {
                if (previous != kEnd) badEntry(previous);
                else bad(0);
                return false;
            }
            used[s] = true;
            if (sectors) sectors->push_back(s);
            ++count;
            previous = s;
            s = fat[s];
            if (want != 0 && count > want) {
                badEntry(previous);
                return false;
            }
        }
        if (want != 0 && count != want) {
            if (previous != kEnd) badEntry(previous);
            return false;
        }
        return true;
    }
};

struct SmallStream {
    std::uint32_t start;
    std::uint64_t sectors;  // of 64 bytes in the mini stream
    std::uint64_t entryAt;  // the directory sector that names it
};

// The mini FAT (sector numbers of the mini stream, or the marks) and the
// chain of each stream kept in the mini stream, as the FAT and its chains.
// Returns how many chains it followed; a wrong entry blames its mini FAT sector.
std::size_t checkMiniStreams(Compound& c, const std::vector<std::uint32_t>& sectors, std::uint64_t miniSectors,
                             const std::vector<SmallStream>& small) {
    const std::size_t perSector = c.ss / 4;
    std::vector<std::uint32_t> mini;
    mini.reserve(sectors.size() * perSector);
    for (std::uint32_t s : sectors) {
        ByteView v = c.r.view(c.offsetOf(s), c.ss);
        if (v.size() != c.ss) return 0;
        for (std::size_t i = 0; i < perSector; ++i) mini.push_back(v.u32(static_cast<std::int64_t>(4 * i)));
    }
    auto blame = [&](std::uint64_t index) { c.bad(c.offsetOf(sectors[index / perSector])); };
    bool fine = true;
    for (std::size_t i = 0; i < mini.size(); ++i) {
        const std::uint32_t v = mini[i];
        if (v != kFree && v != kEnd && (v >= miniSectors || i >= miniSectors)) blame(i), fine = false;
    }
    std::vector<bool> used(mini.size(), false);
    std::size_t chains = 0;
    for (const SmallStream& st : small) {
        std::uint32_t m = st.start;
        std::uint64_t count = 0, previous = ~std::uint64_t(0);
        // A chain that goes wrong is its last entry's fault, or its
        // directory entry's when it starts wrong.
        auto wrong = [&] {
            if (previous == ~std::uint64_t(0)) c.bad(st.entryAt);
            else blame(previous);
            fine = false;
        };
        // Each mini sector may be entered once, so the chain ends within the mini FAT.
        while (m != kEnd && count <= st.sectors) {
            if (m >= mini.size() || used[m]) {
                wrong();
                break;
            }
            used[m] = true;
            ++count;
            previous = m;
            m = mini[m];
        }
        if ((m == kEnd && count != st.sectors) || (m != kEnd && count > st.sectors)) wrong();
        ++chains;
    }
    if (fine) c.checkedSectors.insert(c.checkedSectors.end(), sectors.begin(), sectors.end());
    return chains;
}

std::string nameOf(ByteView e) {
    const std::size_t bytes = std::min<std::size_t>(e.u16(64), 64);
    std::string name;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const std::uint16_t c = e.u16(static_cast<std::int64_t>(i));
        if (c == 0) break;
        name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return name;
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    ByteView h = r.view(0, kHeaderBytes);
    if (h.size() != kHeaderBytes || std::memcmp(h.data(), kMagic, 8) != 0) return doc::notThis();
    const std::uint16_t major = h.u16(26), shift = h.u16(30);
    if (h.u16(28) != 0xFFFE || h.u16(32) != 6 || !((major == 3 && shift == 9) || (major == 4 && shift == 12)))
        return doc::notThis();
    Compound c{r, 1u << shift, {}, {}, {}, ~std::uint64_t(0), {}};
    const std::uint32_t ss = c.ss;
    const std::uint32_t fatCount = h.u32(44), firstDir = h.u32(48), cutoff = h.u32(56);
    const std::uint32_t firstMiniFat = h.u32(60), miniFatCount = h.u32(64);
    const std::uint32_t firstDifat = h.u32(68), difatCount = h.u32(72);
    const char* how = "FAT、目录与流的扇区链";
    if (fatCount == 0 || fatCount > kMaxFatSectors || cutoff != 4096) return doc::notThis();
    if (r.limit() < ss) return doc::broken(0, ss, "ole", how);
    const std::uint64_t sectorsThere = (r.limit() - ss) / ss;
    // Every FAT sector is a sector of the file: more than there are is not believed.
    if (fatCount > sectorsThere) return doc::broken(0, ss, "ole", how);

    // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
    for (std::size_t i = 0; i < kHeaderDifat && c.fatSectors.size() < fatCount; ++i)
        c.fatSectors.push_back(h.u32(static_cast<std::int64_t>(76 + 4 * i)));
    std::vector<std::uint32_t> difatSectors;
    std::uint32_t d = firstDifat;
    const std::size_t perDifat = ss / 4 - 1;
    for (std::uint32_t n = 0; n < difatCount && c.fatSectors.size() < fatCount; ++n) {
        if (d > kMaxRegular) return doc::broken(0, ss, "ole", how);
        if (d >= sectorsThere) return doc::broken(std::min<std::uint64_t>(c.offsetOf(d), sectorsThere * ss + ss), c.offsetOf(d) + ss, "ole", how);
        ByteView s = r.view(c.offsetOf(d), ss);
        if (s.size() != ss) return doc::broken(c.offsetOf(d), c.offsetOf(d) + ss, "ole", how);
        difatSectors.push_back(d);
        for (std::size_t i = 0; i < perDifat && c.fatSectors.size() < fatCount; ++i)
            c.fatSectors.push_back(s.u32(static_cast<std::int64_t>(4 * i)));
        d = s.u32(static_cast<std::int64_t>(4 * perDifat));
    }
    if (c.fatSectors.size() != fatCount) return doc::broken(0, ss, "ole", how);

    // The FAT itself; a sector past the limit means the file is cut off there.
    c.fat.reserve(std::size_t(fatCount) * (ss / 4));
    std::uint64_t cut = ~std::uint64_t(0);
    for (std::uint32_t f : c.fatSectors) {
        if (f > kMaxRegular) return doc::broken(0, ss, "ole", how);
        ByteView s = f < sectorsThere ? r.view(c.offsetOf(f), ss) : ByteView();
        if (s.size() != ss) {
            cut = std::min(cut, sectorsThere * ss + ss);
            c.fat.insert(c.fat.end(), ss / 4, kFree);
            continue;
        }
        for (std::uint32_t i = 0; i < ss / 4; ++i) c.fat.push_back(s.u32(static_cast<std::int64_t>(4 * i)));
    }
    std::uint64_t highest = 0;
    bool any = false;
    for (std::size_t i = 0; i < c.fat.size(); ++i) {
        const std::uint32_t v = c.fat[i];
        if (v == kFree) continue;
        if ((v < kMaxRegular && v >= c.fat.size()) || v == 0xFFFFFFFB || v == kMaxRegular) c.badEntry(static_cast<std::uint32_t>(i));
        highest = i, any = true;
    }
    for (std::uint32_t f : c.fatSectors)
        if (f < c.fat.size() && c.fat[f] != kFatMark) c.badEntry(f);
    for (std::uint32_t s : difatSectors)
        if (s < c.fat.size() && c.fat[s] != kDifatMark) c.badEntry(s);
    if (!any) return doc::broken(0, ss, "ole", how);
    const std::uint64_t length = (highest + 1) * ss + ss;
    if (length > r.limit()) cut = std::min(cut, sectorsThere * ss + ss);
    for (std::size_t i = 0; i < c.fatSectors.size(); ++i)
        if (c.badAt != c.offsetOf(c.fatSectors[i])) c.checkedSectors.push_back(c.fatSectors[i]);
    c.checkedSectors.insert(c.checkedSectors.end(), difatSectors.begin(), difatSectors.end());
    c.used.assign(c.fat.size(), false);
    for (std::uint32_t f : c.fatSectors)
        if (f < c.used.size()) c.used[f] = true;
    for (std::uint32_t s : difatSectors)
        if (s < c.used.size()) c.used[s] = true;

    // The directory: its chain, then the entries, the first the root.
    std::vector<std::uint32_t> dirSectors;
    std::string extension = "ole";
    std::size_t streams = 0;
    if (cut == ~std::uint64_t(0) && c.badAt == ~std::uint64_t(0) && c.chain(firstDir, 0, &dirSectors)) {
        const std::size_t perSector = ss / kEntryBytes;
        const std::size_t entries = std::min(dirSectors.size() * perSector, kMaxEntries);
        bool word = false, book = false, ppt = false, msg = false;
        std::vector<SmallStream> small;
        std::uint64_t miniSectors = 0;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint32_t sector = dirSectors[i / perSector];
            if (i % perSector == 0 && i > 0 && c.badAt != c.offsetOf(dirSectors[i / perSector - 1]))
                c.checkedSectors.push_back(dirSectors[i / perSector - 1]);
            ByteView e = r.view(c.offsetOf(sector) + (i % perSector) * kEntryBytes, kEntryBytes);
            if (e.size() != kEntryBytes) {
                c.bad(c.offsetOf(sector));
                break;
            }
            const std::uint8_t type = e.u8(66);
            const std::uint32_t left = e.u32(68), right = e.u32(72), child = e.u32(76);
            const bool idsFine = (left == kNoStream || left < entries) && (right == kNoStream || right < entries) &&
                                 (child == kNoStream || child < entries);
            const bool typeFine = (i == 0) ? type == 5 : (type <= 2 || type == 5);
            if (!typeFine || e.u8(67) > 1 || e.u16(64) > 64 || (e.u16(64) & 1) || !idsFine) {
                c.bad(c.offsetOf(sector));
                continue;
            }
            if (type == 0) continue;
            const std::string name = nameOf(e);
            word |= name == "WordDocument";
            book |= name == "Workbook" || name == "Book";
            ppt |= name == "PowerPoint Document";
            msg |= name.rfind("__substg1.0_", 0) == 0;
            const std::uint64_t size = major == 3 ? e.u32(120) : e.u64(120);
            if ((type == 2 && size >= cutoff) || type == 5) {
                if (size > 0 && !c.chain(e.u32(116), (size + ss - 1) / ss)) c.bad(c.offsetOf(sector));
                ++streams;
            } else if (type == 2 && size > 0) {
                small.push_back({e.u32(116), (size + 63) / 64, c.offsetOf(sector)});
            }
            if (type == 5) miniSectors = (size + 63) / 64;
        }
        if (!dirSectors.empty() && c.badAt != c.offsetOf(dirSectors.back())) c.checkedSectors.push_back(dirSectors.back());
        std::vector<std::uint32_t> miniFatSectors;
        if (miniFatCount > 0 && !c.chain(firstMiniFat, miniFatCount, &miniFatSectors)) c.bad(0);
        if (c.badAt == ~std::uint64_t(0)) streams += checkMiniStreams(c, miniFatSectors, miniSectors, small);
        extension = word ? "doc" : book ? "xls" : ppt ? "ppt" : msg ? "msg" : "ole";
    }
    if (cut != ~std::uint64_t(0) && cut <= c.badAt) return doc::broken(cut, length, extension, how);
    if (c.badAt != ~std::uint64_t(0)) {
        // A chain gone wrong at the header's own fields blames the header.
        return doc::broken(c.checkedUpTo(), c.badAt + (c.badAt == 0 ? kHeaderBytes : ss), extension, how);
    }
    return doc::whole(length, extension,
                      std::to_string(c.fat.size() / (ss / 4)) + "个FAT扇区，顺读了" + std::to_string(streams) +
                          "条流的扇区链");
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= 32 && std::memcmp(head, kMagic, 8) == 0 && head[28] == 0xFE && head[29] == 0xFF;
}

}  // namespace

const Format& ole2Format() {
    static const Format format{"OLE2", 32, starts, check};
    return format;
}

}  // namespace formats
