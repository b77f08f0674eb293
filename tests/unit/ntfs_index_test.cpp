// Index blocks, index roots and recycle-bin companions on hand-made bytes:
// what a walk visits, where it stops, names across sector ends.
#include "ntfs/attribute.h"
#include "ntfs/index.h"
#include "ntfs/recycle_companion.h"
#include "ntfs_crafted.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Seen {
    std::uint32_t reference;
    QString name;
    bool dos;
    bool operator==(const Seen& o) const { return reference == o.reference && name == o.name && dos == o.dos; }
};

std::vector<Seen> walkBlock(const std::array<std::uint8_t, 4096>& bytes) {
    const FixedUpView block = FixedUpView::indexBlock(ByteView(bytes.data(), bytes.size()));
    std::vector<Seen> seen;
    ntfs::forEachIndexBlockEntry(block, [&](const ntfs::IndexEntry& e) {
        seen.push_back({e.reference, ntfs::indexEntryName(block, e), e.isDosName()});
        return true;
    });
    return seen;
}

TEST(IndexBlock, VisitsEveryNamedEntryButNotTheClosingOne) {
    crafted::IndexBlock b;
    b.entry(64, 5, "alpha.txt");
    b.entry(65, 5, "BETA~1.TXT", 2);
    b.entry(65, 5, "beta long name.txt", 1);
    b.close();
    const std::vector<Seen> want = {
        {64, "alpha.txt", false}, {65, "BETA~1.TXT", true}, {65, "beta long name.txt", false}};
    EXPECT_EQ(walkBlock(b.finish()), want);
}

TEST(IndexBlock, NameAcrossTheEndOfSectorThreeReadsTheUpdateSequenceEntry) {
    // Sector 3 of the block ends at 1534-1535; its true bytes sit at 0x2E.
    const QString name = crafted::name16(u"第三扇区末尾的名字.docx");
    for (int nameStart : {1520, 1530, 1532, 1534}) {
        crafted::IndexBlock b;
        b.entry(70, 5, "first");
        const int filler = nameStart - 0x52 - b.next;
        // A first entry long enough to bring the second's name to nameStart.
        b.put16(0x40 + 0x08, static_cast<std::uint16_t>(b.next - 0x40 + filler));
        b.next += filler;
        b.entry(71, 5, name);
        b.close();
        const std::vector<Seen> seen = walkBlock(b.finish(0x7777));
        ASSERT_EQ(seen.size(), 2u) << nameStart;
        EXPECT_EQ(seen[1].name, name) << "name at " << nameStart;
    }
}

