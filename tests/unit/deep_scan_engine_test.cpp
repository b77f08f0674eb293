// The deep scan's sweep and fragment search, on drives in memory holding
// files of a format of the test's own ("tally": a header, then numbered
// records, so its check says exactly where a piece of the wrong bytes
// begins). The real formats' checks are tested on real files elsewhere;
// here the question is where the sweep looks and what it puts together.

#include "core/headless_seam.h"
#include "carve/deep_scan_engine.h"
#include "support/failing_source.h"

#include <gtest/gtest.h>

#include <QSet>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr std::uint64_t kCluster = 4096;
constexpr std::uint64_t kHeader = 16;
constexpr std::uint64_t kRecord = 100;

// The fragment search runs checks on several threads.
std::atomic<int> checksRun{0};
std::atomic<int> checkDelayMs{0};

std::uint8_t recordByte(std::uint32_t id, std::uint32_t index, std::uint64_t k) {
    return static_cast<std::uint8_t>(id * 31 + index * 7 + k);
}

// A tally file: "TLY1", its id, its record count, then the records.
std::string tallyFile(std::uint32_t id, std::uint32_t records) {
    std::string f(kHeader + kRecord * records, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
    };
    std::memcpy(&f[0], "TLY1", 4);
    put32(4, id);
    put32(8, records);
    for (std::uint32_t r = 0; r < records; ++r) {
        const std::size_t at = kHeader + kRecord * r;
        put32(at, id);
        put32(at + 4, r);
        for (std::uint64_t k = 8; k < kRecord; ++k) f[at + k] = static_cast<char>(recordByte(id, r, k));
    }
    return f;
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

bool tallyStarts(const std::uint8_t* head, std::size_t size) { return size >= 4 && std::memcmp(head, "TLY1", 4) == 0; }

formats::CheckResult tallyCheck(formats::CandidateBytes& bytes) {
    ++checksRun;
    if (checkDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(checkDelayMs));
    formats::CheckResult r;
    std::uint8_t h[kHeader];
    if (bytes.read(0, h, kHeader) < kHeader || std::memcmp(h, "TLY1", 4) != 0) return r;
    const std::uint32_t id = le32(h + 4), count = le32(h + 8);
    if (kHeader + std::uint64_t(count) * kRecord > bytes.limit()) return r;
    r.extension = "tly";
    r.checkedBy = "records";
    std::uint8_t rec[kRecord];
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = kHeader + std::uint64_t(i) * kRecord;
        bool good = bytes.read(at, rec, kRecord) == kRecord && le32(rec) == id && le32(rec + 4) == i;
        for (std::uint64_t k = 8; good && k < kRecord; ++k) good = rec[k] == recordByte(id, i, k);
        if (!good) {
            r.verdict = formats::Verdict::Broken;
            r.length = at;
            r.brokenEnd = at + kRecord;
            return r;
        }
    }
    r.verdict = formats::Verdict::Whole;
    r.length = kHeader + std::uint64_t(count) * kRecord;
    return r;
}

const std::vector<formats::Format>& tallyFormats() {
    static const std::vector<formats::Format> all = {formats::Format{"TALLY", 4, tallyStarts, tallyCheck}};
    return all;
}

// Where a file's bytes go on the drive: pieces of `clusters` clusters at
// cluster `at`, in file order; the last takes what is left.
struct Placement {
    std::uint64_t cluster;
    std::uint64_t clusters;
};

