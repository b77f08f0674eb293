// The rescue map: block bookkeeping, ddrescue's mapfile text both ways, and
// files that ddrescuelog itself reads.
#include "disk/rescue_map.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

using rescue::Block;
using rescue::RescueMap;
using rescue::Status;

namespace {

// Blocks written compactly as status and size, in order: "+10 -5 ?85".
std::string shape(const RescueMap& map) {
    // A status is an enum whose value is the map file's own character, so the cast gives "+", "-",
    // "/", "*" or "?" directly and the expected strings read like the file format. A map without
    // blocks gives an empty string.
    std::string out;
    for (const Block& b : map.blocks()) {
        if (!out.empty()) out += ' ';
        out += static_cast<char>(b.status) + std::to_string(b.size);
    }
    return out;
}

// Blocks must cover [0, size()) in order, and no two neighbours may share a
// status (reads through a map rely on a rescued stretch being one block).
void expectWellFormed(const RescueMap& map) {
    // `at` is where the previous block ended. Comparing it with each block's `pos` catches gaps
    // and overlaps alike, and a size of 0 is refused separately because it would pass that
    // comparison.
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < map.blocks().size(); ++i) {
        const Block& b = map.blocks()[i];
        ASSERT_EQ(b.pos, at) << "block " << i;
        ASSERT_GT(b.size, 0u) << "block " << i;
        if (i > 0) {
            ASSERT_NE(b.status, map.blocks()[i - 1].status) << "block " << i;
        }
        at += b.size;
    }
    // Blocks that stop short of the domain's end pass the loop, so the sum is compared with size()
    // here. A map of size 0 without blocks passes.
    ASSERT_EQ(at, map.size());
}

// One call of set(), in bytes. The range may reach past the map's end or be empty, as several
// cases need.
struct SetStep {
    std::uint64_t pos, size;
    Status status;
};

// The steps run in order on a new map of 100 bytes, which starts as "?100"; `expected` is the
// shape() after the last step.
struct SetCase {
    const char* name;
    std::vector<SetStep> steps;
    const char* expected;
};

TEST(RescueMapSet, SplitsClipsAndMergesNeighbours) {
    const Status F = Status::Finished, B = Status::BadSector, T = Status::NonTried, S = Status::NonScraped;
    // In "spanning several blocks" the first three steps give "?10 +5 ?5 -5 ?5 /5 ?65". The fourth
    // covers bytes 12 to 31, so it cuts "+5" to "+2", swallows the three blocks between, and
    // leaves 3 bytes of "/5", which ends at 35.
    const SetCase cases[] = {
        {"middle splits in three", {{10, 5, F}}, "?10 +5 ?85"},
        {"at the start", {{0, 10, F}}, "+10 ?90"},
        {"at the end", {{90, 10, F}}, "?90 +10"},
        {"same status changes nothing", {{10, 5, T}}, "?100"},
        {"whole domain", {{0, 100, B}}, "-100"},
        {"clipped at the domain's end", {{95, 50, F}}, "?95 +5"},
        {"past the end ignored", {{100, 5, F}, {500, 5, F}}, "?100"},
        {"size 0 ignored", {{10, 0, F}}, "?100"},
        {"size that overflows is clipped", {{50, UINT64_MAX, F}}, "?50 +50"},
        {"adjoining equal extends", {{10, 5, F}, {15, 5, F}}, "?10 +10 ?80"},
        {"adjoining on the left extends", {{15, 5, F}, {10, 5, F}}, "?10 +10 ?80"},
        {"filling a gap joins three", {{10, 5, F}, {20, 5, F}, {15, 5, F}}, "?10 +15 ?75"},
        {"spanning several blocks", {{10, 5, F}, {20, 5, B}, {30, 5, S}, {12, 20, B}}, "?10 +2 -20 /3 ?65"},
        {"covering blocks exactly", {{10, 5, F}, {20, 5, B}, {10, 15, T}}, "?100"},
        {"inside one block of another status", {{10, 20, B}, {15, 5, F}}, "?10 -5 +5 -10 ?70"},
        {"last byte", {{99, 1, F}}, "?99 +1"},
        {"first byte", {{0, 1, F}}, "+1 ?99"},
    };
    for (const SetCase& c : cases) {
        RescueMap map(100);
        for (const SetStep& s : c.steps) map.set(s.pos, s.size, s.status);
        EXPECT_EQ(shape(map), c.expected) << c.name;
        expectWellFormed(map);
    }
    // A default-constructed map has no bytes, so the whole range is clipped away, and set() must
    // add no block and not grow the domain.
    RescueMap empty;
    empty.set(0, 10, Status::Finished);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.blocks().empty());
}

