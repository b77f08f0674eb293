// The run-list decoder on hand-made lists: every header width, signs,
// sparse runs, the ends of a list, and runs that cross a sector end.
#include "ntfs/run_list.h"
#include "ntfs_crafted.h"

#include <gtest/gtest.h>

#include <vector>

using ntfs::ClusterRun;
using ntfs::RunListEnd;

namespace {

// One row of the decoder table: the raw list, the runs expected from it, and why decoding stopped.
// Runs decoded before a bad header or a cut-off field are still expected, so a failing list can
// have a non-empty `runs`.
struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<ClusterRun> runs;
    RunListEnd end;
};

ClusterRun run(std::uint64_t length, std::int64_t lcn) { return {length, lcn, false}; }
// A sparse run has no place on disk; its cluster is given as 0 and the flag tells it from a run
// that really starts at cluster 0.
ClusterRun hole(std::uint64_t length) { return {length, 0, true}; }

class RunListTable : public ::testing::TestWithParam<Case> {};

TEST_P(RunListTable, DecodesRunsAndEndsWhereTheBytesSay) {
    const Case& c = GetParam();
    // These buffers are far shorter than a sector, so no trailer bytes come into play and the
    // decoder sees the list as written.
    const FixedUpView view(ByteView(c.bytes.data(), c.bytes.size()), FixedUpView::kRecordArrayOffset);
    const ntfs::RunListDecode d = ntfs::decodeRunList(view, 0);
    EXPECT_EQ(d.runs, c.runs) << c.what;
    EXPECT_EQ(d.end, c.end) << c.what;
}

// The low half of a header byte is the size of the length field, the high half that of the offset
// field. Offsets are signed, low byte first, and relative to the previous run: 0x11 0x08 0xF0 is 8
// clusters at 256 - 16 = 240. A sparse run leaves that base alone, so the run after the hole is at
// 0x10 + 4 = 0x14. Fields of nine bytes are refused, a header with no length field ends the list
// like a terminator, and 4 - 16 would be a cluster below zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunListTable,
    ::testing::Values(
        Case{"16 clusters at 256", {0x31, 0x10, 0x00, 0x01, 0x00, 0x00}, {run(16, 256)}, RunListEnd::Terminator},
        Case{"second run 16 clusters back",
             {0x21, 0x10, 0x00, 0x01, 0x11, 0x08, 0xF0, 0x00},
             {run(16, 256), run(8, 240)},
             RunListEnd::Terminator},
        Case{"offset -1 in two bytes",
             {0x11, 0x01, 0x40, 0x21, 0x02, 0xFF, 0xFF, 0x00},
             {run(1, 0x40), run(2, 0x3F)},
             RunListEnd::Terminator},
        Case{"positive offset with the top bit of its last byte clear",
             {0x21, 0x01, 0x80, 0x00, 0x00},
             {run(1, 0x80)},
             RunListEnd::Terminator},
        Case{"four-byte length of 2^24 clusters (64 GiB of 4 KiB)",
             {0x24, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00},
             {{0x01000000ull, 0x1000, false}},
             RunListEnd::Terminator},
        Case{"four-byte length, one-byte offset", {0x14, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00}, {run(0x04030201, 5)}, RunListEnd::Terminator},
        Case{"five-byte length",
             {0x15, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x00},
             {run(0x0100000001ull, 7)},
             RunListEnd::Terminator},
        Case{"six-byte length",
             {0x16, 0, 0, 0, 0, 0, 0x02, 0x07, 0x00},
             {run(0x020000000000ull, 7)},
             RunListEnd::Terminator},
        Case{"seven-byte length",
             {0x17, 1, 0, 0, 0, 0, 0, 0x01, 0x07, 0x00},
             {run(0x01000000000001ull, 7)},
             RunListEnd::Terminator},
        Case{"eight-byte length",
             {0x18, 1, 0, 0, 0, 0, 0, 0, 0x01, 0x07, 0x00},
             {run(0x0100000000000001ull, 7)},
             RunListEnd::Terminator},
        Case{"five-byte offset past 2^31 clusters",
             {0x51, 0x08, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00},
             {run(8, 0x80000000ll)},
             RunListEnd::Terminator},
        Case{"eight-byte offset",
             {0x81, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
             {run(8, 0x0000010000000000ll)},
             RunListEnd::Terminator},
        Case{"sparse run between two runs",
             {0x11, 0x04, 0x10, 0x01, 0x08, 0x11, 0x04, 0x04, 0x00},
             {run(4, 0x10), hole(8), run(4, 0x14)},
             RunListEnd::Terminator},
        Case{"header 0x05: sparse run with a five-byte length",
             {0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
             {hole(0x0100000000ull)},
             RunListEnd::Terminator},
        Case{"length field of nine bytes", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1}, {}, RunListEnd::BadHeader},
        Case{"offset field of nine bytes", {0x11, 0x01, 0x01, 0x91, 0x01}, {run(1, 1)}, RunListEnd::BadHeader},
        Case{"header without a length field", {0x11, 0x01, 0x01, 0x40, 0x01, 0x02}, {run(1, 1)}, RunListEnd::Terminator},
        Case{"cluster number below zero", {0x11, 0x01, 0x04, 0x11, 0x01, 0xF0}, {run(1, 4)}, RunListEnd::BadCluster},
        Case{"fields past the end of the buffer", {0x11, 0x01, 0x04, 0x44, 0x01, 0x02}, {run(1, 4)}, RunListEnd::PastView},
        Case{"no terminator before the end of the buffer", {0x11, 0x01, 0x04}, {run(1, 4)}, RunListEnd::PastView}));