// How a walk over a damaged block ends: what it visits, and whether it says
// the entries reached their closing one (a block whose entries run out
// before it is one whose children may be missing).
TEST(IndexBlock, StopsOnDamageAndSaysWhetherTheEntriesCameToTheirEnd) {
    const struct Case {
        const char* what;
        std::function<void(crafted::IndexBlock&)> build;
        std::size_t visited;
        bool whole;
    } cases[] = {
        {"sound", [](crafted::IndexBlock& b) { b.entry(80, 5, "a"); b.entry(81, 5, "b"); b.close(); }, 2, true},
        {"a zero-length entry",
         [](crafted::IndexBlock& b) {
             b.entry(80, 5, "a");
             b.entry(0, 0, "");
             b.put16(b.next - 0x58 + 0x08, 0);  // the second entry's length
             b.next += 0x100;
             b.close();
         },
         2, false},
        {"no INDX signature", [](crafted::IndexBlock& b) { b.entry(80, 5, "a"); b.close(); b.put8(0, 'B'); }, 0, false},
        // An in-use size past the block and an entry chain that would leave it.
        {"an entry chain leaving the block",
         [](crafted::IndexBlock& b) {
             b.entry(80, 5, "a");
             b.put16(0x40 + 0x08, 0xFFF0);
             b.put32(0x1C, 0xFFFFFF);
         },
         1, false},
        {"an in-use size that ends inside the entries",
         [](crafted::IndexBlock& b) {
             b.entry(80, 5, "a");
             b.entry(81, 5, "b");
             b.close();
             b.put32(0x1C, 0x40);
         },
         1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        crafted::IndexBlock b;
        c.build(b);
        const std::array<std::uint8_t, 4096> bytes = b.finish();
        const FixedUpView block = FixedUpView::indexBlock(ByteView(bytes.data(), bytes.size()));
        std::size_t visited = 0;
        const bool whole = ntfs::forEachIndexBlockEntry(block, [&](const ntfs::IndexEntry&) {
            ++visited;
            return true;
        });
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(whole, c.whole);
    }

    // A name length that runs past its entry reads nothing beyond the entry,
    // and the entry does not parse.
    crafted::IndexBlock longName;
    longName.entry(81, 5, "abc");
    longName.put8(0x40 + 0x50, 255);
    longName.putUtf16(0x40 + 0x58, "zzzzzzzz");  // the next entry's bytes
    longName.close();
    const std::array<std::uint8_t, 4096> bytes = longName.finish();
    const FixedUpView block = FixedUpView::indexBlock(ByteView(bytes.data(), bytes.size()));
    EXPECT_EQ(walkBlock(bytes).at(0).name, QStringLiteral("abc"));
    EXPECT_FALSE(ntfs::nameFitsEntry(block, ntfs::indexEntryAt(block, 0x40)));
    crafted::IndexBlock sound;
    sound.entry(81, 5, "abc");
    sound.close();
    const std::array<std::uint8_t, 4096> soundBytes = sound.finish();
    const FixedUpView soundBlock = FixedUpView::indexBlock(ByteView(soundBytes.data(), soundBytes.size()));
    EXPECT_TRUE(ntfs::nameFitsEntry(soundBlock, ntfs::indexEntryAt(soundBlock, 0x40)));
}

// A block's update sequence holds when every sector ends in the sequence
// number kept where the views look for it.
TEST(IndexBlock, UpdateSequenceHoldsOnlyAsWritten) {
    const struct Case {
        const char* what;
        int at;  // byte changed after the fixups were applied, -1 none
        std::uint16_t value;
        bool holds;
    } cases[] = {
        {"as written", -1, 0, true},
        {"the last sector's end torn", 4094, 0x1234, false},
        {"the first sector's end torn", 510, 0x1234, false},
        {"the array moved", 0x04, 0x30, false},
        {"an array too short for eight sectors", 0x06, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        crafted::IndexBlock b;
        b.entry(80, 5, "a");
        b.close();
        std::array<std::uint8_t, 4096> bytes = b.finish(0x0C0D);
        if (c.at >= 0) {
            bytes[static_cast<std::size_t>(c.at)] = static_cast<std::uint8_t>(c.value & 0xFF);
            bytes[static_cast<std::size_t>(c.at) + 1] = static_cast<std::uint8_t>(c.value >> 8);
        }
        EXPECT_EQ(ntfs::indexBlockFixupsHold(ByteView(bytes.data(), bytes.size())), c.holds);
    }
    std::array<std::uint8_t, 512> shortBlock{};
    EXPECT_FALSE(ntfs::indexBlockFixupsHold(ByteView(shortBlock.data(), shortBlock.size())));
}

// A directory record whose $INDEX_ROOT holds `names` (references 100, 101, …).
crafted::Record rootDirectory(const std::vector<QString>& names, std::uint32_t closingReference = 0) {
    crafted::Record r(30, 3);
    r.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    r.fileName(5, "dir");
    const int at = r.next;
    r.put32(at, 0x90);
    r.put16(at + 0x14, 0x20);  // value at +0x20 (after a 4-unit name "$I30")
    const int value = at + 0x20;
    const int header = value + 0x10;
    r.put32(value, 0x30);
    r.put32(value + 0x08, 4096);
    r.put32(header, 0x10);
    int e = header + 0x10;
    std::uint32_t reference = 100;
    for (const QString& n : names) {
        const int length = (0x52 + 2 * n.size() + 7) & ~7;
        r.put32(e, reference++);
        r.put16(e + 0x08, static_cast<std::uint16_t>(length));
        r.put32(e + 0x10, 30);
        r.put8(e + 0x50, static_cast<std::uint8_t>(n.size()));
        r.put8(e + 0x51, 1);
        r.putUtf16(e + 0x52, n);
        e += length;
    }
    r.put32(e, closingReference);
    r.put16(e + 0x08, 0x10);
    r.put16(e + 0x0C, 0x02);
    e += 0x10;
    r.put32(header + 0x04, static_cast<std::uint32_t>(e - header));
    r.put32(at + 4, static_cast<std::uint32_t>(e - at));
    r.next = e;
    r.end();
    return r;
}

std::vector<QString> walkRoot(const MftRecord& rec) {
    const FixedUpView view = FixedUpView::record(rec.view());
    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot);
    std::vector<QString> names;
    if (!root.found()) return names;
    ntfs::forEachIndexRootEntry(view, root.offset, [&](const ntfs::IndexEntry& e) {
        names.push_back(ntfs::indexEntryName(view, e));
        return true;
    });
    return names;
}

TEST(IndexRoot, VisitsTheEntriesInOrder) {
    const std::vector<QString> names = {"a.txt", crafted::name16(u"文档"), "z"};
    EXPECT_EQ(walkRoot(rootDirectory(names).finish()), names);
    // A closing entry that carries a stray reference is still the end.
    EXPECT_EQ(walkRoot(rootDirectory(names, 0x4444).finish()), names);
}

TEST(IndexRoot, NameAcrossRecordSectorEnd) {
    // The first entry's length brings the second name to byte 498, across 510-511.
    std::vector<QString> names = {"abcdefghijk"};
    for (int i = 0; i < 3; ++i) names.push_back(QStringLiteral("entry-number-%1-with-a-long-name").arg(i));
    const std::vector<QString> seen = walkRoot(rootDirectory(names).finish(0x9999));
    EXPECT_EQ(seen, names);
}

TEST(IndexRoot, StopsAtAReferenceOfZero) {
    crafted::Record r = rootDirectory({"a", "b", "c"});
    // Entry "b" is the second: header at value+0x10, entries 0x58 long each.
    const FixedUpView before = FixedUpView::record(ByteView(r.b.data(), r.b.size()));
    const std::int64_t rootAt = ntfs::findAttribute(before, ntfs::AttrIndexRoot).offset;
    const int second = static_cast<int>(rootAt) + 0x20 + 0x20 + 0x58;
    r.put32(second, 0);
    EXPECT_EQ(walkRoot(r.finish()), (std::vector<QString>{"a", "b"}));
}

// Companion content inside a record's fixed-up view.
QString companionPath(const std::vector<std::uint8_t>& content, int at = 0x100, std::uint16_t usn = 0x3333) {
    crafted::Record r(90);
    r.putBytes(at, content);
    const MftRecord rec = r.finish(usn);
    return ntfs::companionFormerPath(FixedUpView::record(rec.view()), at, static_cast<std::int64_t>(content.size()));
}

std::vector<std::uint8_t> companion(int version, const QString& path, int contentSize = -1) {
    std::vector<std::uint8_t> c;
    auto put = [&](std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) c.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint64_t>(version), 8);
    put(123456, 8);
    put(0x01D9000000000000ull, 8);
    if (version == 2) put(static_cast<std::uint64_t>(path.size() + 1), 4);
    for (QChar ch : path) put(ch.unicode(), 2);
    put(0, 2);
    if (contentSize >= 0) c.resize(static_cast<std::size_t>(contentSize), 0);
    return c;
}

