#include "recovery/imaging.h"

#include "core/progress_rate.h"
#include "core/size_text.h"
#include "disk/rescue_map.h"
#include "recovery/destination_guard.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using rescue::RescueMap;
using Status = rescue::Status;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSector = SectorReader::kSectorBytes;
constexpr std::uint64_t kBlock = 64 * 1024;
// Strides over a bad area in the first pass grow to at most this.
constexpr std::uint64_t kMaxStride = 64ULL << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
constexpr auto kSaveEvery = std::chrono::seconds(5);
// The map's identity vouches for stretches of the image no longer than a
// block; reading and hashing two again costs next to nothing on a resume.
constexpr std::uint64_t kSampleMax = kBlock;

#ifdef _WIN32
// Windows: the platform layer's paths are UTF-8; file names compare without
// regard to case, and stat gives no inode to compare.
std::string platformPath(const QString& path) { return path.toUtf8().toStdString(); }
bool sameFile(const QString& a, const std::string& b) {
    const QString first = QFileInfo(a).canonicalFilePath();
    return !first.isEmpty() &&
           first.compare(QFileInfo(QString::fromStdString(b)).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}
// Binary mode, no inheritance; the image's holes are the zeros that
// extending the file writes. `create`: a new file, never one that is there;
// otherwise only one that is.
int openImageFile(const QString& path, bool create) {
    int flags = _O_RDWR | _O_BINARY | _O_NOINHERIT;
    if (create) flags |= _O_CREAT | _O_EXCL;
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), flags, _S_IREAD | _S_IWRITE);
}
bool isRegularFile(int fd, std::uint64_t* size) {
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}
bool resizeTo(int fd, std::uint64_t size) {
    const errno_t err = ::_chsize_s(fd, static_cast<__int64>(size));
    if (err != 0) errno = err;
    return err == 0;
}
// Each imaging has a descriptor of its own, so seeking and writing in two
// steps is safe.
long long writeAtOffset(int fd, const std::uint8_t* data, std::uint64_t count, std::uint64_t pos) {
    if (::_lseeki64(fd, static_cast<__int64>(pos), SEEK_SET) < 0) return -1;
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::uint64_t>(count, 1u << 30)));
}
long long readAtOffset(int fd, std::uint8_t* data, std::uint64_t count, std::uint64_t pos) {
    if (::_lseeki64(fd, static_cast<__int64>(pos), SEEK_SET) < 0) return -1;
    return ::_read(fd, data, static_cast<unsigned>(std::min<std::uint64_t>(count, 1u << 30)));
}
bool flushData(int fd) { return ::_commit(fd) == 0; }
#else
std::string platformPath(const QString& path) { return path.toLocal8Bit().toStdString(); }
bool sameFile(const QString& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.toLocal8Bit().constData(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
int openImageFile(const QString& path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    if (create) flags |= O_CREAT | O_EXCL;
    return ::open(path.toLocal8Bit().constData(), flags, 0644);
}
bool isRegularFile(int fd, std::uint64_t* size) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}
bool resizeTo(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }
long long writeAtOffset(int fd, const std::uint8_t* data, std::uint64_t count, std::uint64_t pos) {
    return ::pwrite(fd, data, static_cast<std::size_t>(count), static_cast<off_t>(pos));
}
long long readAtOffset(int fd, std::uint8_t* data, std::uint64_t count, std::uint64_t pos) {
    return ::pread(fd, data, static_cast<std::size_t>(count), static_cast<off_t>(pos));
}
bool flushData(int fd) { return ::fdatasync(fd) == 0; }
#endif

// What a map records of its imaging (RescueMap::identity), so that a later
// run can tell whether the image beside the map is still the one it
// describes:
//
//   drive=0x<drive's size> offset=0x<image's first byte on it>
//   first=0x<pos>,0x<size>,<SHA-256>  last=0x<pos>,0x<size>,<SHA-256>
//
// Each sample is one rescued block and the digest of its bytes as they lie
// in the image. Rescued bytes are never written again, so the digests hold
// for as long as the image is the one the map was saved with. A block of
// zeros would vouch for little (a new, emptied or older image holds zeros
// where it was never written), so the samples are blocks with data in them:
//
//   first  the first such block rescued, kept from then on (until there is
//          one: the first block rescued, zeros, which still tells an image
//          replaced by other bytes). It tells an image replaced, emptied or
//          made anew; one that is gone or of another size tells itself.
//   last   the last such block rescued before the save. An older copy of
//          the image put back lacks it, unless all that was rescued since
//          the copy is zeros, and then the copy holds the same bytes.
//
// Neither says anything about the bytes between them: a fuller check would
// mean reading the whole image on every resume.
struct Sample {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;  // 0: none
    QByteArray sha256;       // 32 bytes
};

struct Identity {
    std::uint64_t driveSize = 0;
    std::uint64_t driveOffset = 0;
    Sample first, last;
};

// Asked of every block rescued, so it goes by memcmp, a block at a time.
bool allZeros(const std::uint8_t* data, std::size_t n) {
    static const std::vector<std::uint8_t> zeros(kBlock, 0);
    for (std::size_t at = 0; at < n; at += kBlock)
        if (std::memcmp(data + at, zeros.data(), std::min<std::size_t>(kBlock, n - at)) != 0) return false;
    return true;
}

QString hex(std::uint64_t v) { return QStringLiteral("0x") + QString::number(v, 16).toUpper(); }

std::string identityText(const Identity& id) {
    QString text = QStringLiteral("drive=%1 offset=%2").arg(hex(id.driveSize), hex(id.driveOffset));
    const std::pair<const char*, const Sample*> samples[] = {{"first", &id.first}, {"last", &id.last}};
    for (const auto& [name, sample] : samples)
        if (sample->size > 0)
            text += QStringLiteral(" %1=%2,%3,%4")
                        .arg(QLatin1String(name), hex(sample->pos), hex(sample->size),
                             QString::fromLatin1(sample->sha256.toHex()));
    return text.toStdString();
}

bool allHexDigits(const QString& text, bool upperCaseToo) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (upperCaseToo && u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// "0x" and 1 to 16 hex digits, no more than a file offset can be.
bool parseHex(const QString& text, std::uint64_t* value) {
    if (text.size() < 3 || text.size() > 18 || !text.startsWith(QLatin1String("0x"))) return false;
    // toULongLong alone would also take a sign or blanks.
    if (!allHexDigits(text.mid(2), true)) return false;
    bool ok = false;
    const qulonglong v = text.mid(2).toULongLong(&ok, 16);
    if (!ok || v > static_cast<qulonglong>(LLONG_MAX)) return false;
    *value = v;
    return true;
}

bool parseSample(const QString& text, Sample* sample) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3 || !parseHex(parts[0], &sample->pos) || !parseHex(parts[1], &sample->size)) return false;
    if (sample->size == 0 || sample->size > kSampleMax || parts[2].size() != 64 || !allHexDigits(parts[2], false))
        return false;
    sample->sha256 = QByteArray::fromHex(parts[2].toLatin1());
    return true;
}

