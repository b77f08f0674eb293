#include "recovery/extraction.h"

#include "ntfs/attribute.h"
#include "ntfs/lznt1.h"
#include "ntfs/named_streams.h"
#include "ntfs/reparse_point.h"
#include "ntfs/wof_chunk_table.h"
#include "ntfs/standard_information.h"
#include "recovery/safe_name.h"
#include "recovery/system_compressed.h"
#include "scan/file_state.h"
#include "scan/session.h"
#include "scan/tree_rows.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kSector = 512;
// Reads and writes go in chunks of this size: large enough for the drive
// and the destination to run at speed, small enough to keep the window alive.
constexpr std::uint64_t kChunk = 1ULL << 20;

// The largest compression unit read: NTFS makes units of 16 clusters of at
// most 4 KiB; a damaged header must not make us allocate more than this.
constexpr std::uint64_t kMaxUnitBytes = 4ULL << 20;

std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

class Streamer {
public:
    Streamer(SectorReader& reader, const DataStreamPlan& plan, RecoveredFile& out,
             const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& stop)
        : reader_(reader), driveBytes_(reader.driveHandle() ? reader.driveHandle()->sizeBytes() : 0), plan_(plan), out_(out), progress_(progress),
          stop_(stop),
          valid_(std::min(plan.validSize, plan.realSize)),
          buffer_(static_cast<std::size_t>(std::min(kChunk, roundUp(std::min(plan.realSize, plan.limit), kBlock)))) {}

    DataStreamResult run() {
        if (plan_.compressionUnit > 0) return runCompressed();
        const std::uint64_t end = std::min(plan_.realSize, plan_.limit);
        const std::int64_t spc = plan_.sectorsPerCluster;
        // Cluster sizes NTFS can have go up to 2 MiB (4096 sectors).
        const bool clustersKnown = spc > 0 && spc <= 4096;
        const std::uint64_t clusterBytes = clustersKnown ? static_cast<std::uint64_t>(spc) * kSector : 0;
        bool haveFollowing = false;
        std::uint64_t following = 0;  // drive offset just past the last run
        for (const DataRun& run : plan_.runs) {
            if (!clustersKnown || done_ >= end || halted()) break;
            if (run.count <= 0) continue;
            const std::uint64_t remaining = end - done_;
            const std::uint64_t count = static_cast<std::uint64_t>(run.count);
            const std::uint64_t take = count > remaining / clusterBytes ? remaining : count * clusterBytes;
            if (run.sparse) {
                zeros(take);
                haveFollowing = false;
                continue;
            }
            std::uint64_t start = 0;
            const bool placed = driveOffset(run.startSector, 0, start);
            if (placed) copy(start, take);
            else unreadable(take);
            haveFollowing = placed && count <= (UINT64_MAX - start) / clusterBytes;
            if (haveFollowing) following = start + count * clusterBytes;
        }
        if (done_ < end && !halted()) {
            result_.runsEndShort = true;
            if (haveFollowing) {
                result_.completedFromFollowing = true;
                copy(following, end - done_);
            } else {
                zeros(end - done_);
            }
        }
        return result_;
    }

    // A file found by its content: its pieces read from the drive in order,
    // byte for byte; what they do not cover of its size is zeros, and told.
    DataStreamResult runPieces(const QVector<CarvedPiece>& pieces) {
        const std::uint64_t end = std::min(plan_.realSize, plan_.limit);
        for (const CarvedPiece& piece : pieces) {
            if (done_ >= end || halted()) break;
            copy(piece.offset, std::min(piece.bytes, end - done_));
        }
        if (done_ < end && !halted()) {
            result_.runsEndShort = true;
            zeros(end - done_);
        }
        return result_;
    }

private:
    // One stretch of a compression unit: `clusters` clusters at drive offset
    // `from`, or a hole.
    struct Piece {
        std::uint64_t from = 0;
        std::uint64_t clusters = 0;
        bool hole = false;
        bool placed = true;  // false: clusters that exist but cannot be read
    };

