// What Windows writes and ntfs-3g rarely does, on a volume the fixture tool
// writes with it (scenario windows-features): named streams (resident,
// non-resident, sparse, compressed, of a deleted file), hard links in two
// folders, symbolic links and a junction, cloud placeholders and
// deduplicated files, system-compressed files in every algorithm (one with
// a damaged chunk table) and an EFS file. Each is listed as it is and
// copied byte for byte, or told and not copied; the parsers of reparse
// points and chunk tables are checked on crafted bytes too.

#include "ntfs/reparse_point.h"
#include "ntfs/wof_chunk_table.h"
#include "support/test_support.h"

#include <QFile>
#include <QTextStream>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the command line on one fixture image, first to scan and then to copy, and holds the
// results against the rows of expect.tsv. `expectations` reads those rows; `deletedKind` picks the
// top folder an item is looked for under, and `written` decides whether its copy must exist or
// must be absent. The meaning of `extra` depends on the kind: the MD5 of the content for what a
// copy writes, the target for a symbolic link or junction. The parser tests need no image: small
// helpers build the bytes and the results are compared field by field.
struct Expected {
    QString path, kind, extra;
    std::uint64_t size = 0;
};

QVector<Expected> expectations(const QString& image) {
    QVector<Expected> all;
    for (const QStringList& f : testsupport::tsvRowsBeside(image, QStringLiteral("expect.tsv")))
        if (f.size() >= 4) all.append({f[0], f[1], f[3], f[2].toULongLong()});
    return all;
}

bool deletedKind(const QString& kind) { return kind.startsWith(QLatin1String("deleted-")); }
// Kinds with content a copy writes.
bool written(const QString& kind) {
    // A kind not named here must leave no file behind: the copy test then demands that the report
    // names it. A new kind with readable content has to be added here.
    return kind == QLatin1String("file") || kind == QLatin1String("stream") || kind == QLatin1String("link") ||
           kind == QLatin1String("wof") || deletedKind(kind);
}

TEST(WindowsFeatures, EveryItemIsListedWithItsSizeOrWhatItIs) {
    const QString image = testsupport::fixtureImage(QStringLiteral("windows-features"));
    ASSERT_FALSE(image.isEmpty());
    int status = -1;
    const QByteArray out = testsupport::runCli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")},
                                               {QStringLiteral("QUORVANE_DISKS=") + image}, &status);
    EXPECT_EQ(status, 0);
    // Keyed by the first column, the path. Only empty lines are dropped, not empty columns, so a
    // row whose last column is blank still splits into seven.
    QMap<QString, QStringList> rows;
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows.insert(line.section(QLatin1Char('\t'), 0, 0), line.split(QLatin1Char('\t')));
    for (const Expected& e : expectations(image)) {
        SCOPED_TRACE(e.path.toStdString() + " " + e.kind.toStdString());
        // Deleted items hang under a folder of their own, beside the volume's `Features` row and
        // not inside it.
        const QString path = (deletedKind(e.kind) ? QStringLiteral("删除过的文件/") : QStringLiteral("Features/")) + e.path;
        // Must stop the test here: `rows[path]` on a missing key would insert an empty row. The
        // size check below likewise guards `row[6]`.
        ASSERT_TRUE(rows.contains(path));
        const QStringList& row = rows[path];
        ASSERT_EQ(row.size(), 7);
        // The last column is the remark. Plain files, streams, hard links and system-compressed
        // files reach the final branch, where it must be empty.
        if (e.kind == QLatin1String("symlink") || e.kind == QLatin1String("junction"))
            EXPECT_EQ(row[6], QStringLiteral("链接：") + e.extra);
        else if (e.kind == QLatin1String("cloud") || e.kind == QLatin1String("dedup"))
            EXPECT_TRUE(row[6].startsWith(QStringLiteral("内容不在本卷："))) << row[6].toStdString();
        else if (e.kind == QLatin1String("efs"))
            EXPECT_EQ(row[6], QStringLiteral("已加密"));
        else if (deletedKind(e.kind))
            EXPECT_EQ(row[6], QStringLiteral("完好"));
        else
            EXPECT_EQ(row[6], QString());
    }
    // A junction is a row of its own, never walked into.
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        EXPECT_FALSE(it.key().startsWith(QStringLiteral("Features/Reparse/Docs-junction/"))) << it.key().toStdString();
}