struct Drive {
    explicit Drive(std::uint64_t clusters, std::vector<SectorRange> bad = {})
        : source(std::make_shared<testsupport::FailingSource>(clusters * kCluster / 512, std::move(bad))), task(seam) {
        SectorReader::setRetries(0);
        reader.setDriveHandle(source);
        area.firstSector = 0;
        area.endSector = static_cast<std::int64_t>(clusters * kCluster / 512);
        area.stepSectors = kCluster / 512;
    }
    // Writes `file` over the placements and returns the pieces it lies in.
    QVector<CarvedPiece> place(const std::string& file, const std::vector<Placement>& where) {
        QVector<CarvedPiece> pieces;
        std::uint64_t done = 0;
        for (std::size_t i = 0; i < where.size() && done < file.size(); ++i) {
            const std::uint64_t room = i + 1 == where.size() ? file.size() - done : where[i].clusters * kCluster;
            const std::uint64_t n = std::min<std::uint64_t>(room, file.size() - done);
            std::memcpy(&source->bytes[where[i].cluster * kCluster], file.data() + done, n);
            pieces.append({where[i].cluster * kCluster, n});
            done += n;
        }
        return pieces;
    }
    DeepScanOutcome scan(const DeepScanOptions& options = DeepScanOptions()) {
        checksRun = 0;
        return deepscan::deepScanWith(reader, task, area, options, tallyFormats(), found);
    }

    std::shared_ptr<testsupport::FailingSource> source;
    SectorReader reader;
    HeadlessSeam seam;
    TaskContext task;
    DeepScanArea area;
    QVector<CarvedFile> found;
};

bool samePieces(const QVector<CarvedPiece>& a, const QVector<CarvedPiece>& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].offset != b[i].offset || a[i].bytes != b[i].bytes) return false;
    return true;
}

std::string piecesText(const QVector<CarvedPiece>& pieces) {
    std::string s;
    for (const CarvedPiece& p : pieces) s += std::to_string(p.offset / kCluster) + "+" + std::to_string(p.bytes) + " ";
    return s;
}

TEST(DeepScanEngine, PutsFilesTogetherFromThePiecesTheyLieIn) {
    struct Case {
        const char* what;
        std::uint32_t records;
        std::vector<Placement> where;
    };
    const Case cases[] = {
        {"one piece", 300, {{3, 0}}},
        {"one piece ending on a cluster boundary", 40, {{5, 0}}},  // 16 + 4000 bytes: inside one cluster
        {"two pieces, gap of five clusters", 200, {{2, 3}, {10, 0}}},
        {"two pieces, gap of one cluster", 200, {{2, 2}, {5, 0}}},
        {"break inside a record at the boundary", 90, {{1, 1}, {7, 0}}},
        {"three pieces", 400, {{1, 2}, {6, 3}, {20, 0}}},
        {"five pieces", 500, {{1, 1}, {4, 2}, {9, 1}, {14, 3}, {30, 0}}},
        {"gap of 3 MiB", 200, {{2, 2}, {2 + 2 + 768, 0}}},
    };
    for (const Case& c : cases) {
        Drive d(1200);
        const QVector<CarvedPiece> pieces = d.place(tallyFile(7, c.records), c.where);
        const DeepScanOutcome outcome = d.scan();
        ASSERT_EQ(d.found.size(), 1) << c.what;
        const CarvedFile& f = d.found.first();
        EXPECT_TRUE(samePieces(f.pieces, pieces))
            << c.what << ": " << piecesText(f.pieces) << " wanted " << piecesText(pieces);
        EXPECT_EQ(f.size, kHeader + kRecord * c.records) << c.what;
        EXPECT_FALSE(f.partial) << c.what;
        EXPECT_EQ(f.type, QStringLiteral("TALLY"));
        EXPECT_EQ(f.extension, QStringLiteral("tly"));
        EXPECT_EQ(outcome.found, 1);
        EXPECT_EQ(outcome.fragmented, pieces.size() > 1 ? 1 : 0) << c.what;
        EXPECT_FALSE(outcome.stopped);
    }
}

// "SIZE": a header giving the file's length and nothing else to check it
// by, as plain pixels or PCM samples are.
bool sizedStarts(const std::uint8_t* head, std::size_t size) { return size >= 8 && std::memcmp(head, "SIZE", 4) == 0; }
formats::CheckResult sizedCheck(formats::CandidateBytes& bytes) {
    formats::CheckResult r;
    std::uint8_t h[8];
    if (bytes.read(0, h, 8) < 8 || std::memcmp(h, "SIZE", 4) != 0 || le32(h + 4) > bytes.limit()) return r;
    r.verdict = formats::Verdict::Whole;
    r.length = le32(h + 4);
    r.sizesOnly = true;
    r.extension = "siz";
    return r;
}
std::string sizedFile(std::uint32_t length) {
    std::string f(length, 'p');
    std::memcpy(&f[0], "SIZE", 4);
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<char>(length >> (8 * i));
    return f;
}