    // The compressed file, unit by unit. Every unit is mapped by the run
    // list; only how its clusters are stored decides how it is read.
    DataStreamResult runCompressed() {
        const std::uint64_t end = std::min(plan_.realSize, plan_.limit);
        const std::int64_t spc = plan_.sectorsPerCluster;
        const std::uint64_t unitClusters = plan_.compressionUnit;
        if (spc <= 0 || spc > 4096 || unitClusters > kMaxUnitBytes / (static_cast<std::uint64_t>(spc) * kSector)) {
            // No unit we could hold: nothing of the file can be trusted.
            ++result_.damagedUnits;
            zeros(end);
            return result_;
        }
        const std::uint64_t clusterBytes = static_cast<std::uint64_t>(spc) * kSector;
        const std::uint64_t unitBytes = unitClusters * clusterBytes;
        packed_.resize(static_cast<std::size_t>(unitBytes));
        unit_.resize(static_cast<std::size_t>(unitBytes));
        std::size_t runIndex = 0;
        std::uint64_t intoRun = 0;  // clusters of the current run already used
        std::vector<Piece> pieces;
        while (done_ < end && !halted()) {
            // The next unit's stretches, from the runs.
            pieces.clear();
            std::uint64_t need = unitClusters, stored = 0;
            while (need > 0 && runIndex < static_cast<std::size_t>(plan_.runs.size())) {
                const DataRun& run = plan_.runs[runIndex];
                const std::uint64_t count = run.count > 0 ? static_cast<std::uint64_t>(run.count) : 0;
                if (intoRun >= count) {
                    ++runIndex;
                    intoRun = 0;
                    continue;
                }
                Piece piece;
                piece.clusters = std::min(need, count - intoRun);
                piece.hole = run.sparse;
                if (!run.sparse) {
                    piece.placed = count <= UINT64_MAX / clusterBytes &&
                                   driveOffset(run.startSector, intoRun * clusterBytes, piece.from);
                    stored += piece.clusters;
                }
                pieces.push_back(piece);
                intoRun += piece.clusters;
                need -= piece.clusters;
            }
            const std::uint64_t take = std::min(unitBytes, end - done_);
            if (pieces.empty()) {
                // The runs end before the file does: what is missing is unknown.
                result_.runsEndShort = true;
                zeros(end - done_);
                break;
            }
            if (stored == unitClusters) {
                copyRawUnit(pieces, take, clusterBytes);
            } else if (stored == 0) {
                zeros(take);
            } else {
                decompressUnit(pieces, take, clusterBytes, unitBytes);
            }
        }
        return result_;
    }

    void copyRawUnit(const std::vector<Piece>& pieces, std::uint64_t take, std::uint64_t clusterBytes) {
        for (const Piece& piece : pieces) {
            if (take == 0) return;
            const std::uint64_t n = std::min(take, piece.clusters * clusterBytes);
            if (piece.placed) copy(piece.from, n);
            else unreadable(n);
            take -= n;
        }
    }

    // The stored clusters of the unit (those before its hole) hold its LZNT1
    // stream; what follows the stream in the last cluster is ignored.
    void decompressUnit(const std::vector<Piece>& pieces, std::uint64_t take, std::uint64_t clusterBytes,
                        std::uint64_t unitBytes) {
        std::uint64_t packed = 0;
        const std::uint64_t unitStart = done_;
        bool readable = true;
        for (const Piece& piece : pieces) {
            if (piece.hole) break;
            const std::uint64_t n = piece.clusters * clusterBytes;
            if (!piece.placed || !readPacked(piece.from, packed, n)) readable = false;
            packed += n;
        }
        const ntfs::Lznt1Result r = ntfs::decompressLznt1(ByteView(packed_.data(), static_cast<std::size_t>(packed)),
                                                           unit_.data(), static_cast<std::size_t>(unitBytes));
        if (r != ntfs::Lznt1Result::Ok || !readable) ++result_.damagedUnits;
        // A unit with unreadable clusters cannot be trusted anywhere in it.
        if (!readable) noteUnreadable(unitStart, unitStart + take);
        // Bytes past the valid data length read as zeros, as everywhere.
        const std::uint64_t valid = done_ < valid_ ? std::min(take, valid_ - done_) : 0;
        if (valid > 0) {
            if (!out_.write(reinterpret_cast<const char*>(unit_.data()), static_cast<std::size_t>(valid))) return;
            advance(valid);
        }
        zeros(take - valid);
    }

    // `count` bytes at drive offset `from` into the packed buffer at `at`;
    // sectors that cannot be read become zeros and are counted (in the file,
    // the whole unit they belong to is what cannot be trusted).
    bool readPacked(std::uint64_t from, std::uint64_t at, std::uint64_t count) {
        char* into = reinterpret_cast<char*>(packed_.data()) + at;
        if (from >= driveBytes_ || count > driveBytes_ - from) {
            std::memset(into, 0, static_cast<std::size_t>(count));
            result_.unreadableSectors += (count + kSector - 1) / kSector;
            return false;
        }
        ByteRanges lost;
        if (reader_.readUncached(from, into, static_cast<std::size_t>(count), &lost)) return true;
        for (const ByteRange& r : lost) result_.unreadableSectors += (r.to - r.from + kSector - 1) / kSector;
        return false;
    }

