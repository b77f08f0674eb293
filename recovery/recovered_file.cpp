#include "recovery/recovered_file.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <sys/utime.h>
#else
#include <unistd.h>
#endif

namespace {

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A file-size limit must show up as a failed write of one file, not end the
// program in the middle of a copy.
void ignoreFileSizeSignal() {
#ifdef SIGXFSZ
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
#endif
}

#ifdef _WIN32
// Windows: names in UTF-16, and binary mode, so that no line end of a copy
// is translated; the handle is not inherited by programs we start.
const wchar_t* wideName(const QString& path) { return reinterpret_cast<const wchar_t*>(path.utf16()); }
int createExclusive(const QString& path) {
    return ::_wopen(wideName(path), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
bool skipOn(int fd, std::uint64_t count) { return ::_lseeki64(fd, static_cast<__int64>(count), SEEK_CUR) >= 0; }
bool truncateTo(int fd, std::uint64_t size) {
    const errno_t err = ::_chsize_s(fd, static_cast<__int64>(size));
    if (err != 0) errno = err;
    return err == 0;
}
int createFolder(const QString& path) { return ::_wmkdir(wideName(path)); }
// Windows keeps no symbolic links that a plain stat would follow unnoticed
// into another folder here; junctions show as folders.
bool statOf(const QString& path, bool* isFolder) {
    struct _stat64 st;
    if (::_wstat64(wideName(path), &st) != 0) return false;
    if (isFolder) *isFolder = (st.st_mode & _S_IFMT) == _S_IFDIR;
    return true;
}
// Whole seconds, which is what the C runtime sets; an unknown time leaves
// the file's times as the copy made them. Folders keep theirs.
bool setOpenFileTimes(int fd, const RecoveredTimes& times) {
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ULL;
    if (times.accessed == 0 || times.modified == 0) return false;
    __utimbuf64 t;
    t.actime = static_cast<__time64_t>(times.accessed / kTicksPerSecond) - static_cast<__time64_t>(kSecondsFrom1601To1970);
    t.modtime = static_cast<__time64_t>(times.modified / kTicksPerSecond) - static_cast<__time64_t>(kSecondsFrom1601To1970);
    return ::_futime64(fd, &t) == 0;
}
bool setPathTimes(const QString&, const RecoveredTimes&) { return false; }
#else
// NTFS counts 100 ns units from 1601-01-01, the system seconds from 1970-01-01.
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ULL;

timespec systemTime(std::uint64_t ntfsTime) {
    timespec t{};
    // An unknown time leaves the file's time as the copy made it.
    if (ntfsTime == 0) {
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    // Before 1970 too: the destination keeps what it can (and clamps the rest).
    t.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ntfsTime / kTicksPerSecond) -
                                   static_cast<std::int64_t>(kSecondsFrom1601To1970));
    t.tv_nsec = static_cast<long>(ntfsTime % kTicksPerSecond * 100);
    return t;
}

// Access time first, modification time second, as futimens and utimensat take them.
void toSystemTimes(const RecoveredTimes& times, timespec (&out)[2]) {
    out[0] = systemTime(times.accessed);
    out[1] = systemTime(times.modified);
}

int createExclusive(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}
bool skipOn(int fd, std::uint64_t count) { return ::lseek(fd, static_cast<off_t>(count), SEEK_CUR) >= 0; }
bool truncateTo(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }
int createFolder(const QString& path) { return ::mkdir(QFile::encodeName(path).constData(), 0755); }
// lstat: a link named like the folder would lead the copy somewhere else.
bool statOf(const QString& path, bool* isFolder) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (isFolder) *isFolder = S_ISDIR(st.st_mode);
    return true;
}
bool setOpenFileTimes(int fd, const RecoveredTimes& times) {
    timespec system[2];
    toSystemTimes(times, system);
    return ::futimens(fd, system) == 0;
}
bool setPathTimes(const QString& path, const RecoveredTimes& times) {
    timespec system[2];
    toSystemTimes(times, system);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), system, AT_SYMLINK_NOFOLLOW) == 0;
}
#endif

}  // namespace

RecoveredFile::~RecoveredFile() {
    if (fd_ >= 0) ::close(fd_);
}

void RecoveredFile::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    exists_ = false;
    position_ = 0;
    error_.clear();
    times_ = RecoveredTimes();
}

void RecoveredFile::fail(const QString& what, int err) {
    if (error_.isEmpty()) error_ = what + QStringLiteral("：") + systemError(err);
}

bool RecoveredFile::create(const QString& path) {
    ignoreFileSizeSignal();
    int fd;
    do {
        fd = createExclusive(path);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        exists_ = errno == EEXIST;
        fail(QStringLiteral("无法创建文件"), errno);
        return false;
    }
    fd_ = fd;
    return true;
}

bool RecoveredFile::write(const void* data, std::size_t count) {
    if (fd_ < 0 || failed()) return false;
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(QStringLiteral("写入失败"), n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
        position_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool RecoveredFile::skipZeros(std::uint64_t count) {
    if (fd_ < 0 || failed()) return false;
    if (count > static_cast<std::uint64_t>(INT64_MAX) - position_) {
        fail(QStringLiteral("写入失败"), EFBIG);
        return false;
    }
    if (!skipOn(fd_, count)) {
        fail(QStringLiteral("写入失败"), errno);
        return false;
    }
    position_ += count;
    return true;
}

bool RecoveredFile::finish() {
    if (fd_ < 0) return false;
    if (!failed() && !truncateTo(fd_, position_))
        fail(QStringLiteral("写入失败"), errno);
    // Set last: nothing is written to the file after its times.
    setOpenFileTimes(fd_, times_);
    if (::close(fd_) != 0 && errno != EINTR) fail(QStringLiteral("写入失败"), errno);
    fd_ = -1;
    return !failed();
}

bool makeFolder(const QString& path, QString* error) {
    if (createFolder(path) == 0) return true;
    const int err = errno;
    bool isFolder = false;
    if (err == EEXIST && statOf(path, &isFolder) && isFolder) return true;
    if (error)
        *error = QStringLiteral("无法创建文件夹：") +
                 (err == EEXIST ? QStringLiteral("同名的文件或链接已存在") : systemError(err));
    return false;
}

bool setFolderTimes(const QString& path, const RecoveredTimes& times) { return setPathTimes(path, times); }

bool pathTaken(const QString& path) { return statOf(path, nullptr); }