// A file judged by its sizes alone cannot tell a stranger's bytes amid its
// own: it is taken, marked unverified, while nothing found lies in its span;
// a file found inside it says it was in pieces, and it is dropped (or kept
// as partial when partial files are asked for). The file inside is found.
TEST(DeepScanEngine, AFileCheckedBySizesAloneGivesWayToAFileFoundInsideIt) {
    static const std::vector<formats::Format> both = {formats::Format{"TALLY", 4, tallyStarts, tallyCheck},
                                                      formats::Format{"SIZED", 8, sizedStarts, sizedCheck}};
    for (const bool keepPartial : {false, true}) {
        Drive d(200);
        d.place(sizedFile(10 * kCluster), {{4, 0}});              // alone: kept
        d.place(sizedFile(10 * kCluster), {{30, 0}});             // a tally file lies at 33
        const QVector<CarvedPiece> inside = d.place(tallyFile(5, 30), {{33, 0}});
        DeepScanOptions options;
        options.keepPartial = keepPartial;
        deepscan::deepScanWith(d.reader, d.task, d.area, options, both, d.found);
        ASSERT_EQ(d.found.size(), keepPartial ? 3 : 2);
        EXPECT_EQ(d.found[0].offset(), 4 * kCluster);
        EXPECT_TRUE(d.found[0].unverified);
        EXPECT_FALSE(d.found[0].partial);
        if (keepPartial) {
            EXPECT_EQ(d.found[1].offset(), 30 * kCluster);
            EXPECT_TRUE(d.found[1].partial);
        }
        EXPECT_TRUE(samePieces(d.found.last().pieces, inside)) << piecesText(d.found.last().pieces);
        EXPECT_FALSE(d.found.last().unverified);
    }
}

TEST(DeepScanEngine, AFileInTheGapIsFoundOnItsOwnAndTheGapStaysOpen) {
    Drive d(200);
    // The big file's second piece lies after a small whole file; the small
    // file sits in the clusters the search steps over.
    const QVector<CarvedPiece> big = d.place(tallyFile(1, 150), {{4, 2}, {12, 0}});
    const QVector<CarvedPiece> small = d.place(tallyFile(2, 30), {{8, 0}});
    const QVector<CarvedPiece> after = d.place(tallyFile(3, 30), {{40, 0}});
    d.scan();
    ASSERT_EQ(d.found.size(), 3);
    EXPECT_TRUE(samePieces(d.found[0].pieces, big)) << piecesText(d.found[0].pieces);
    EXPECT_TRUE(samePieces(d.found[1].pieces, small)) << piecesText(d.found[1].pieces);
    EXPECT_TRUE(samePieces(d.found[2].pieces, after));
}

TEST(DeepScanEngine, ClaimedClustersAreNeitherCandidatesNorPieces) {
    Drive d(200);
    d.place(tallyFile(1, 30), {{20, 0}});  // claimed: a file the tree lists
    // The true continuation at 9 is claimed here (the rest of the file was
    // overwritten by a listed file): nothing after it fits either.
    d.place(tallyFile(2, 150), {{4, 2}, {9, 0}});
    d.area.claimed = [](std::int64_t sector) {
        const std::int64_t cluster = sector / 8;
        return cluster == 20 || (cluster >= 9 && cluster < 14);
    };
    d.scan();
    EXPECT_TRUE(d.found.isEmpty());
    // A contiguous file running through a claimed cluster is not taken whole.
    Drive e(100);
    e.place(tallyFile(3, 200), {{2, 0}});
    e.area.claimed = [](std::int64_t sector) { return sector / 8 == 4; };
    e.scan();
    EXPECT_TRUE(e.found.isEmpty());
}