    static bool driveOffset(std::int64_t sector, std::uint64_t extra, std::uint64_t& offset) {
        if (sector < 0 || static_cast<std::uint64_t>(sector) > (UINT64_MAX - extra) / kSector) return false;
        offset = static_cast<std::uint64_t>(sector) * kSector + extra;
        return true;
    }

    void advance(std::uint64_t count) {
        done_ += count;
        if (progress_) progress_(done_);
        if (stop_ && done_ < std::min(plan_.realSize, plan_.limit) && stop_()) result_.stopped = true;
    }

    bool halted() const { return result_.stopped || out_.failed(); }

    void zeros(std::uint64_t count) {
        if (count == 0 || !out_.skipZeros(count)) return;
        advance(count);
    }

    void unreadable(std::uint64_t count) {
        result_.unreadableSectors += (count + kSector - 1) / kSector;
        noteUnreadable(done_, done_ + count);
        zeros(count);
    }

    // Bytes [from, to) of the file hold zeros for data that could not be read.
    void noteUnreadable(std::uint64_t from, std::uint64_t to) {
        if (from >= to) return;
        auto& ranges = result_.unreadableRanges;
        if (!ranges.empty() && ranges.back().to >= from) ranges.back().to = std::max(ranges.back().to, to);
        else ranges.push_back({from, to});
    }

    // `count` bytes of the file from drive offset `from`; those past the
    // valid data length are zeros whatever the clusters hold.
    void copy(std::uint64_t from, std::uint64_t count) {
        while (count > 0 && !halted()) {
            if (done_ >= valid_) {
                zeros(count);
                return;
            }
            if (from >= driveBytes_) {
                // Past the end of the drive nothing can be read; no need to try.
                const std::uint64_t n = std::min(count, valid_ - done_);
                unreadable(n);
                from += n;
                count -= n;
                continue;
            }
            const std::uint64_t piece = std::min({count, static_cast<std::uint64_t>(buffer_.size()), valid_ - done_});
            read(from, piece);
            if (!out_.write(buffer_.data(), static_cast<std::size_t>(piece))) return;
            from += piece;
            count -= piece;
            advance(piece);
        }
    }

    // Fills the buffer with `count` bytes from `from`, in whole sectors, under
    // the reader's policy: only what is really unreadable becomes zeros, and
    // its bytes (those of the file) are noted.
    void read(std::uint64_t from, std::uint64_t count) {
        const std::uint64_t wanted = std::min(roundUp(count, kSector), static_cast<std::uint64_t>(buffer_.size()));
        // What lies past the drive's end cannot be read at all.
        const std::uint64_t inside = from < driveBytes_ ? std::min(wanted, driveBytes_ - from) : 0;
        ByteRanges lost;
        if (inside > 0) reader_.readUncached(from, buffer_.data(), static_cast<std::size_t>(inside), &lost);
        if (inside < wanted) {
            std::memset(buffer_.data() + inside, 0, static_cast<std::size_t>(wanted - inside));
            lost.push_back({inside, wanted});
        }
        for (const ByteRange& r : lost) {
            if (r.from >= count) break;
            const std::uint64_t to = std::min(r.to, count);
            result_.unreadableSectors += (to - r.from + kSector - 1) / kSector;
            noteUnreadable(done_ + r.from, done_ + to);
        }
    }

    SectorReader& reader_;
    const std::uint64_t driveBytes_;
    const DataStreamPlan& plan_;
    RecoveredFile& out_;
    const std::function<void(std::uint64_t)>& progress_;
    const std::function<bool()>& stop_;
    const std::uint64_t valid_;
    std::vector<char> buffer_;
    std::vector<std::uint8_t> packed_;  // one compression unit as stored
    std::vector<std::uint8_t> unit_;    // ... and decompressed
    std::uint64_t done_ = 0;
    DataStreamResult result_;
};

// One file of an extraction: where it goes, what it is given and what is
// told about it afterwards, as its target says.
class Target {
public:
    Target(ExtractionTarget& to, const QString& targetPath, const QString& name)
        : to_(to), folder_(targetPath), name_(name), path_(to.pathFor(targetPath, name)) {}

    ExtractionTarget& to() { return to_; }
    bool wanted() const { return !path_.isEmpty(); }
    std::uint64_t limit(std::uint64_t size) const { return to_.limit(size); }

    bool open(RecoveredFile& out) {
        if (to_.create(out, folder_, name_, path_, notes_)) return true;
        to_.account(path_, false, 0, notes_);
        return false;
    }

    // Nothing could be written: the file is counted.
    void notWritten(const QString& reason) {
        notes_ << reason;
        to_.account(path_, false, 0, notes_);
    }