TEST(WindowsFeatures, ACopyWritesStreamsBesideTheirFilesAndTellsWhatItCannotWrite) {
    const QString image = testsupport::fixtureImage(QStringLiteral("windows-features"));
    ASSERT_FALSE(image.isEmpty());
    const QString dest = testsupport::makeTempDir();
    int status = -1;
    QByteArray errors;
    testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), dest},
                        {QStringLiteral("QUORVANE_DISKS=") + image}, &status, &errors);
    // Cloud placeholders, deduplicated and encrypted files have no content
    // here, and one chunk table is damaged: not whole.
    EXPECT_EQ(status, 2);
    QFile reportFile(dest + QStringLiteral("/恢复报告.txt"));
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(reportFile.readAll());
    for (const Expected& e : expectations(image)) {
        SCOPED_TRACE(e.path.toStdString() + " " + e.kind.toStdString());
        const QString copied =
            dest + (deletedKind(e.kind) ? QStringLiteral("/删除过的文件/") : QStringLiteral("/Features/")) + e.path;
        if (written(e.kind)) {
            // For a stream the path has the form file:stream, so its content is looked up and
            // hashed under that name, apart from the file's own.
            EXPECT_EQ(testsupport::fileMd5(copied), e.extra);
            continue;
        }
        EXPECT_FALSE(QFile::exists(copied));
        // The fixed prefix is enough: deleted kinds all count as written and never get this far.
        EXPECT_TRUE(report.contains(QStringLiteral("Features/") + e.path));
        // A link is told in the report with its target; the other kinds left out must also be
        // named in the error output.
        if (e.kind == QLatin1String("symlink") || e.kind == QLatin1String("junction"))
            EXPECT_TRUE(report.contains(QStringLiteral("指向 ") + e.extra));
        else
            EXPECT_TRUE(QString::fromUtf8(errors).contains(e.path)) << errors.toStdString();
    }
    // A file row ticked alone writes the file, its stream row the stream.
    const QString one = testsupport::makeTempDir();
    testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), one, QStringLiteral("Features/Streams/photo.jpg"),
                         QStringLiteral("Features/Streams/report.txt:Zone.Identifier")},
                        {QStringLiteral("QUORVANE_DISKS=") + image}, &status);
    // Both items chosen are sound, so the status is 0, where the copy of the whole volume gave 2.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(QFile::exists(one + QStringLiteral("/Features/Streams/photo.jpg")));
    EXPECT_FALSE(QFile::exists(one + QStringLiteral("/Features/Streams/photo.jpg:thumb")));
    EXPECT_TRUE(QFile::exists(one + QStringLiteral("/Features/Streams/report.txt:Zone.Identifier")));
    EXPECT_FALSE(QFile::exists(one + QStringLiteral("/Features/Streams/report.txt")));
}

// ---- Parsers on crafted bytes ------------------------------------------------