TEST(DeepScanEngine, UnreadableSectorsEndACandidateAndAreCounted) {
    // Sector 41 lies in the file's second cluster.
    Drive d(100, {{41, 42}});
    d.place(tallyFile(5, 100), {{4, 0}});
    DeepScanOutcome outcome = d.scan();
    EXPECT_TRUE(d.found.isEmpty());
    EXPECT_EQ(outcome.unreadableSectors, 1u);
    DeepScanOptions keep;
    keep.keepPartial = true;
    outcome = d.scan(keep);
    ASSERT_EQ(d.found.size(), 1);
    const CarvedFile& f = d.found.first();
    EXPECT_TRUE(f.partial);
    ASSERT_EQ(f.pieces.size(), 1);
    EXPECT_EQ(f.pieces.first().offset, 4 * kCluster);
    // The records before the unreadable sector's record checked.
    EXPECT_EQ(f.size, kHeader + kRecord * ((41 * 512 - 4 * kCluster - kHeader) / kRecord));
}

TEST(DeepScanEngine, AFileThatCannotBePutTogetherCostsABoundedNumberOfChecks) {
    Drive d(8192);
    // The rest of the file is nowhere: its first piece alone is on the drive.
    std::string file = tallyFile(9, 400);
    file.resize(2 * kCluster);
    d.place(file, {{3, 0}});
    d.scan();
    EXPECT_TRUE(d.found.isEmpty());
    EXPECT_GT(checksRun, 100);
    EXPECT_LE(checksRun, deepscan::kMaxChecksPerFile + 1);
}

TEST(DeepScanEngine, TakesOnlyTheTypesAsked) {
    struct Case {
        QSet<QString> types;
        int found;
    };
    const Case cases[] = {
        {{}, 2},
        {{QStringLiteral("tally")}, 2},
        {{QStringLiteral("TLY")}, 2},
        {{QStringLiteral("PNG")}, 0},
        {{QStringLiteral("jpg"), QStringLiteral("Tally")}, 2},
    };
    for (const Case& c : cases) {
        Drive d(100);
        d.place(tallyFile(1, 50), {{3, 0}});
        d.place(tallyFile(2, 90), {{10, 1}, {14, 0}});
        DeepScanOptions options;
        options.types = c.types;
        d.scan(options);
        EXPECT_EQ(d.found.size(), c.found) << QStringList(c.types.values()).join(',').toStdString();
    }
}

TEST(DeepScanEngine, SectorStepsFindFilesAtAnySectorAndFragmentsAtClusters) {
    Drive d(300);
    d.area.stepSectors = 1;
    std::string odd = tallyFile(4, 20);
    std::memcpy(&d.source->bytes[3 * 512], odd.data(), odd.size());  // sector 3: no cluster start
    const QVector<CarvedPiece> split = d.place(tallyFile(6, 200), {{40, 2}, {47, 0}});
    d.scan();
    ASSERT_EQ(d.found.size(), 2);
    EXPECT_EQ(d.found[0].offset(), 3u * 512);
    EXPECT_EQ(d.found[0].size, odd.size());
    EXPECT_TRUE(samePieces(d.found[1].pieces, split)) << piecesText(d.found[1].pieces);
}

TEST(DeepScanEngine, AStoppedSweepKeepsWhatItFound) {
    Drive d(16384);  // 64 MiB
    d.place(tallyFile(1, 30), {{2, 0}});
    d.place(tallyFile(2, 30), {{16000, 0}});
    d.seam.shouldCancel = [&] { return !d.found.isEmpty(); };
    checkDelayMs = 20;
    const DeepScanOutcome outcome = d.scan();
    checkDelayMs = 0;
    EXPECT_TRUE(outcome.stopped);
    ASSERT_EQ(d.found.size(), 1);
    EXPECT_EQ(d.found.first().offset(), 2 * kCluster);
    EXPECT_EQ(outcome.found, 1);
}

}  // namespace