    // The work was stopped while this file was written: what is there is
    // not the file, and must not be taken for it.
    void stoppedPartway(RecoveredFile& out) {
        out.finish();
        notes_ << (QFile::remove(path_) ? QStringLiteral("复制已取消，文件未写完，已删除")
                                        : QStringLiteral("复制已取消，文件未写完（无法删除，内容不完整）"));
        to_.account(path_, false, 0, notes_);
    }

    // The times the written file is given, where its target keeps them.
    void setTimes(const RecoveredTimes& times) { times_ = times; }

    void written(RecoveredFile& out, const QStringList& problems) {
        if (to_.keepsTimes()) out.setTimes(times_);
        const bool ok = out.finish();
        notes_ << problems;
        if (!ok) notes_ << out.error();
        to_.account(path_, true, out.size(), notes_);
    }

private:
    ExtractionTarget& to_;
    QString folder_;
    QString name_;
    QString path_;
    QStringList notes_;
    RecoveredTimes times_;
};

// Clusters per compression unit of a compressed $DATA. A unit shift too
// large for any volume gives a size the streamer refuses as damaged.
std::uint64_t compressionUnitClusters(const ntfs::AttributeAt& data) {
    const unsigned shift = data.compressionUnitShift();
    return shift >= 32 ? UINT64_MAX : (std::uint64_t(1) << shift);
}

// "字节 0–4095、16384–20479": the file's bytes that could not be read, the
// first few of them when there are many.
QString byteRangesText(const ByteRanges& ranges) {
    constexpr std::size_t kShown = 16;
    QStringList parts;
    for (std::size_t i = 0; i < ranges.size() && i < kShown; ++i)
        parts << QStringLiteral("%1–%2").arg(ranges[i].from).arg(ranges[i].to - 1);
    QString text = QStringLiteral("字节 ") + parts.join(QStringLiteral("、"));
    if (ranges.size() > kShown) text += QStringLiteral(" 等%1处").arg(ranges.size());
    return text;
}

QStringList streamProblems(const DataStreamResult& r, std::uint16_t flags) {
    QStringList problems;
    if (r.unreadableSectors > 0) {
        QString text = QStringLiteral("有%1个扇区无法读取，已写入零").arg(r.unreadableSectors);
        if (!r.unreadableRanges.empty()) text += QStringLiteral("（%1）").arg(byteRangesText(r.unreadableRanges));
        problems << text;
    }
    if (r.completedFromFollowing)
        problems << QStringLiteral("簇列表短于文件大小，不足部分取自最后一段之后的簇");
    else if (r.runsEndShort)
        problems << QStringLiteral("簇列表短于文件大小，不足部分写入零");
    if (r.damagedUnits > 0)
        problems << QStringLiteral("有%1个压缩单元已损坏，无法完整解压").arg(r.damagedUnits);
    if (flags & ntfs::kAttrFlagEncrypted) problems << QStringLiteral("文件为加密存储，写出的是加密的数据");
    return problems;
}

void writeResident(Target& target, const FixedUpView& record, const ntfs::AttributeAt& data) {
    const std::int64_t start = data.valueStart();
    const std::int64_t length = data.valueLength();
    // The value must lie inside the record.
    if (start + length > ntfs::boundFor(ntfs::kLastRecordByte, record.size())) {
        target.notWritten(QStringLiteral("数据属性损坏（内容超出MFT记录），文件未写出"));
        return;
    }
    QByteArray bytes(static_cast<int>(length), '\0');
    for (std::int64_t i = 0; i < length; ++i) bytes[static_cast<int>(i)] = static_cast<char>(record.u8(start + i));
    const std::uint64_t size = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), target.limit(length));
    RecoveredFile out;
    if (!target.open(out)) return;
    out.write(bytes.constData(), static_cast<std::size_t>(size));
    target.written(out, {});
    target.to().residentWritten(static_cast<std::uint64_t>(length));
}

// Where a file's runs come from: the one $DATA of its record, or the pieces
// of a $DATA split over several records.
struct DataSource {
    std::int64_t baseRecord = -1;
    const std::vector<ntfs::DataPiece>* pieces = nullptr;
    std::int64_t attribute = -1;  // a named stream's $DATA: its runs, not the record's first $DATA's
    bool split() const { return pieces && pieces->size() > 1; }
};