std::vector<std::uint8_t> reparseBuffer(std::uint32_t tag, const std::vector<std::uint8_t>& data) {
    // Header of eight bytes, low byte first: four of tag, two of data length, two zero. Tag
    // 0xA000000C starts the buffer as 0C 00 00 A0. The length keeps 16 bits, so `data` must stay
    // under 65536 bytes.
    std::vector<std::uint8_t> b{std::uint8_t(tag), std::uint8_t(tag >> 8), std::uint8_t(tag >> 16),
                                std::uint8_t(tag >> 24), std::uint8_t(data.size()), std::uint8_t(data.size() >> 8), 0, 0};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void putU16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

std::vector<std::uint8_t> linkData(const QString& substitute, const QString& print, bool withFlags,
                                   std::uint16_t printOffsetShift = 0) {
    std::vector<std::uint8_t> d;
    putU16(d, 0);
    putU16(d, std::uint16_t(2 * substitute.size()));
    // The shift falsifies only the recorded offset; the names stay put. With 200 and the 12 bytes
    // of `C:\far`, the print name claims bytes 200 to 212 of a 12-byte name area.
    putU16(d, std::uint16_t(2 * substitute.size() + printOffsetShift));
    putU16(d, std::uint16_t(2 * print.size()));
    // Symbolic links carry four bytes of flags here and junctions none. The name offsets count
    // from behind them, so they are the same in both forms.
    if (withFlags) d.insert(d.end(), {0, 0, 0, 0});
    for (const QChar c : substitute + print) putU16(d, c.unicode());
    return d;
}

TEST(ReparsePointParser, LinksShowTheirTargetsAndDamagedNamesGiveNone) {
    // An empty target means no name could be given, and -1 no known algorithm. Damage in the name
    // or an unknown algorithm does not change the kind; only a buffer too short for its header
    // falls back to `Other`.
    const struct {
        const char* what;
        std::vector<std::uint8_t> buffer;
        ntfs::ReparseKind kind;
        QString target;
        int algorithm;
    } cases[] = {
        {"absolute symbolic link: the print name", reparseBuffer(0xA000000C, linkData("\\??\\C:\\a\\b.txt", "C:\\a\\b.txt", true)),
         ntfs::ReparseKind::SymbolicLink, "C:\\a\\b.txt", -1},
        {"a link without a print name shows the substitute without \\??\\",
         reparseBuffer(0xA000000C, linkData("\\??\\D:\\x", "", true)), ntfs::ReparseKind::SymbolicLink, "D:\\x", -1},
        {"junction", reparseBuffer(0xA0000003, linkData("\\??\\C:\\Users", "C:\\Users", false)),
         ntfs::ReparseKind::Junction, "C:\\Users", -1},
        {"a print name past the buffer", reparseBuffer(0xA0000003, linkData("", "C:\\far", false, 200)),
         ntfs::ReparseKind::Junction, "", -1},
        {"system compression, LZX", reparseBuffer(0x80000017, {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}),
         ntfs::ReparseKind::SystemCompressed, "", 1},
        {"system compression, an unknown algorithm", reparseBuffer(0x80000017, {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}),
         ntfs::ReparseKind::SystemCompressed, "", -1},
        {"cloud placeholder of another flavour", reparseBuffer(0x9000701A, {1, 2, 3}), ntfs::ReparseKind::CloudPlaceholder, "", -1},
        {"deduplicated", reparseBuffer(0x80000013, {}), ntfs::ReparseKind::Deduplicated, "", -1},
        {"a tag of its own", reparseBuffer(0x80000023, {}), ntfs::ReparseKind::Other, "", -1},
        {"shorter than its header", {0x0C, 0x00, 0x00}, ntfs::ReparseKind::Other, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ntfs::ReparsePoint p = ntfs::parseReparsePoint(ByteView(c.buffer.data(), c.buffer.size()));
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.target, c.target);
        EXPECT_EQ(p.compressionAlgorithm, c.algorithm);
    }
}

TEST(WofChunkTable, ChunksFollowTheTableAndADamagedTableGivesNone) {
    // Three chunks of 4096 for 10000 bytes: two entries of the table.
    auto table = [](std::uint32_t a, std::uint32_t b) {
        // Each entry is four bytes, of which only the low two are filled, so offsets must stay
        // below 65536. They give the starts of the second and third chunks; the first has no
        // entry, as it starts right behind the table.
        return std::vector<std::uint8_t>{std::uint8_t(a), std::uint8_t(a >> 8), 0, 0,
                                         std::uint8_t(b), std::uint8_t(b >> 8), 0, 0};
    };
    const std::vector<std::uint8_t> sound = table(1000, 5096);
    // The stream is the 8 bytes of table and 6000 of chunk data. The starts 0, 1000 and 5096 with
    // the end at 6000 give stored sizes of 1000, 4096 and 904.
    const auto chunks = ntfs::wofChunks(ByteView(sound.data(), sound.size()), 8 + 6000, 10000, 4096);
    ASSERT_TRUE(chunks.has_value());
    ASSERT_EQ(chunks->size(), 3u);
    // Offsets in the result count from the start of the stream, table included; those in the table
    // count from its end.
    EXPECT_EQ((*chunks)[0].offset, 8u);
    EXPECT_EQ((*chunks)[0].stored, 1000u);
    EXPECT_TRUE((*chunks)[1].raw());  // 4096 stored for 4096
    // The last chunk covers only the rest of the file, 1808 bytes, and not a full 4096.
    EXPECT_EQ((*chunks)[2].size, 10000u - 8192u);
    EXPECT_EQ((*chunks)[2].stored, 6000u - 5096u);

    // File and chunk size stay as in the sound case, so the table or the stream size alone causes
    // the refusal. The oversized chunk has a stream of 7000 data bytes to keep its last start,
    // 6000, inside: only the first chunk is wrong, 5000 stored for 4096.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t streamSize;
    } damaged[] = {
        {"offsets going backwards", table(3000, 2000), 8 + 6000},
        {"an offset past the stream", table(1000, 9000), 8 + 6000},
        {"a chunk stored larger than it is", table(5000, 6000), 8 + 7000},
        {"a stream shorter than its table", table(1000, 2000), 6},
        {"an empty chunk", table(0, 2000), 8 + 6000},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        EXPECT_FALSE(ntfs::wofChunks(ByteView(d.bytes.data(), d.bytes.size()), d.streamSize, 10000, 4096).has_value());
    }
    // Zero is the answer for an algorithm number without a chunk size.
    EXPECT_EQ(ntfs::wofChunkSize(4), 0u);
    // A file that fits in one chunk needs no entry, so its table takes no bytes.
    EXPECT_EQ(ntfs::wofTableBytes(1, 4096), 0u);
}

}  // namespace