TEST(RecycleCompanion, ReadsThePathOfBothVersions) {
    const QString path = crafted::name16(u"C:\\Users\\x\\Desktop\\报告 a.txt");
    EXPECT_EQ(companionPath(companion(1, path, 544)), path);
    EXPECT_EQ(companionPath(companion(2, path)), path);
    EXPECT_EQ(ntfs::lastPathComponent(path), crafted::name16(u"报告 a.txt"));
    EXPECT_EQ(ntfs::lastPathComponent("noslash"), "noslash");
}

// Every system's bin is found by the seven letters in any case; anything
// short of them, or with another letter in them, is not a bin.
TEST(RecycleCompanion, BinNamesInAnyCase) {
    const struct {
        const char16_t* name;
        bool bin;
    } cases[] = {
        {u"$RECYCLE.BIN", true}, {u"$Recycle.Bin", true}, {u"RECYCLER", true}, {u"Recycled", true},
        {u"old recycle stuff", true}, {u"RECYCL", false}, {u"RÉCYCLE", false}, {u"RECY CLE", false},
        {u"", false}, {u"回收站", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ntfs::namesRecycleBin(QString::fromUtf16(c.name)), c.bin) << QString::fromUtf16(c.name).toStdString();
}

TEST(RecycleCompanion, PathAcrossTheFirstSectorEnd) {
    const QString path = QStringLiteral("D:\\a-folder-name-that-is-long\\and-another-one\\file.bin");
    EXPECT_EQ(companionPath(companion(1, path, 544), 430), path);
    EXPECT_EQ(companionPath(companion(2, path), 430), path);
}

TEST(RecycleCompanion, ShortOrDamagedContent) {
    EXPECT_EQ(companionPath(companion(1, "", 24)), QString(QChar(0)));
    EXPECT_EQ(companionPath(std::vector<std::uint8_t>(10, 0)), QString(QChar(0)));
    EXPECT_EQ(companionPath(companion(2, "", 28)), QString(QChar(0)));
    // A version-2 length beyond the content reads only the content.
    std::vector<std::uint8_t> v2 = companion(2, "C:\\abc");
    v2[24] = 0xFF, v2[25] = 0xFF;
    v2.resize(v2.size() - 2);  // drop the terminating zero
    EXPECT_EQ(companionPath(v2), QStringLiteral("C:\\abc"));
    // With the layout of version 1, a version-2 companion would give garbage.
    const std::vector<std::uint8_t> v2good = companion(2, "C:\\abc");
    EXPECT_NE(companionPath(v2good), QString(QChar(7)));
}

}  // namespace