// How many of the file's `realSize` bytes lie inside the volume. A run that
// reaches past the drive's end is not the file's data, and neither is more
// missing data (beyond what the runs map) than the volume could hold or the
// clusters after the last run could give: the file is cut where its data
// leaves the volume. `cut` tells whether it was.
std::uint64_t bytesInsideVolume(const RunList& runs, std::int64_t sectorsPerCluster, std::int64_t partitionStart,
                                std::int64_t driveSectors, std::uint64_t realSize, bool& cut) {
    cut = false;
    if (sectorsPerCluster <= 0 || driveSectors <= 0) return realSize;
    const std::uint64_t clusterBytes = static_cast<std::uint64_t>(sectorsPerCluster) * kSector;
    std::uint64_t covered = 0;
    std::int64_t following = -1;  // sector just past the last run, when it is on the drive
    for (const DataRun& run : runs) {
        if (covered >= realSize) return realSize;
        if (run.count <= 0) continue;
        const auto count = static_cast<std::uint64_t>(run.count);
        const std::uint64_t bytes = count > (realSize - covered) / clusterBytes ? realSize - covered : count * clusterBytes;
        following = -1;
        if (!run.sparse && run.startSector != kUnlocatedSector) {
            const std::int64_t sectors = static_cast<std::int64_t>((bytes + kSector - 1) / kSector);
            if (run.startSector < 0 || run.startSector >= driveSectors) {
                cut = true;
                return covered;
            }
            if (sectors > driveSectors - run.startSector) {
                // The run leaves the drive: its part inside is the file's.
                cut = true;
                return covered + static_cast<std::uint64_t>(driveSectors - run.startSector) * kSector;
            }
            if (bytes == count * clusterBytes) following = run.startSector + static_cast<std::int64_t>(bytes / kSector);
        }
        covered += bytes;
    }
    if (covered >= realSize) return realSize;
    const std::uint64_t missing = realSize - covered;
    const std::uint64_t room =
        following >= 0 ? static_cast<std::uint64_t>(driveSectors - following) * kSector
                       : static_cast<std::uint64_t>(std::max<std::int64_t>(driveSectors - partitionStart, 0)) * kSector;
    if (missing <= room) return realSize;
    cut = true;
    return following >= 0 ? covered + room : covered;
}

void writeNonResident(const ExtractionContext& x, const Volume& volume, Target& target, const FixedUpView& record,
                      const ntfs::AttributeAt& data, const QString& name, const DataSource& source) {
    if (!data.hasSaneRunListOffset()) {
        target.notWritten(QStringLiteral("数据属性损坏（簇列表位置不对），文件未写出"));
        return;
    }
    const std::uint64_t realSize = data.realSize();
    const std::uint64_t limit = target.limit(realSize);
    if (limit == 0) return;  // too big to preview: the stand-by picture shows
    const std::uint16_t flags = data.flags();
    ExtractionTarget& to = target.to();
    to.clustersBegin(name, realSize);

    if (!volume.reader().driveHandle()) {
        target.notWritten(QStringLiteral("无法读取MFT记录，文件未写出"));
        return;
    }
    int lostPieces = 0;
    RunList runs;
    if (source.split())
        lostPieces = volume.dataPieceRuns(source.baseRecord, *source.pieces, runs);
    else if (source.attribute >= 0)
        runs = volume.attributeRuns(record, source.attribute);
    else
        runs = volume.fileRuns(record);
    if (runs.isEmpty() && realSize > 0) {
        target.notWritten(QStringLiteral("找不到数据所在的簇，文件未写出"));
        return;
    }

    RecoveredFile out;
    if (!target.open(out)) return;
    DataStreamPlan plan;
    plan.runs = runs;
    plan.sectorsPerCluster = volume.sectorsPerCluster();
    plan.realSize = realSize;
    plan.validSize = data.validSize();
    plan.limit = limit;
    bool outsideVolume = false;
    const std::int64_t driveSectors = static_cast<std::int64_t>(volume.reader().driveHandle()->sizeBytes() / kSector);
    const std::uint64_t inside = bytesInsideVolume(runs, volume.sectorsPerCluster(), volume.partitionStart(),
                                                   driveSectors, realSize, outsideVolume);
    plan.limit = std::min(plan.limit, inside);
    if (flags & ntfs::kAttrFlagCompressed) plan.compressionUnit = compressionUnitClusters(data);
    const std::function<void(std::uint64_t)> progress = [&](std::uint64_t done) { to.clustersProgress(done); };
    const std::function<bool()> stop = [&] { return to.stopRequested(); };
    const DataStreamResult result = writeDataStream(volume.reader(), plan, out, progress, stop);
    if (result.stopped) {
        target.stoppedPartway(out);
        return;
    }
    QStringList problems = streamProblems(result, flags);
    // A deleted file's clusters may have gone to a file written since: its
    // copy then holds that file's bytes and must not pass for a clean one.
    if (to.tellsProblems() && !ntfs::recordInUse(record)) {
        const FileState state =
            stateOfRuns(x.clusterBitmap(), volume.partitionStart(), volume.sectorsPerCluster(), runs);
        const QString note = fileStateCopyNote(state);
        if (!note.isEmpty()) problems << note;
    }
    if (outsideVolume && plan.limit < limit)
        problems.prepend(QStringLiteral("大小或簇列表超出卷的范围，只写出了卷内的前%1字节").arg(plan.limit));
    if (lostPieces > 0) problems.prepend(QStringLiteral("有%1段簇列表所在的MFT记录无法读取").arg(lostPieces));
    target.written(out, problems);
    to.clustersEnd(realSize);
}