// Many random changes against a plain array of one status per byte: every
// query must agree with the array after every change.
TEST(RescueMapSet, AgreesWithAByteArrayOverRandomChanges) {
    // A small domain makes the 3000 changes overlap often and keeps the byte-by-byte comparison
    // after each of them cheap.
    constexpr std::uint64_t kSize = 700;
    const Status all[] = {Status::NonTried, Status::NonTrimmed, Status::NonScraped, Status::BadSector,
                          Status::Finished};
    // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
    std::mt19937_64 rng(5);
    RescueMap map(kSize);
    std::vector<Status> bytes(kSize, Status::NonTried);
    for (int step = 0; step < 3000; ++step) {
        // Positions run to 719, so some changes start past the end and must do nothing.
        const std::uint64_t pos = rng() % (kSize + 20);
        // About one change in four may be up to 299 bytes long and swallow many blocks; the others
        // are 0 to 11 bytes and split them finely. Size 0 comes up too.
        const std::uint64_t size = rng() % 4 == 0 ? rng() % 300 : rng() % 12;
        const Status s = all[rng() % 5];
        map.set(pos, size, s);
        // The model clips as set() must: the loop ends at kSize and does not run at all for a
        // start past it. pos + size stays near 1000, so it cannot overflow here.
        for (std::uint64_t i = pos; i < std::min(kSize, pos + size); ++i) bytes[i] = s;
        // An ASSERT inside the helper leaves only the helper. This wrapper ends the test as well,
        // so later steps don't run on a broken map.
        ASSERT_NO_FATAL_FAILURE(expectWellFormed(map));
        ASSERT_EQ(map.size(), kSize);

        const std::uint64_t probe = rng() % (kSize + 5);
        // Probes of 700 to 704 lie past the end, where statusAt() must answer NonTried.
        ASSERT_EQ(map.statusAt(probe), probe < kSize ? bytes[probe] : Status::NonTried) << probe;
        const Status wanted = all[rng() % 5];
        std::uint64_t count = 0;
        for (Status b : bytes) count += b == wanted;
        ASSERT_EQ(map.bytesWith(wanted), count);
        // The search starts at the probe itself, so nextWith() must cut off the part of a block
        // before it: with the wanted status at bytes 10 to 19 and a probe of 15, the answer is pos
        // 15, size 5.
        std::uint64_t first = probe;
        while (first < kSize && bytes[first] != wanted) ++first;
        const auto next = map.nextWith(wanted, probe);
        // No match up to the end, or a probe past it: nextWith() must return nothing.
        if (first >= kSize) {
            ASSERT_FALSE(next) << "step " << step;
        } else {
            ASSERT_TRUE(next) << "step " << step;
            std::uint64_t end = first;
            while (end < kSize && bytes[end] == wanted) ++end;
            ASSERT_EQ(next->pos, first);
            ASSERT_EQ(next->size, end - first);
            ASSERT_EQ(next->status, wanted);
        }
    }
    // The same map read back from its own text.
    map.currentPos = 0x1234;
    map.currentStatus = '-';
    map.currentPass = 3;
    std::string error;
    // The heading holds a newline on purpose. If its second half were written without a comment
    // sign, it would be the first line that is not a comment, and parse() would refuse it as a
    // status line.
    const auto again = RescueMap::parse(map.toText("rescue\nwith a newline"), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(shape(*again), shape(map));
    EXPECT_EQ(again->currentPos, 0x1234u);
    EXPECT_EQ(again->currentStatus, '-');
    EXPECT_EQ(again->currentPass, 3);
}

// Shared by the tests of accepted and of refused text. `text` is a std::string and not a char
// pointer because one refused case holds a zero byte.
struct ParseCase {
    const char* name;
    std::string text;
    const char* expected;  // shape(), or the start of the error text
};

TEST(RescueMapParse, ReadsWhatDdrescueWrites) {
    // Numbers follow C's prefixes: in the third case "010" is octal 8, so "+8" ends where the
    // block at 8 begins. Gaps, including one before the first block, are filled with "?", and the
    // result must be as well formed as a map built by set().
    const ParseCase cases[] = {
        {"a ddrescue map",
         "# Mapfile. Created by ddrescue\n# current_pos  current_status  current_pass\n0x00120000     ?     1\n"
         "#      pos        size  status\n0x00000000  0x00117000  +\n0x00117000  0x00000200  -\n"
         "0x00117200  0x00001000  /\n0x00118200  0x00007E00  *\n0x00120000  0x00048000  ?\n",
         "+1142784 -512 /4096 *32256 ?294912"},
        {"an old status line without pass", "0 +\n0 512 +\n", "+512"},
        {"decimal, octal and upper-case hex", "0 ? 1\n0 010 +\n8 0X8 -\n16 16 ?\n", "+8 -8 ?16"},
        {"not starting at 0", "0 ? 1\n512 512 +\n", "?512 +512"},
        {"a gap counts as not tried", "0 ? 1\n0 512 +\n1024 512 -\n", "+512 ?512 -512"},
        {"equal neighbours merge", "0 ? 1\n0 512 +\n512 512 +\n", "+1024"},
        {"empty blocks are dropped", "0 ? 1\n0 0 -\n0 512 +\n512 0 -\n", "+512"},
        {"CRLF, tabs and trailing comments", "0\t?\t1 # status\r\n0\t512\t+ # done\r\n", "+512"},
        {"a status line and no blocks", "0x10 F 2\n", ""},
    };
    for (const ParseCase& c : cases) {
        std::string error;
        const auto map = RescueMap::parse(c.text, &error);
        ASSERT_TRUE(map) << c.name << ": " << error;
        EXPECT_EQ(shape(*map), c.expected) << c.name;
        expectWellFormed(*map);
    }
    // parse() must accept a null error pointer. The position 0x10 is read as 16, and a status line
    // without a pass counts as pass 1.
    const auto status = RescueMap::parse("0x10 F 2\n", nullptr);
    EXPECT_EQ(status->currentPos, 16u);
    EXPECT_EQ(status->currentStatus, 'F');
    EXPECT_EQ(status->currentPass, 2);
    EXPECT_EQ(RescueMap::parse("0 -\n", nullptr)->currentPass, 1);
}

TEST(RescueMapParse, RefusesCorruptTextWithTheLine) {
    using namespace std::string_literals;
    // Positions and ends must stay below 2^63: 0x8000000000000000 is refused as a number, while
    // 0x7FFFFFFFFFFFFFFF is a valid number whose block of size 1 ends too far. The "s" suffix on
    // the last text keeps the bytes after its zero byte, where a plain literal would be cut off.
    const ParseCase cases[] = {
        {"nothing", "", "no status line"},
        {"only comments", "# a\n   # b\n", "no status line"},
        {"unknown phase", "0 x 1\n", "line 1: not a status line"},
        {"pass 0", "0 ? 0\n", "line 1: the pass"},
        {"pass in hex", "0 ? 0x1\n", "line 1: the pass"},
        {"status line with extra words", "0 ? 1 2\n", "line 1: not a status line"},
        {"unknown block status", "0 ? 1\n0 512 x\n", "line 2: unknown block status \"x\""},
        {"phase letter as block status", "0 ? 1\n0 512 F\n", "line 2: unknown block status"},
        {"two status characters", "0 ? 1\n0 512 ++\n", "line 2: unknown block status"},
        {"overlap", "0 ? 1\n0 1024 +\n512 512 -\n", "line 3: the block overlaps"},
        {"out of order", "0 ? 1\n1024 512 +\n0 512 -\n", "line 3: the block overlaps"},
        {"missing size", "0 ? 1\n0 +\n", "line 2: not a block line"},
        {"extra word", "0 ? 1\n0 512 + more\n", "line 2: not a block line"},
        {"letters in a number", "0 ? 1\n12ab 512 +\n", "line 2: not a block line"},
        {"bare 0x", "0 ? 1\n0x 512 +\n", "line 2: not a block line"},
        {"8 in an octal number", "0 ? 1\n0 089 +\n", "line 2: not a block line"},
        {"negative", "0 ? 1\n-5 512 +\n", "line 2: not a block line"},
        {"'#' glued to a number", "0 ? 1\n0 0x200#x +\n", "line 2: not a block line"},
        {"number past 2^63", "0 ? 1\n0 0x8000000000000000 +\n", "line 2: not a block line"},
        {"end past 2^63", "0 ? 1\n0x7FFFFFFFFFFFFFFF 1 +\n", "line 2: the block ends past"},
        {"binary junk", "0 ? 1\n\x01\xff\0 2 +\n"s, "line 2:"},
    };
    for (const ParseCase& c : cases) {
        std::string error;
        EXPECT_FALSE(RescueMap::parse(c.text, &error)) << c.name;
        // rfind() with position 0 can match only at the start, so this is a prefix test; the rest
        // of the message is left free.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.name << ": " << error;
    }
}

// The imaging's identity of a map rides in a comment of its heading.
TEST(RescueMapParse, KeepsTheIdentityLineOfTheHeading) {
    // The identity is the text after the label with the trailing blank and CR removed. Only lines
    // before the status line count, and the first one wins.
    const struct {
        const char* name;
        std::string text;
        const char* identity;
    } cases[] = {
        {"in the heading, CRLF", "# Command line: x\r\n# Image identity: a=1 b=2 \r\n0 ? 1\r\n0 512 +\r\n", "a=1 b=2"},
        {"none", "# Command line: x\n0 ? 1\n0 512 +\n", ""},
        {"after the status line, a plain comment", "0 ? 1\n# Image identity: a=1\n0 512 +\n", ""},
        {"the first of two", "# Image identity: a=1\n# Image identity: b=2\n0 ? 1\n", "a=1"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto map = RescueMap::parse(c.text, &error);
        ASSERT_TRUE(map) << c.name << ": " << error;
        EXPECT_EQ(map->identity, c.identity) << c.name;
    }
}

TEST(RescueMapParse, RefusesMoreBlocksThanTheLimit) {
    std::string text = "0 ? 1\n";
    // Each line "0 0 +" takes 6 bytes with its newline; reserving them at once avoids repeated
    // reallocation of a large text.
    text.reserve(text.size() + (RescueMap::kMaxBlocks + 1) * 6);
    // The loop's "<=" writes one line more than the limit. The blocks have size 0 and would be
    // dropped from the map, so the refusal shows that the limit counts lines read, not blocks
    // kept.
    for (std::size_t i = 0; i <= RescueMap::kMaxBlocks; ++i) text += "0 0 +\n";
    std::string error;
    EXPECT_FALSE(RescueMap::parse(text, &error));
    EXPECT_NE(error.find("more than"), std::string::npos) << error;
}

class RescueMapFile : public ::testing::Test {
protected:
    // Each test gets a directory of its own, removed with its contents afterwards, so the tests
    // can use the same file names.
    void SetUp() override { dir = testsupport::makeTempDir().toStdString(); }
    void TearDown() override { QDir(QString::fromStdString(dir)).removeRecursively(); }

    // A small map with every block status.
    static RescueMap sample() {
        // Sixteen sectors of 512 bytes: 0, 1 and 3 to 7 finished, 2, 8 and 9 bad, 10 not trimmed,
        // 11 not scraped. Sectors 12 to 15 are not set and stay not tried. The ddrescuelog test
        // expects these numbers, so change both together.
        RescueMap map(16 * 512);
        map.set(0, 2 * 512, Status::Finished);
        map.set(2 * 512, 512, Status::BadSector);
        map.set(3 * 512, 5 * 512, Status::Finished);
        map.set(8 * 512, 2 * 512, Status::BadSector);
        map.set(10 * 512, 512, Status::NonTrimmed);
        map.set(11 * 512, 512, Status::NonScraped);
        map.currentPos = 11 * 512;
        map.currentStatus = '/';
        map.identity = "drive=0x2000 offset=0x0";
        return map;
    }

    std::string dir;
};

TEST_F(RescueMapFile, SaveReplacesTheFileWholeAndLoadReadsItBack) {
    const std::string path = dir + "/disk.map";
    std::string error;
    // A different, smaller map goes to the path first, so the second save has to replace an
    // existing file.
    ASSERT_TRUE(RescueMap(512).save(path, "first", &error)) << error;
    ASSERT_TRUE(sample().save(path, "second", &error)) << error;
    const auto map = RescueMap::load(path, &error);
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(shape(*map), shape(sample()));
    EXPECT_EQ(map->currentStatus, '/');
    EXPECT_EQ(map->identity, sample().identity);
    // Nothing of the temporary file is left beside it.
    EXPECT_EQ(QDir(QString::fromStdString(dir)).entryList(QDir::Files), QStringList{"disk.map"});

    // The folder does not exist, so save() must return false and name the path in its error.
    EXPECT_FALSE(sample().save(dir + "/missing/disk.map", "", &error));
    EXPECT_NE(error.find("missing/disk.map"), std::string::npos) << error;
}

TEST_F(RescueMapFile, LoadRefusesWhatIsNoMapFile) {
    // Larger than any map: refused by its size, without reading it.
    const std::string huge = dir + "/huge.map";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate() extends the file to one byte over the limit without writing data, so the test
    // needs no large write.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(RescueMap::kMaxFileBytes + 1)), 0);
    ::close(fd);
    const std::string broken = dir + "/broken.map";
    ASSERT_TRUE(sample().save(broken, "", nullptr));
    // Cut to 0 bytes, the file still opens and passes the size check, and is refused only when its
    // text is parsed.
    ASSERT_EQ(::truncate(broken.c_str(), 0), 0);

    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir + "/absent.map", "cannot open"},
        {dir, "not a regular file"},
        {huge, "too large"},
        {broken, "no status line"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(RescueMap::load(c.path, &error)) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    }
}

// ddrescuelog, the format's own tool, reads the files and finds the bad
// sectors where the map has them.
TEST_F(RescueMapFile, DdrescuelogReadsTheSavedMap) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ddrescuelog"));
    // The skip also returns from the test, so nothing below runs without the tool.
    if (tool.isEmpty()) GTEST_SKIP() << "ddrescuelog is not installed (package gddrescue)";
    const std::string path = dir + "/disk.map";
    ASSERT_TRUE(sample().save(path, "a test", nullptr));
    // Runs the tool with the map's path as last argument and returns its exit code, or -1 after a
    // crash, which cannot be mistaken for success.
    auto run = [&](const QStringList& arguments, QByteArray* out) {
        QProcess p;
        p.start(tool, arguments + QStringList{QString::fromStdString(path)});
        p.waitForFinished(60000);
        *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QByteArray out;
    EXPECT_EQ(run({"-t"}, &out), 0) << out.constData();
    EXPECT_TRUE(out.contains("bad-sector")) << out.constData();
    // With -b512 the tool lists block numbers in units of 512 bytes, so the output can be compared
    // with the sectors set in sample().
    EXPECT_EQ(run({"-l-", "-b512"}, &out), 0);
    EXPECT_EQ(out, QByteArray("2\n8\n9\n"));
    EXPECT_EQ(run({"-l+", "-b512"}, &out), 0);
    EXPECT_EQ(out, QByteArray("0\n1\n3\n4\n5\n6\n7\n"));
    // These sectors were not set in sample(); they show that the untouched rest of the domain is
    // written to the file too. Sectors 10 and 11 appear in none of the three lists, as their
    // statuses differ.
    EXPECT_EQ(run({"-l?", "-b512"}, &out), 0);
    EXPECT_EQ(out, QByteArray("12\n13\n14\n15\n"));
}

}  // namespace
