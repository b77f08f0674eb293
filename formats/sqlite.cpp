#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <cstring>
#include <string>
#include <vector>

// SQLite: the header gives the page size and, when its "valid for" counter
// equals the change counter, the page count, so the file is page size ×
// page count. Then every b-tree is walked from the schema's root pages:
// each page it reaches must carry a b-tree type of the tree's kind and cell
// pointers inside the page, which an overwritten or misplaced page fails.
namespace formats {
namespace {

using doc::Reader;

constexpr std::size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3";  // and its NUL
// B-tree pages walked at most; a larger database is checked that far.
constexpr std::uint64_t kMaxWalkedPages = 1u << 20;
// Schema rows read for root pages.
constexpr std::size_t kMaxSchemaRows = 100000;

enum PageType : std::uint8_t { InteriorIndex = 2, InteriorTable = 5, LeafIndex = 10, LeafTable = 13 };

struct Db {
    Reader& r;
    std::uint32_t pageSize = 0, usable = 0;
    std::uint64_t pages = 0;
    std::vector<bool> seen;
    std::uint64_t firstBad = 0;  // 0: none; else the lowest page number that failed
    std::vector<bool> fine;      // pages that were walked and held
    std::uint64_t walked = 0;
    std::vector<std::uint32_t> roots;

    void bad(std::uint64_t page) {
        if (firstBad == 0 || page < firstBad) firstBad = page;
    }
    ByteView page(std::uint64_t n) { return r.view((n - 1) * pageSize, pageSize); }
};

// A big-endian variable-length integer of 1 to 9 bytes.
bool varint(ByteView v, std::size_t& at, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < 9; ++i) {
        if (!v.contains(static_cast<std::int64_t>(at))) return false;
        const std::uint8_t b = v.u8(static_cast<std::int64_t>(at++));
        if (i == 8) {
            out = (out << 8) | b;
            return true;
        }
        out = (out << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return true;
}

// The root page number in the local part of one sqlite_schema row (its
// fourth column), or 0 when it is not there.
std::uint32_t rootOf(ByteView payload) {
    std::size_t at = 0;
    std::uint64_t headerSize = 0;
    if (!varint(payload, at, headerSize) || headerSize > payload.size()) return 0;
    std::uint64_t body = headerSize;
    std::uint64_t types[4];
    for (int c = 0; c < 4; ++c)
        if (at >= headerSize || !varint(payload, at, types[c])) return 0;
    auto width = [](std::uint64_t t) -> std::uint64_t {
        static const std::uint8_t fixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        if (t < 10) return fixed[t];
        return t >= 12 ? (t - 12) / 2 : 0;
    };
    for (int c = 0; c < 3; ++c) body += width(types[c]);
    const std::uint64_t t = types[3];
    if (t < 1 || t > 6 || body + width(t) > payload.size()) return 0;
    ByteView v = payload.sub(static_cast<std::int64_t>(body), static_cast<std::int64_t>(width(t)));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < v.size(); ++i) value = (value << 8) | v.u8(static_cast<std::int64_t>(i));
    return value <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(value) : 0;
}

// The size of a record's body its header's serial types give; false on a
// reserved type or a header that leaves the record.
bool recordFits(ByteView record, std::uint64_t payload) {
    std::size_t at = 0;
    std::uint64_t headerSize = 0;
    if (!varint(record, at, headerSize) || headerSize > payload || headerSize < at) return false;
    if (headerSize > record.size()) return true;  // the header itself runs on into overflow pages
    std::uint64_t body = 0;
    // Each serial type takes at least one byte of the header.
    while (at < headerSize) {
        std::uint64_t t = 0;
        if (!varint(record, at, t) || t == 10 || t == 11) return false;
        static const std::uint8_t fixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        body += t < 10 ? fixed[t] : (t - 12) / 2;
        if (body > payload) return false;
    }
    return at == headerSize && headerSize + body == payload;
}

// The local part of a cell's payload at `at` (after the child pointer of an
// interior index cell): its size, the rowid of a table leaf cell, the bytes
// kept on the page (the rest in overflow pages, the first of which must be a
// page of the file), and a record whose serial types add up to its size.
bool cellPayload(const Db& db, ByteView page, std::size_t at, bool rowid, bool table, ByteView& record) {
    std::uint64_t payload = 0, key = 0;
    if (!varint(page, at, payload) || (rowid && !varint(page, at, key))) return false;
    const std::uint64_t u = db.usable;
    const std::uint64_t maxLocal = table ? u - 35 : (u - 12) * 64 / 255 - 23;
    const std::uint64_t minLocal = (u - 12) * 32 / 255 - 23;
    std::uint64_t local = payload;
    if (payload > maxLocal) {
        const std::uint64_t k = minLocal + (payload - minLocal) % (u - 4);
        local = k <= maxLocal ? k : minLocal;
    }
    const bool overflow = local < payload;
    if (at + local + (overflow ? 4 : 0) > page.size()) return false;
    record = page.sub(static_cast<std::int64_t>(at), static_cast<std::int64_t>(local));
    if (overflow) {
        const std::uint32_t next = be32At(page.data() + at + local);
        if (next < 2 || next > db.pages) return false;
    }
    return recordFits(record, payload);
}

// Walks the b-tree below `root` (table or index as its root says). The
// walk keeps a stack, and each page is entered once, so it ends within the
// page count.
void walkTree(Db& db, std::uint32_t root, bool schema) {
    std::vector<std::uint32_t> stack{root};
    bool table = true, first = true;
    while (!stack.empty() && db.walked < kMaxWalkedPages) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        if (n == 0 || n > db.pages) continue;  // the parent was marked bad already
        if (db.seen[n]) {
            db.bad(n);  // a page reached twice: a loop or a crossed tree
            continue;
        }
        db.seen[n] = true;
        ++db.walked;
        ByteView p = db.page(n);
        if (p.size() != db.pageSize) {
            db.bad(n);
            continue;
        }
        const std::size_t h = n == 1 ? kHeaderBytes : 0;
        const std::uint8_t type = p.u8(static_cast<std::int64_t>(h));
        const bool leaf = type == LeafIndex || type == LeafTable;
        const bool isTable = type == LeafTable || type == InteriorTable;
        if (!leaf && type != InteriorIndex && type != InteriorTable) {
            db.bad(n);
            continue;
        }
        if (first) table = isTable, first = false;
        if (isTable != table) {
            db.bad(n);
            continue;
        }
        const std::size_t cells = be16At(p.data() + h + 3);
        const std::size_t array = h + (leaf ? 8 : 12);
        const std::uint32_t contentStart = be16At(p.data() + h + 5);
        if (array + 2 * cells > db.usable || (contentStart != 0 && contentStart < array + 2 * cells)) {
            db.bad(n);
            continue;
        }
        bool fine = true;
        const ByteView usable = p.sub(0, db.usable);
        for (std::size_t c = 0; c < cells && fine; ++c) {
            const std::uint32_t cell = be16At(p.data() + array + 2 * c);
            if (cell < array + 2 * cells || cell + 4 > db.usable) {
                fine = false;
                break;
            }
            std::size_t at = cell;
            if (!leaf) {
                const std::uint32_t child = be32At(p.data() + cell);
                if (child < 2 || child > db.pages) fine = false;
                else stack.push_back(child);
                at += 4;
                std::uint64_t key = 0;
                if (isTable) {
                    fine = fine && varint(usable, at, key);  // the rowid a table's interior cell holds
                    continue;
                }
            }
            ByteView record;
            if (!cellPayload(db, usable, at, isTable && leaf, isTable, record)) {
                fine = false;
                break;
            }
            if (schema && leaf && db.roots.size() < kMaxSchemaRows) {
                const std::uint32_t r = rootOf(record);
                if (r > 0) db.roots.push_back(r);
            }
        }
        if (!leaf && fine) {
            const std::uint32_t right = be32At(p.data() + h + 8);
            if (right < 2 || right > db.pages) fine = false;
            else stack.push_back(right);
        }
        if (!fine) db.bad(n);
        else db.fine[n] = true;
    }
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    ByteView h = r.view(0, kHeaderBytes);
    if (h.size() != kHeaderBytes || std::memcmp(h.data(), kMagic, sizeof kMagic) != 0) return doc::notThis();
    const std::uint32_t sizeField = be16At(h.data() + 16);
    const std::uint32_t pageSize = sizeField == 1 ? 65536 : sizeField;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return doc::notThis();
    // The fixed payload fractions every SQLite writes; garbage rarely has them.
    if (h.u8(21) != 64 || h.u8(22) != 32 || h.u8(23) != 32) return doc::notThis();
    const std::uint32_t reserved = h.u8(20);
    const std::uint32_t changes = be32At(h.data() + 24), validFor = be32At(h.data() + 92);
    const std::uint64_t pages = be32At(h.data() + 28);
    const char* how = "页数取自文件头，核对每个B树页的类型和单元";
    if (validFor != changes || pages == 0 || pageSize - reserved < 480)
        return doc::broken(0, pageSize, "sqlite", "文件头中没有有效的页数");
    const std::uint64_t length = pages * pageSize;