// A file whose record says its content is not there to be written: a link
// (named with its target in the copy's report, not a fault), content kept
// elsewhere or data stored encrypted (a problem of the copy). True when
// nothing is to be written for it.
bool refusedForContent(ExtractionTarget& to, const FixedUpView& view, const QString& name,
                       const QString& targetPath) {
    const ContentFacts facts = contentFactsOf(view);
    if (facts.state == FileState::None) return false;
    if (facts.state == FileState::Link) {
        to.note(targetPath + safeName(name),
                QStringLiteral("链接，指向 %1；链接本身没有内容，未复制").arg(facts.note));
        return true;
    }
    Target target(to, targetPath, name);
    if (facts.state == FileState::Elsewhere)
        target.notWritten(QStringLiteral("%1，本卷上没有文件内容，未复制").arg(facts.note));
    else
        target.notWritten(QStringLiteral("文件以加密（EFS）方式存储，卷上只有密文，未复制"));
    return true;
}

// The bytes of the attribute at `offset` of `view`: its resident value or
// its clusters, at most `cap` bytes. False when it is larger or its data
// cannot be placed; sectors that cannot be read count in `unreadable`.
bool readAttributeBytes(const Volume& volume, const FixedUpView& view, std::int64_t offset, std::uint64_t cap,
                        std::vector<std::uint8_t>& bytes, std::uint64_t& unreadable) {
    const ntfs::AttributeAt a{view, offset};
    bytes.clear();
    if (a.isResident()) {
        if (!view.contains(a.valueStart(), a.valueLength())) return false;
        bytes = ntfs::residentValue(view, offset);
        return true;
    }
    const std::uint64_t size = a.realSize();
    if (size > cap || !a.hasSaneRunListOffset()) return false;
    bytes.assign(static_cast<std::size_t>(size), 0);
    const std::uint64_t clusterBytes = static_cast<std::uint64_t>(volume.sectorsPerCluster()) * kSector;
    std::uint64_t done = 0;
    for (const DataRun& run : volume.attributeRuns(view, offset)) {
        if (done >= size || run.count <= 0) break;
        const std::uint64_t take = std::min<std::uint64_t>(size - done, static_cast<std::uint64_t>(run.count) * clusterBytes);
        if (!run.sparse) {
            if (run.startSector < 0) return false;
            ByteRanges lost;
            volume.reader().readUncached(static_cast<std::uint64_t>(run.startSector) * kSector,
                                         bytes.data() + done, static_cast<std::size_t>(take), &lost);
            for (const ByteRange& r : lost) unreadable += (r.to - r.from + kSector - 1) / kSector;
        }
        done += take;
    }
    return done >= size;
}

// A system-compressed file: its content decompressed, chunk by chunk, from
// its "WofCompressedData" stream; the unnamed $DATA holds only its size.
constexpr std::uint64_t kMaxCompressedStream = 1ULL << 30;