// A record whose run list crosses offsets 510-511: the decoder reads the true
// bytes that the update sequence array keeps, wherever in a run they fall.
TEST(RunListAcrossSectorEnd, ReadsTheTrueBytesFromTheUpdateSequenceArray) {
    const std::vector<std::uint8_t> list = {0x31, 0x10, 0x00, 0x01, 0x00, 0x21, 0x20, 0x34, 0x12, 0x00};
    // The list is ten bytes long. From 500 it ends at 509, just before the trailer; from 501 its
    // terminator lies on 510; from 510 the header and the length byte are on the trailer; from 511
    // just the header is. Between them the starts put every byte of the list on a trailer
    // position.
    for (int start = 500; start <= 511; ++start) {
        crafted::Record r(0);
        r.putBytes(start, list);
        // The sequence number 0x5A5A makes a missed restore visible: a header read as 0x5A would
        // ask for a ten-byte length field, which the decoder refuses.
        const MftRecord rec = r.finish(0x5A5A);
        const ntfs::RunListDecode d = ntfs::decodeRunList(FixedUpView::record(rec.view()), start);
        const std::vector<ClusterRun> want = {run(16, 256), run(32, 256 + 0x1234)};
        EXPECT_EQ(d.runs, want) << "list starting at " << start;
        EXPECT_EQ(d.end, RunListEnd::Terminator) << "list starting at " << start;
    }
}

TEST(RunListAcrossSectorEnd, SecondSectorEndIsRestoredToo) {
    // Offset and terminator in bytes 1022-1023.
    const std::vector<std::uint8_t> list = {0x21, 0x10, 0x00, 0x01, 0x00};
    crafted::Record r(0);
    // Five bytes from 1019 end exactly at the record's last byte. Without the restored zero at
    // 1023 there would be no terminator, and the offset byte at 1022 would give a wrong cluster.
    r.putBytes(1019, list);
    const MftRecord rec = r.finish(0x5A5A);
    const ntfs::RunListDecode d = ntfs::decodeRunList(FixedUpView::record(rec.view()), 1019);
    EXPECT_EQ(d.runs, std::vector<ClusterRun>{run(16, 256)});
    EXPECT_EQ(d.end, RunListEnd::Terminator);
}

TEST(FirstRunLcn, TakesTheFirstOffsetAndRefusesSparseOrUnreadableHeaders) {
    // Header 0x32 means two length bytes and three offset bytes: 0x0040 is 64 clusters, and 00 00
    // 0C is cluster 0x0C0000.
    const std::vector<std::uint8_t> bytes = {0x32, 0x40, 0x00, 0x00, 0x00, 0x0C, 0x00};
    const FixedUpView view(ByteView(bytes.data(), bytes.size()), FixedUpView::kRecordArrayOffset);
    std::int64_t lcn = 0;
    ASSERT_TRUE(ntfs::firstRunLcn(view, 0, lcn));
    EXPECT_EQ(lcn, 0x0C0000);
    // Header 0x01 has a length but no offset field, so there is no first cluster to report.
    const std::vector<std::uint8_t> sparse = {0x01, 0x40, 0x00};
    EXPECT_FALSE(ntfs::firstRunLcn(FixedUpView(ByteView(sparse.data(), sparse.size()), 0x30), 0, lcn));
    // The same list cut to three bytes: the header announces five bytes of fields, and two are
    // there.
    EXPECT_FALSE(ntfs::firstRunLcn(FixedUpView(ByteView(bytes.data(), 3), 0x30), 0, lcn));
}

}  // namespace
