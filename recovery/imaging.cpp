/*
 * Copies a byte range of a drive into an image file and keeps a map of which ranges are read,
 * failed or untried. imageDrive makes one Imaging object per call, and its run() checks the
 * destinations, opens the map and the image, then runs two copy passes and a scraping pass. The
 * passes share no work list but the map: each looks up ranges by status and writes the new status
 * back. Each calls tick() before a block, so saving, progress and cancelling happen between reads.
 * Helpers that fail fill outcome_ and return false, which callers hand up to run().
 */
#include "recovery/imaging.h"

#include "core/progress_rate.h"
#include "core/size_text.h"
#include "disk/rescue_map.h"
#include "recovery/destination_guard.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using rescue::RescueMap;
using Status = rescue::Status;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSector = SectorReader::kSectorBytes;
// Must stay a whole multiple of kSector: otherwise block ends would fall inside sectors and
// readBlock would take its unaligned route for ordinary blocks.
constexpr std::uint64_t kBlock = 64 * 1024;
// Strides over a bad area in the first pass grow to at most this.
constexpr std::uint64_t kMaxStride = 64ULL << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
// Checked only between blocks, so one slow read can stretch the interval.
constexpr auto kSaveEvery = std::chrono::seconds(5);

// Compares device and inode after following links, so different spellings of one file match. A
// path that does not exist yet gives false, the normal case for a new image.
bool sameFile(const QString& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.toLocal8Bit().constData(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

class Imaging {
public:
    Imaging(SectorReader& reader, const ImagingJob& job, const ImagingProgressFn& progress)
        : reader_(reader), job_(job), progress_(progress),
          mapPath_(job.mapPath.isEmpty() ? job.imagePath + QStringLiteral(".map") : job.mapPath) {}

    // Runs on each way out of run(), so the reader gets its stepping over bad areas back even when
    // scraping was cut short.
    ~Imaging() {
        if (fd_ >= 0) ::close(fd_);
        reader_.setStepOverBadAreas(true);
    }

    ImagingOutcome run() {
        outcome_.mapPath = mapPath_;
        if (!reader_.driveHandle()) return fail(QStringLiteral("磁盘没有打开"));
        const std::string source = reader_.driveHandle()->path();
        // Both paths are checked before either is opened, because opening the image can create or
        // extend it. The folder test works for files that do not exist yet; sameFile catches a
        // path that names the drive itself, whose folder may lie on another file system.
        for (const QString& path : {job_.imagePath, mapPath_}) {
            const QString folder = QFileInfo(path).absolutePath();
            if (sameFile(path, source) || destinationOnSourceDrive(folder, source)) {
                outcome_.result = ImagingOutcome::Result::Refused;
                outcome_.message = QStringLiteral("镜像文件和映射文件不能保存在正在读取的盘上，请换个盘保存");
                return outcome_;
            }
        }
        // The map goes first: whether one was loaded decides if openImage may accept an existing
        // image.
        if (!openMap() || !openImage()) return outcome_;

        started_ = lastProgress_ = lastSave_ = Clock::now();
        map_.currentPass = 1;
        // Status letters of the mapfile format: '?' while copying, '/' while scraping, '+' when
        // finished. A resumed run also starts at pass 1; ranges already dealt with no longer have
        // the status that pass looks for.
        map_.currentStatus = '?';
        if (!copyPass(true)) return stop();
        map_.currentPass = 2;
        if (!copyPass(false)) return stop();
        map_.currentPass = 3;
        map_.currentStatus = '/';
        if (!scrapePass()) return stop();
        map_.currentStatus = '+';
        if (!save()) return outcome_;
        tally();
        // Pending bytes count against a whole image too, since scraping can end with sectors
        // neither read nor found bad. The message rounds up to sectors, so one byte more than a
        // sector counts as two.
        const bool whole = outcome_.bad == 0 && outcome_.pending == 0;
        outcome_.result = whole ? ImagingOutcome::Result::Done : ImagingOutcome::Result::Incomplete;
        outcome_.message = whole ? QStringLiteral("镜像创建完毕，全部%1已读出").arg(formatByteSize(outcome_.rescued))
                                 : QStringLiteral("镜像创建完毕，已读出%1，有%2个扇区无法读取（见映射文件）")
                                       .arg(formatByteSize(outcome_.rescued))
                                       .arg((outcome_.bad + outcome_.pending + kSector - 1) / kSector);
        return outcome_;
    }

private:
    ImagingOutcome fail(const QString& message) {
        outcome_.result = ImagingOutcome::Result::Failed;
        outcome_.message = message;
        return outcome_;
    }

    bool openMap() {
        const std::string path = mapPath_.toLocal8Bit().toStdString();
        if (QFileInfo::exists(mapPath_)) {
            std::string error;
            auto loaded = RescueMap::load(path, &error);
            if (!loaded) {
                fail(QStringLiteral("映射文件无法读取：%1").arg(QString::fromStdString(error)));
                return false;
            }
            // Map positions are offsets into the image, so a map of another size cannot describe
            // this range.
            if (loaded->size() != job_.bytes) {
                fail(QStringLiteral("映射文件记录的大小（%1字节）与要读取的范围（%2字节）不同，不是这次镜像的映射文件")
                         .arg(loaded->size())
                         .arg(job_.bytes));
                return false;
            }
            map_ = std::move(*loaded);
            resumed_ = true;
            return true;
        }
        map_ = RescueMap(job_.bytes);
        return true;
    }

    bool openImage() {
        const QByteArray path = job_.imagePath.toLocal8Bit();
        // A new imaging never writes over a file that is there: only the map
        // of an earlier run makes its image ours to go on with.
        int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT;
        // O_EXCL makes open fail with EEXIST on an existing file. O_NOFOLLOW applies to resumed
        // runs as well and rejects a symbolic link as the last part of the path.
        if (!resumed_) flags |= O_EXCL;
        fd_ = ::open(path.constData(), flags, 0644);
        if (fd_ < 0) {
            // Copied at once, because building the message may change errno.
            const int err = errno;
            fail(err == EEXIST ? QStringLiteral("镜像文件已存在，且没有可以续做的映射文件：%1").arg(job_.imagePath)
                               : QStringLiteral("镜像文件无法写入：%1（%2）")
                                     .arg(job_.imagePath, QString::fromLocal8Bit(std::strerror(err))));
            return false;
        }
        // Asks the open descriptor, not the path, so the answer is about the very file that will
        // be written. Devices and pipes are turned away here.
        struct stat st;
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            fail(QStringLiteral("镜像文件不是普通文件：%1").arg(job_.imagePath));
            return false;
        }
        // Areas never read stay holes of zeros.
        if (static_cast<std::uint64_t>(st.st_size) < job_.bytes && ::ftruncate(fd_, static_cast<off_t>(job_.bytes)) != 0)
            return writeFailed(errno);
        return true;
    }

    // Always returns false so that callers can return it directly. The flag tells stop() to keep
    // this failure instead of reporting a cancelled run.
    bool writeFailed(int err) {
        fail(QStringLiteral("镜像文件无法写入：%1（%2）").arg(job_.imagePath, QString::fromLocal8Bit(std::strerror(err))));
        failedWrite_ = true;
        return false;
    }

    // Loops because pwrite may take only part: if 4096 of 65536 bytes go out, the next call writes
    // 61440 bytes at pos + 4096. A result of 0 sets no errno, so it is reported as a full disk.
    bool writeAt(std::uint64_t pos, const std::uint8_t* data, std::uint64_t count) {
        while (count > 0) {
            const ssize_t n = ::pwrite(fd_, data, static_cast<std::size_t>(count), static_cast<off_t>(pos));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return writeFailed(n < 0 ? errno : ENOSPC);
            data += n;
            pos += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

    // The image's bytes reach the disk before the map that claims them.
    bool save() {
        // A failed sync returns before the map is written, leaving the previous map file in place.
        if (::fdatasync(fd_) != 0) return writeFailed(errno);
        std::string error;
        if (!map_.save(mapPath_.toLocal8Bit().toStdString(), job_.commandLine, &error)) {
            fail(QStringLiteral("映射文件无法写入：%1").arg(QString::fromStdString(error)));
            failedWrite_ = true;
            return false;
        }
        lastSave_ = Clock::now();
        return true;
    }

    // Pending is the remainder, so it covers untried, failed and partly scraped ranges alike. It
    // relies on the map spanning exactly job_.bytes, which openMap ensures.
    void tally() {
        outcome_.rescued = map_.bytesWith(Status::Finished);
        outcome_.bad = map_.bytesWith(Status::BadSector);
        outcome_.pending = job_.bytes - outcome_.rescued - outcome_.bad;
    }

    // Progress, the cancel button and the periodic save; false: stop.
    bool tick(std::uint64_t position) {
        map_.currentPos = position;
        const auto now = Clock::now();
        // Comes before the progress checks so that the map is also saved when there is no
        // callback.
        if (now - lastSave_ >= kSaveEvery && !save()) return false;
        if (now - lastProgress_ < kProgressEvery) return true;
        lastProgress_ = now;
        if (!progress_) return true;
        ImagingProgress p;
        p.pass = map_.currentPass;
        p.position = position;
        p.total = job_.bytes;
        p.rescued = map_.bytesWith(Status::Finished);
        p.bad = map_.bytesWith(Status::BadSector);
        const double seconds = std::chrono::duration<double>(now - started_).count();
        // Until then the rate stays 0 and the time left -1, and imagingProgressText leaves both
        // out.
        if (seconds > 0.5) {
            // The rate counts this run only, while the bytes left also exclude what earlier runs
            // read: 1000 MB in all, 300 MB rescued and 50 MB/s give 14 seconds.
            p.bytesPerSecond = static_cast<double>(readThisRun_) / seconds;
            const std::uint64_t left = job_.bytes - p.rescued - p.bad;
            if (p.bytesPerSecond > 0) p.secondsLeft = static_cast<std::int64_t>(static_cast<double>(left) / p.bytesPerSecond);
        }
        if (progress_(p)) return true;
        cancelled_ = true;
        return false;
    }

    // Reached when a pass returns false. After a write failure the outcome is already filled in;
    // otherwise the map is saved first, because the message promises that the run can be
    // continued.
    ImagingOutcome stop() {
        if (failedWrite_) return outcome_;
        if (!save()) return outcome_;
        tally();
        outcome_.result = ImagingOutcome::Result::Cancelled;
        outcome_.message = QStringLiteral("镜像已中止：已读出%1，映射文件已保存，再次创建同一镜像即可接着读取")
                               .arg(formatByteSize(outcome_.rescued));
        return outcome_;
    }

    // Passes 1 and 2 over the blocks not tried yet: each block is tried once;
    // a failed one is left for scraping. With `stride`, failures in a row
    // make growing steps over what follows.
    bool copyPass(bool stride) {
        std::vector<std::uint8_t> buffer(kBlock);
        std::uint64_t pos = 0;
        while (auto block = map_.nextWith(Status::NonTried, pos)) {
            std::uint64_t at = block->pos;
            const std::uint64_t end = block->pos + block->size;
            std::uint64_t step = 0;
            while (at < end) {
                if (!tick(at)) return false;
                // Blocks keep to 64 KiB boundaries of the image.
                const std::uint64_t n = std::min(end, (at / kBlock + 1) * kBlock) - at;
                // A range starting at 69632 gets a first block of 61440 bytes, up to 131072, and
                // full blocks from there on.
                if (readBlock(at, n, buffer.data())) {
                    // Written before the map is changed, so a save can never claim bytes that were
                    // not handed to the image.
                    if (!writeAt(at, buffer.data(), n)) return false;
                    map_.set(at, n, Status::Finished);
                    readThisRun_ += n;
                    step = 0;
                    at += n;
                    continue;
                }
                map_.set(at, n, Status::NonTrimmed);
                at += n;
                if (!stride) continue;
                // Failures in a row skip 64 KiB, 128 KiB, 256 KiB and so on, reaching 64 MiB at
                // the eleventh. Failing at 0 resumes at 131072; failing there too resumes at
                // 327680. One good block resets the step.
                step = step == 0 ? kBlock : std::min(step * 2, kMaxStride);
                at = std::min(end, at + step);
            }
            // Moves past the whole range; the stepped-over parts are still NonTried and would
            // otherwise be picked up again in this same pass.
            pos = end;
        }
        return true;
    }

    // One try at the block; the tail of an image whose size is not whole
    // sectors goes through the policy read.
    bool readBlock(std::uint64_t at, std::uint64_t n, std::uint8_t* buffer) {
        const std::uint64_t offset = job_.driveOffset + at;
        if (offset % kSector == 0 && n % kSector == 0)
            return reader_.probe(offset, buffer, static_cast<std::size_t>(n));
        // The ranges are not needed here: a failed block is marked whole, and scrapePass sorts out
        // its sectors.
        ByteRanges lost;
        return reader_.readUncached(offset, buffer, static_cast<std::size_t>(n), &lost);
    }

    // Pass 3: the failed blocks, sector by sector, each sector alone.
    bool scrapePass() {
        reader_.setStepOverBadAreas(false);
        std::vector<std::uint8_t> buffer(kBlock);
        // NonTrimmed blocks come from the copy passes, NonScraped ones from scraping that left
        // sectors open, in this run or an earlier one. Each round only moves forward, so it ends
        // even if sectors stay NonScraped.
        for (Status s : {Status::NonTrimmed, Status::NonScraped}) {
            std::uint64_t pos = 0;
            while (auto block = map_.nextWith(s, pos)) {
                const std::uint64_t end = block->pos + block->size;
                for (std::uint64_t at = block->pos; at < end;) {
                    if (!tick(at)) return false;
                    const std::uint64_t n = std::min(kBlock, end - at);
                    ByteRanges lost;
                    // Sectors an earlier scan stepped over get their tries now.
                    reader_.retryNotTried(job_.driveOffset + at, static_cast<std::size_t>(n));
                    reader_.readUncached(job_.driveOffset + at, buffer.data(), static_cast<std::size_t>(n), &lost);
                    if (!writeAt(at, buffer.data(), n)) return false;
                    // The whole block is marked first and the lost ranges are then marked over it;
                    // the reverse order would turn them into Finished. No save can fall between,
                    // as tick() runs only at the start of a block.
                    map_.set(at, n, Status::Finished);
                    readThisRun_ += n;
                    for (const ByteRange& r : lost) {
                        // Found bad, or (no tries left) still to be read alone.
                        const std::uint64_t sector = (job_.driveOffset + at + r.from) / kSector;
                        // The reader's bad list goes by sector number on the drive, hence
                        // driveOffset in the sum above.
                        const bool bad = reader_.health().bad.contains(sector);
                        map_.set(at + r.from, r.to - r.from, bad ? Status::BadSector : Status::NonScraped);
                        // Keeps the rate to bytes really read: a 65536-byte block with 1024 lost
                        // adds 64512.
                        readThisRun_ -= r.to - r.from;
                    }
                    at += n;
                }
                pos = end;
            }
        }
        return true;
    }

    SectorReader& reader_;
    // Refers to the caller's object, as progress_ does, so an Imaging must not outlive the
    // imageDrive call.
    const ImagingJob& job_;
    const ImagingProgressFn& progress_;
    const QString mapPath_;
    RescueMap map_;
    ImagingOutcome outcome_;
    int fd_ = -1;
    bool resumed_ = false;
    bool cancelled_ = false;
    bool failedWrite_ = false;
    std::uint64_t readThisRun_ = 0;
    Clock::time_point started_, lastProgress_, lastSave_;
};

}  // namespace

ImagingOutcome imageDrive(SectorReader& reader, const ImagingJob& job, const ImagingProgressFn& progress) {
    // The temporary is destroyed before the caller gets the outcome, so by then the image is
    // closed.
    return Imaging(reader, job, progress).run();
}

QString imagingProgressText(const ImagingProgress& p) {
    QString text = QStringLiteral("第%1遍，位置 %2 / %3，已读出 %4")
                       .arg(p.pass)
                       .arg(formatByteSize(p.position), formatByteSize(p.total), formatByteSize(p.rescued));
    // Each optional part is added only when it has a value; a time left of -1 means unknown, while
    // 0 is shown.
    if (p.bad > 0) text += QStringLiteral("，无法读取 %1").arg(formatByteSize(p.bad));
    if (p.bytesPerSecond > 0)
        text += QStringLiteral("，速度 %1/s").arg(formatByteSize(static_cast<std::uint64_t>(p.bytesPerSecond)));
    if (p.secondsLeft >= 0) text += QStringLiteral("，剩余约 %1").arg(durationText(p.secondsLeft));
    return text;
}