void writeSystemCompressed(const ExtractionContext& x, const Volume& volume, Target& target, const FixedUpView& view,
                           int algorithm) {
    const std::int64_t stream = ntfs::findNamedData(view, QStringLiteral("WofCompressedData"));
    const ntfs::WalkResult data = ntfs::findAttribute(view, ntfs::AttrData, ntfs::afterFirstAttribute());
    const std::uint32_t chunkSize = ntfs::wofChunkSize(algorithm);
    if (stream < 0 || !data.found() || chunkSize == 0) {
        target.notWritten(QStringLiteral("系统压缩文件的压缩数据找不到或压缩方式不明，文件未写出"));
        return;
    }
    const ntfs::AttributeAt content{view, data.offset};
    const std::uint64_t realSize = content.isResident() ? content.valueLength() : content.realSize();
    std::vector<std::uint8_t> packed;
    std::uint64_t unreadable = 0;
    if (!readAttributeBytes(volume, view, stream, kMaxCompressedStream, packed, unreadable)) {
        target.notWritten(QStringLiteral("系统压缩文件的压缩数据无法读取，文件未写出"));
        return;
    }
    const std::optional<std::vector<ntfs::WofChunk>> chunks =
        ntfs::wofChunks(ByteView(packed.data(), packed.size()), packed.size(), realSize, chunkSize);
    WofDecompressor decompressor(algorithm);
    if (!chunks || !decompressor.usable()) {
        target.notWritten(QStringLiteral("系统压缩文件的块表已损坏，文件未写出"));
        return;
    }
    RecoveredFile out;
    if (!target.open(out)) return;
    std::vector<std::uint8_t> unit(chunkSize);
    std::uint64_t damaged = 0, written = 0;
    const std::uint64_t limit = target.limit(realSize);
    for (const ntfs::WofChunk& chunk : *chunks) {
        if (written >= limit) break;
        const std::uint8_t* from = packed.data() + chunk.offset;
        if (chunk.raw()) {
            std::copy(from, from + chunk.size, unit.begin());
        } else if (!decompressor.decompress(from, chunk.stored, unit.data(), chunk.size)) {
            // A chunk that does not decompress is zeros, and the file is told.
            std::fill(unit.begin(), unit.end(), 0);
            ++damaged;
        }
        const std::uint64_t take = std::min<std::uint64_t>(chunk.size, limit - written);
        if (!out.write(unit.data(), static_cast<std::size_t>(take))) break;
        written += take;
        x.ui.processEvents();
    }
    QStringList problems;
    if (unreadable > 0) problems << QStringLiteral("压缩数据中有%1个扇区无法读取").arg(unreadable);
    if (damaged > 0) problems << QStringLiteral("有%1个压缩块无法解压，已写入零").arg(damaged);
    target.written(out, problems);
    target.to().decompressedWritten(realSize);
}

void extractData(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, const MftRecord& record,
                 std::int64_t recordNumber, const QString& name, const QString& targetPath,
                 const ntfs::WalkRule& rule, const RecoveredTimes& times, const DataSource& source = DataSource()) {
    Target target(to, targetPath, name);
    if (!target.wanted()) return;
    target.setTimes(times);
    const FixedUpView view = FixedUpView::record(record.view());
    // A split $DATA: its sizes and flags are those of the piece that starts
    // the file (lowest VCN 0), which need not be the record's first $DATA.
    std::int64_t offset = -1;
    if (source.split()) {
        for (const ntfs::DataPiece& piece : *source.pieces)
            if (piece.record == recordNumber && piece.lowestVcn == 0)
                offset = ntfs::findDataPiece(view, piece.attributeId, 0);
    }
    if (source.attribute >= 0) offset = source.attribute;
    if (offset < 0) {
        const ntfs::WalkResult found = ntfs::findAttribute(view, ntfs::AttrData, rule);
        if (found.found()) offset = found.offset;
    }
    if (offset < 0) {
        target.notWritten(QStringLiteral("MFT记录中找不到数据属性，文件未写出"));
        return;
    }
    const ntfs::AttributeAt data{view, offset};
    if (source.attribute < 0) {
        const auto reparse = ntfs::recordReparsePoint(view);
        if (reparse && reparse->kind == ntfs::ReparseKind::SystemCompressed) {
            writeSystemCompressed(x, volume, target, view, reparse->compressionAlgorithm);
            return;
        }
    }
    if (data.isResident()) writeResident(target, view, data);
    else writeNonResident(x, volume, target, view, data, name, source);
}

}  // namespace

void extractPieces(SectorReader& reader, ExtractionTarget& to, const PiecesFile& file, const QString& targetPath) {
    Target target(to, targetPath, file.name);
    if (!target.wanted()) return;
    const std::uint64_t limit = target.limit(file.size);
    if (limit == 0) return;  // too big to preview
    to.clustersBegin(file.name, file.size);
    if (!reader.driveHandle()) {
        target.notWritten(QStringLiteral("磁盘无法读取，文件未写出"));
        return;
    }
    RecoveredFile out;
    if (!target.open(out)) return;
    if (file.times) target.setTimes(*file.times);
    DataStreamPlan plan;
    plan.realSize = file.size;
    plan.limit = limit;
    const std::function<void(std::uint64_t)> progress = [&](std::uint64_t done) { to.clustersProgress(done); };
    const std::function<bool()> stop = [&] { return to.stopRequested(); };
    const DataStreamResult result = Streamer(reader, plan, out, progress, stop).runPieces(file.pieces);
    if (result.stopped) {
        target.stoppedPartway(out);
        return;
    }
    std::uint64_t placed = 0;
    for (const CarvedPiece& piece : file.pieces) placed += piece.bytes;
    DataStreamResult read = result;
    read.runsEndShort = false;  // told in the file's own words
    QStringList problems = streamProblems(read, 0);
    // Bytes past the written part of the file are zeros by right.
    if (result.runsEndShort && placed < std::min(file.writtenSize, limit)) problems << file.shortText;
    problems << file.notes;
    target.written(out, problems);
    to.clustersEnd(file.size);
}

