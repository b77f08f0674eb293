/*
 * Runs a Python FUSE server as a child process and waits for the image it serves to appear below a
 * fresh temporary folder. The constructor writes the bad ranges to a file, starts the script and
 * polls; it ends either with mounted_ true or with whyNot_ filled in. The read counts come from a
 * second file of the mount, reads, and are cleared through a third, reset, so both need a live
 * mount. The destructor unmounts first, because a folder that is still a mount point cannot be
 * removed.
 */
#include "support/failing_drive.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace testsupport {

namespace {

// The script's exit status for "FUSE cannot be used here".
constexpr int kCannotRun = 77;
constexpr int kMountWaitSteps = 200;  // of 50 ms: 10 s at most

// Debian's interpreter, which sees python3-fusepy, before any other on PATH.
QString python() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

// True only for a normal exit with status 0. A program that cannot be started, or runs past 10 s,
// gives false. Its output stays in the QProcess and goes with it.
bool runQuietly(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Asks the kernel's table instead of calling stat on the path, since stat fails on a mount whose
// server has died. The second field of each line is the mount point.
bool isMountPoint(const QString& path) {
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = QFile::encodeName(path);
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 1 && fields[1] == wanted) return true;
    }
    return false;
}

// Tries the tools in turn until one succeeds. A lazy unmount detaches the folder at once even
// while files in it are open; the plain one fails then.
void unmountPath(const QString& mountPoint, bool lazy) {
    QStringList arguments{QStringLiteral("-u")};
    if (lazy) arguments << QStringLiteral("-z");
    for (const char* tool : {"fusermount", "fusermount3"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        if (!found.isEmpty() && runQuietly(found, arguments + QStringList{mountPoint})) return;
    }
    runQuietly(QStringLiteral("umount"), (lazy ? QStringList{QStringLiteral("-l")} : QStringList{}) << mountPoint);
}

}  // namespace

FailingDrive::FailingDrive(const QString& image, const std::vector<Sectors>& bad, double delaySeconds) {
    dir_ = makeTempDir();
    mountPoint_ = dir_ + QStringLiteral("/mnt");
    QDir().mkpath(mountPoint_);
    const QString badFile = dir_ + QStringLiteral("/bad-sectors");
    {
        // The scope closes the file before the script starts. The stream is destroyed first and
        // flushes its text into the file.
        QFile f(badFile);
        if (!f.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write " << badFile.toStdString();
            whyNot_ = QStringLiteral("no list of bad sectors");
            return;
        }
        QTextStream out(&f);
        for (const Sectors& s : bad) out << s.first << '-' << s.last << '\n';
    }
    QStringList arguments{QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR) + QStringLiteral("/failing-drive.py"),
                          image,
                          mountPoint_,
                          QStringLiteral("--bad-file"),
                          badFile,
                          QStringLiteral("--exit-with-parent")};
    if (delaySeconds > 0) arguments << QStringLiteral("--delay") << QString::number(delaySeconds);
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    server_.start(python(), arguments);
    if (!server_.waitForStarted(10000)) {
        whyNot_ = QStringLiteral("python3 cannot be started");
        return;
    }
    const QByteArray served = QFile::encodeName(path());
    // The folder was empty before, so disk.img can be found only once the mount is up. The wait is
    // both the pause between tries and the check for a server that has already exited.
    for (int step = 0; step < kMountWaitSteps; ++step) {
        struct stat st {};
        if (::stat(served.constData(), &st) == 0) {
            mounted_ = true;
            return;
        }
        if (server_.waitForFinished(50)) break;
    }
    const QString said = QString::fromLocal8Bit(server_.readAllStandardError()).trimmed();
    // The exit code means something only once the process has ended, so the state is tested first.
    // Status 77 leaves the test free to skip; anything else, a timeout included, fails it.
    if (server_.state() == QProcess::NotRunning && server_.exitStatus() == QProcess::NormalExit &&
        server_.exitCode() == kCannotRun) {
        whyNot_ = said;
        return;
    }
    whyNot_ = QStringLiteral("the failing drive did not mount: ") + said;
    ADD_FAILURE() << whyNot_.toStdString();
    unmount();
}

FailingDrive::~FailingDrive() {
    unmount();
    // rmdir removes only empty folders, so a mount that is still there is not emptied through this
    // path.
    QDir().rmdir(mountPoint_);
    QFile::remove(dir_ + QStringLiteral("/bad-sectors"));
    QDir().rmdir(dir_);
}

// May run twice, after a failed mount and again from the destructor; with the server gone and
// nothing mounted it changes nothing.
void FailingDrive::unmount() {
    if (server_.state() != QProcess::NotRunning) {
        // Unmounting ends the server's loop; SIGTERM and then SIGKILL only
        // when it does not go.
        unmountPath(mountPoint_, false);
        if (!server_.waitForFinished(10000)) {
            server_.terminate();
            if (!server_.waitForFinished(5000)) {
                server_.kill();
                server_.waitForFinished(5000);
            }
        }
    }
    // A killed server, or a file a test left open, leaves the mount behind.
    if (isMountPoint(mountPoint_)) unmountPath(mountPoint_, true);
    mounted_ = false;
}

QString FailingDrive::path() const { return mountPoint_ + QStringLiteral("/disk.img"); }

std::map<std::uint64_t, int> FailingDrive::allReads() const {
    std::map<std::uint64_t, int> counts;
    QFile f(mountPoint_ + QStringLiteral("/reads"));
    if (!mounted_ || !f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the read counts of the failing drive cannot be read";
        return counts;
    }
    // A line "2048 3" gives counts[2048] = 3. The empty piece after the last newline has one field
    // and is skipped.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2) counts[fields[0].toULongLong()] = fields[1].toInt();
    }
    return counts;
}

// Fetches the whole list on each call. 0 means never read, or an unreadable list, which has then
// already failed the test.
int FailingDrive::readsOf(std::uint64_t sector) const {
    const auto counts = allReads();
    const auto it = counts.find(sector);
    return it == counts.end() ? 0 : it->second;
}

void FailingDrive::resetReads() {
    QFile f(mountPoint_ + QStringLiteral("/reset"));
    // mounted_ comes first: without the mount, opening for writing would create an ordinary file
    // in the folder and keep rmdir from removing it.
    if (!mounted_ || !f.open(QIODevice::WriteOnly) || f.write("0\n", 2) != 2)
        ADD_FAILURE() << "the read counts of the failing drive cannot be reset";
}

}  // namespace testsupport
