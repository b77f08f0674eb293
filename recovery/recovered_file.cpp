#include "recovery/recovered_file.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A file-size limit must show up as a failed write of one file, not end the
// program in the middle of a copy.
void ignoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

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
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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
    if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) {
        fail(QStringLiteral("写入失败"), errno);
        return false;
    }
    position_ += count;
    return true;
}

bool RecoveredFile::finish() {
    if (fd_ < 0) return false;
    if (!failed() && ::ftruncate(fd_, static_cast<off_t>(position_)) != 0)
        fail(QStringLiteral("写入失败"), errno);
    // Set last: nothing is written to the file after its times.
    timespec times[2];
    toSystemTimes(times_, times);
    ::futimens(fd_, times);
    if (::close(fd_) != 0 && errno != EINTR) fail(QStringLiteral("写入失败"), errno);
    fd_ = -1;
    return !failed();
}

bool makeFolder(const QString& path, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0755) == 0) return true;
    const int err = errno;
    struct stat st;
    // lstat: a link named like the folder would lead the copy somewhere else.
    if (err == EEXIST && ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (error)
        *error = QStringLiteral("无法创建文件夹：") +
                 (err == EEXIST ? QStringLiteral("同名的文件或链接已存在") : systemError(err));
    return false;
}

bool setFolderTimes(const QString& path, const RecoveredTimes& times) {
    timespec system[2];
    toSystemTimes(times, system);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), system, AT_SYMLINK_NOFOLLOW) == 0;
}

bool pathTaken(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}