void extractCarvedFile(SectorReader& reader, ExtractionTarget& to, const CarvedFile& file,
                       const QString& targetPath) {
    PiecesFile pieces;
    pieces.name = file.name();
    pieces.size = file.size;
    pieces.writtenSize = file.size;
    pieces.pieces = file.pieces;
    pieces.shortText = QStringLiteral("找到的各段短于文件大小，不足部分写入零");
    if (file.partial) pieces.notes << QStringLiteral("文件结构校验未通过，只是部分内容（按要求保留）");
    extractPieces(reader, to, pieces, targetPath);
}

DataStreamResult writeDataStream(SectorReader& reader, const DataStreamPlan& plan, RecoveredFile& out,
                                 const std::function<void(std::uint64_t)>& progress,
                                 const std::function<bool()>& stop) {
    return Streamer(reader, plan, out, progress, stop).run();
}

RecoveredTimes recoveredTimesOf(const MftRecord& record) {
    RecoveredTimes times;
    if (const auto standard = ntfs::readStandardTimes(FixedUpView::record(record.view()))) {
        times.modified = standard->modified;
        times.accessed = standard->accessed;
    }
    return times;
}

bool extractRecordData(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, const MftRecord& record,
                       std::int64_t recordNumber, const QString& name, const QString& targetPath) {
    if (refusedForContent(to, FixedUpView::record(record.view()), name, targetPath)) return false;
    // The record's own $DATA: the first attribute is a candidate too.
    ntfs::WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = ntfs::kOwnDataBound;
    extractData(x, volume, to, record, recordNumber, name, targetPath, rule, recoveredTimesOf(record));
    return true;
}

void extractExtensionRecordData(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, std::int64_t dataRecord,
                                const QString& name, const QString& targetPath,
                                std::int64_t baseRecord, const std::vector<ntfs::DataPiece>* pieces) {
    MftRecord record;
    if (!volume.readRecord(dataRecord, record)) {
        Target target(to, targetPath, name);
        target.notWritten(QStringLiteral("无法读取数据所在的扩展MFT记录，文件未写出"));
        return;
    }
    // In an extension record $DATA is found within ten attributes.
    ntfs::WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = ntfs::kLastRecordByte;
    rule.maxSteps = ntfs::kExtensionDataSteps;
    // The times are the base record's: an extension record has none.
    RecoveredTimes times;
    MftRecord base;
    if (to.keepsTimes() && baseRecord >= 0 && volume.readRecord(baseRecord, base))
        times = recoveredTimesOf(base);
    extractData(x, volume, to, record, dataRecord, name, targetPath, rule, times, DataSource{baseRecord, pieces});
}

void extractNamedStream(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, const MftRecord& record,
                        std::int64_t recordNumber, const QString& name, std::int64_t offset,
                        const QString& targetPath) {
    if (offset < 0) {
        Target target(to, targetPath, name);
        target.notWritten(QStringLiteral("MFT记录中找不到这个数据流，未写出"));
        return;
    }
    DataSource source;
    source.attribute = offset;
    extractData(x, volume, to, record, recordNumber, name, targetPath, ntfs::WalkRule(), recoveredTimesOf(record),
                source);
}

void extractStreamsOf(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, const MftRecord& record,
                      std::int64_t recordNumber, const QString& fileName, const QString& targetPath) {
    for (const ntfs::NamedStream& stream : ntfs::namedDataStreams(FixedUpView::record(record.view())))
        extractNamedStream(x, volume, to, record, recordNumber, fileName + QLatin1Char(':') + stream.name, stream.offset,
                           targetPath);
}

ExtractionContext extractionContextOf(const WalkContext& walk) {
    return {[walk]() -> ClusterBitmap& { return walk.clusterBitmap(); }, walk.ui()};
}

void ExtractingSink::file(DirectoryWalk& walk, const WalkPlace& at, const MftRecord& record,
                          std::int64_t recordNumber, const QString& name, bool /*inPlace*/) {
    // A file's named streams go beside it, unless it is a link or the like,
    // whose record names no content here.
    if (extractRecordData(extractionContextOf(walk.context), walk.volume, to_, record, recordNumber, name, at.folder) && withStreams_)
        extractStreamsOf(extractionContextOf(walk.context), walk.volume, to_, record, recordNumber, name, at.folder);
}

void ExtractingSink::listedFile(DirectoryWalk& walk, const WalkPlace& at, const ListedFile& file, bool /*inPlace*/) {
    extractExtensionRecordData(extractionContextOf(walk.context), walk.volume, to_, file.dataRecord, file.name, at.folder, file.baseRecord,
                               file.pieces);
}