    // Only the pages there are can be walked; those past the limit break it.
    const std::uint64_t there = std::min<std::uint64_t>(pages, r.limit() / pageSize);
    Db db{r, pageSize, pageSize - reserved, there, std::vector<bool>(there + 1, false), 0, std::vector<bool>(there + 1, false), 0, {}};
    if (length > r.limit()) db.bad(there + 1);
    walkTree(db, 1, true);
    for (std::size_t i = 0; i < db.roots.size() && db.walked < kMaxWalkedPages; ++i) {
        if (db.roots[i] > db.pages) db.bad(db.roots[i] > pages ? 1 : db.roots[i]);
        else if (!db.seen[db.roots[i]]) walkTree(db, db.roots[i], false);
    }
    if (db.firstBad != 0) {
        // The bytes that checked end after the last page before the bad one
        // that held: pages between (overflow, free) have no check of their own.
        std::uint64_t last = 0;
        for (std::uint64_t n = std::min<std::uint64_t>(db.firstBad - 1, db.pages); n >= 1 && last == 0; --n)
            if (db.fine[n]) last = n;
        const std::uint64_t at = (db.firstBad - 1) * pageSize;
        return doc::broken(last * pageSize, std::min(at + pageSize, length), "sqlite", how);
    }
    return doc::whole(length, "sqlite",
                      std::to_string(pages) + "页，每页" + std::to_string(pageSize) + "字节，读了" +
                          std::to_string(db.walked) + "个B树页");
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= sizeof kMagic && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

}  // namespace

const Format& sqliteFormat() {
    static const Format format{"SQLite", sizeof kMagic, starts, check};
    return format;
}

}  // namespace formats