// nullopt: not an identity this program wrote (every word known, each once).
std::optional<Identity> parseIdentity(const std::string& text) {
    // Ours is under 250 characters; a longer line is not one of ours.
    if (text.size() > 512) return std::nullopt;
    Identity id;
    QStringList seen;
    for (const QString& word : QString::fromStdString(text).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = word.indexOf(QLatin1Char('='));
        if (eq <= 0) return std::nullopt;
        const QString key = word.left(eq), value = word.mid(eq + 1);
        if (seen.contains(key)) return std::nullopt;
        seen << key;
        bool ok = false;
        if (key == QLatin1String("drive")) ok = parseHex(value, &id.driveSize);
        else if (key == QLatin1String("offset")) ok = parseHex(value, &id.driveOffset);
        else if (key == QLatin1String("first")) ok = parseSample(value, &id.first);
        else if (key == QLatin1String("last")) ok = parseSample(value, &id.last);
        if (!ok) return std::nullopt;
    }
    if (!seen.contains(QLatin1String("drive")) || !seen.contains(QLatin1String("offset"))) return std::nullopt;
    return id;
}

class Imaging {
public:
    Imaging(SectorReader& reader, const ImagingJob& job, const ImagingProgressFn& progress,
            const ImagingNoticeFn& notice)
        : reader_(reader), job_(job), progress_(progress), notice_(notice),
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
        const std::string path = platformPath(mapPath_);
        identity_.driveSize = reader_.driveHandle()->sizeBytes();
        identity_.driveOffset = job_.driveOffset;
        if (QFileInfo::exists(mapPath_)) {
            std::string error;
            auto loaded = RescueMap::load(path, &error);
            if (!loaded) {
                fail(QStringLiteral("映射文件无法读取：%1").arg(QString::fromStdString(error)));
                return false;
            }
            if (loaded->size() != job_.bytes) {
                fail(QStringLiteral("映射文件记录的大小（%1字节）与要读取的范围（%2字节）不同，不是这次镜像的映射文件")
                         .arg(loaded->size())
                         .arg(job_.bytes));
                return false;
            }
            if (!loaded->identity.empty()) {
                const auto id = parseIdentity(loaded->identity);
                // A map of another drive or partition says nothing about
                // this one; its image may be a rescue worth keeping, so it is
                // refused rather than written over.
                if (id && (id->driveSize != identity_.driveSize || id->driveOffset != identity_.driveOffset)) {
                    fail(QStringLiteral("映射文件是另一块盘或另一个分区的（盘的大小或镜像的起点不同），不是这次镜像的映射文件"));
                    return false;
                }
                // An identity that cannot be read vouches for nothing.
                if (id) loadedIdentity_ = *id;
                unreadableIdentity_ = !id;
            }
            map_ = std::move(*loaded);
            resumed_ = true;
            return true;
        }
        map_ = RescueMap(job_.bytes);
        return true;
    }

    bool openImage() {
        // A new imaging never writes over a file that is there: only the map
        // of an earlier run makes its image ours to go on with, and only
        // while the image is still the one the map describes.
        bool afresh = false;
        if (resumed_) {
            fd_ = openImageFile(job_.imagePath, false);
            if (fd_ < 0 && errno != ENOENT) return openFailed(errno);
            afresh = fd_ < 0;
        }
        if (fd_ < 0) fd_ = openImageFile(job_.imagePath, true);
        if (fd_ < 0) return openFailed(errno);
        std::uint64_t size = 0;
        if (!isRegularFile(fd_, &size)) {
            fail(QStringLiteral("镜像文件不是普通文件：%1").arg(job_.imagePath));
            return false;
        }
        if (resumed_ && !afresh) {
            bool matches = false;
            if (!imageMatchesMap(size, &matches)) return false;
            afresh = !matches;
        }
        if (afresh) {
            // What the old map had is dropped with it; nothing of the file
            // stays, so the areas never read are zeros as in a new image.
            map_ = RescueMap(job_.bytes);
            loadedIdentity_.reset();
            if (!resizeTo(fd_, 0)) return writeFailed(errno);
            size = 0;
        }
        // Areas never read stay holes of zeros.
        if (size < job_.bytes && !resizeTo(fd_, job_.bytes)) return writeFailed(errno);
        if (loadedIdentity_) {
            identity_.first = loadedIdentity_->first;
            identity_.last = loadedIdentity_->last;
        }
        if (afresh) {
            // The stale map goes at once: a run stopped before its first
            // save must not leave it beside an image it no longer describes.
            if (!save()) return false;
            outcome_.notice = kStaleMapNotice;
            if (notice_) notice_(kStaleMapNotice);
        }
        return true;
    }

    bool openFailed(int err) {
        fail(err == EEXIST ? QStringLiteral("镜像文件已存在，且没有可以续做的映射文件：%1").arg(job_.imagePath)
                           : QStringLiteral("镜像文件无法写入：%1（%2）")
                                 .arg(job_.imagePath, QString::fromLocal8Bit(std::strerror(err))));
        return false;
    }

    // Whether the image there (of `size` bytes) is the one the loaded map
    // describes; false only when it could not be read.
    bool imageMatchesMap(std::uint64_t size, bool* matches) {
        *matches = false;
        if (unreadableIdentity_) return true;
        if (!loadedIdentity_) {
            // A map without an identity was written by an older run of this
            // program or by ddrescue; nothing in it ties it to the image's
            // bytes, and turning such maps away would throw away real
            // rescues. What can be checked is the size: the image must hold
            // every byte the map calls rescued (ddrescue's image ends at the
            // last byte it wrote, ours at the range's end) and no more than
            // the map covers. A missing image never gets this far. From the
            // first save on, the map carries an identity.
            std::uint64_t rescuedEnd = 0;
            for (const rescue::Block& b : map_.blocks())
                if (b.status == Status::Finished) rescuedEnd = b.pos + b.size;
            *matches = size >= rescuedEnd && size <= job_.bytes;
            return true;
        }
        // Our image always covers the whole range.
        if (size != job_.bytes) return true;
        // Every save that had rescued bytes recorded the first of them.
        const Identity& id = *loadedIdentity_;
        if (id.first.size == 0 && map_.bytesWith(Status::Finished) > 0) return true;
        for (const Sample* sample : {&id.first, &id.last}) {
            if (sample->size == 0) continue;
            // The map must call the stretch rescued, or the digest vouches
            // for bytes that could still change.
            const auto block = map_.nextWith(Status::Finished, sample->pos);
            if (!block || block->pos != sample->pos || block->size < sample->size) return true;
            QByteArray digest;
            bool zeros = false;
            if (!digestOf(sample->pos, sample->size, &digest, &zeros)) return false;
            if (digest != sample->sha256) return true;
            if (sample == &id.first) firstIsZeros_ = zeros;
        }
        *matches = true;
        return true;
    }

    // SHA-256 of the image's bytes [pos, pos+size) (size <= kSampleMax), and
    // whether they are all zeros.
    bool digestOf(std::uint64_t pos, std::uint64_t size, QByteArray* digest, bool* zeros) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        for (std::uint64_t done = 0; done < size;) {
            const long long n = readAtOffset(fd_, bytes.data() + done, size - done, pos + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail(QStringLiteral("镜像文件无法读取：%1（%2）")
                         .arg(job_.imagePath, QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO))));
                failedWrite_ = true;
                return false;
            }
            done += static_cast<std::uint64_t>(n);
        }
        *zeros = allZeros(bytes.data(), bytes.size());
        *digest = QCryptographicHash::hash(
            QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(size)),
            QCryptographicHash::Sha256);
        return true;
    }

    // Always returns false so that callers can return it directly. The flag tells stop() to keep
    // this failure instead of reporting a cancelled run.
    bool writeFailed(int err) {
        fail(QStringLiteral("镜像文件无法写入：%1（%2）").arg(job_.imagePath, QString::fromLocal8Bit(std::strerror(err))));
        failedWrite_ = true;
        return false;
    }

    bool writeAt(std::uint64_t pos, const std::uint8_t* data, std::uint64_t count) {
        while (count > 0) {
            const long long n = writeAtOffset(fd_, data, count, pos);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return writeFailed(n < 0 ? errno : ENOSPC);
            data += n;
            pos += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

    // The image's bytes reach the disk before the map that claims them, and
    // the identity is taken from the bytes as they lie in the image.
    bool save() {
        if (!flushData(fd_)) return writeFailed(errno);
        if (identity_.first.size == 0 || firstIsZeros_) {
            Sample first = firstWithData_;
            // Nothing with data rescued in this run: the map's first rescued
            // block, when the map has none yet (it may come from a run that
            // recorded no identity).
            if (first.size == 0 && identity_.first.size == 0)
                if (const auto block = map_.nextWith(Status::Finished, 0))
                    first = {block->pos, std::min(block->size, kSampleMax), {}};
            if (first.size > 0) {
                if (!digestOf(first.pos, first.size, &first.sha256, &firstIsZeros_)) return false;
                identity_.first = first;
            }
        }
        if (lastWithData_.size > 0 &&
            (lastWithData_.pos != identity_.last.pos || lastWithData_.size != identity_.last.size)) {
            Sample last = lastWithData_;
            bool zeros = false;
            if (!digestOf(last.pos, last.size, &last.sha256, &zeros)) return false;
            identity_.last = last;
        }
        map_.identity = identityText(identity_);
        std::string error;
        if (!map_.save(platformPath(mapPath_), job_.commandLine, &error)) {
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
                if (readBlock(at, n, buffer.data())) {
                    if (!writeAt(at, buffer.data(), n)) return false;
                    map_.set(at, n, Status::Finished);
                    noteRescued(at, n, buffer.data());
                    readThisRun_ += n;
                    step = 0;
                    at += n;
                    continue;
                }
                map_.set(at, n, Status::NonTrimmed);
                at += n;
                if (!stride) continue;
                step = step == 0 ? kBlock : std::min(step * 2, kMaxStride);
                at = std::min(end, at + step);
            }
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

    // A block just rescued whole, for the samples of the identity.
    void noteRescued(std::uint64_t pos, std::uint64_t n, const std::uint8_t* data) {
        if (allZeros(data, static_cast<std::size_t>(n))) return;
        if (firstWithData_.size == 0) firstWithData_ = {pos, n, {}};
        lastWithData_ = {pos, n, {}};
    }

    // Pass 3: the failed blocks, sector by sector, each sector alone.
    bool scrapePass() {
        reader_.setStepOverBadAreas(false);
        std::vector<std::uint8_t> buffer(kBlock);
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
                    map_.set(at, n, Status::Finished);
                    readThisRun_ += n;
                    if (lost.empty()) noteRescued(at, n, buffer.data());
                    for (const ByteRange& r : lost) {
                        // Found bad, or (no tries left) still to be read alone.
                        const std::uint64_t sector = (job_.driveOffset + at + r.from) / kSector;
                        const bool bad = reader_.health().bad.contains(sector);
                        map_.set(at + r.from, r.to - r.from, bad ? Status::BadSector : Status::NonScraped);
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
    const ImagingJob& job_;
    const ImagingProgressFn& progress_;
    const ImagingNoticeFn& notice_;
    const QString mapPath_;
    RescueMap map_;
    // What the next save records, and what the loaded map recorded.
    Identity identity_;
    std::optional<Identity> loadedIdentity_;
    bool unreadableIdentity_ = false;
    bool firstIsZeros_ = false;  // identity_.first is a block of zeros
    // Blocks with data rescued in this run: the first and the latest.
    Sample firstWithData_, lastWithData_;
    ImagingOutcome outcome_;
    int fd_ = -1;
    bool resumed_ = false;
    bool cancelled_ = false;
    bool failedWrite_ = false;
    std::uint64_t readThisRun_ = 0;
    Clock::time_point started_, lastProgress_, lastSave_;
};

}  // namespace

ImagingOutcome imageDrive(SectorReader& reader, const ImagingJob& job, const ImagingProgressFn& progress,
                          const ImagingNoticeFn& notice) {
    return Imaging(reader, job, progress, notice).run();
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
