// quorvane-cli as a Unix tool: an exit status for each way a run ends, the
// path and the reason of a drive that cannot be opened, nothing on standard
// error but real problems, and SIGINT or SIGTERM stopping a long scan or deep
// scan at once.
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

struct CliRun {
    int status = -1;
    QByteArray out, err;
};

// Runs the companion as a script would, without XDG_RUNTIME_DIR; `limit`
// (KiB) caps the size of files it may write.
CliRun run(const QStringList& arguments, const QString& disks, int limit = 0) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_DISKS"), disks);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    if (limit > 0)
        p.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"),
                                                       QStringLiteral("ulimit -f %1; exec \"$0\" \"$@\"").arg(limit),
                                                       QStringLiteral(QUORVANE_CLI)} +
                                               arguments);
    else
        p.start(QStringLiteral(QUORVANE_CLI), arguments);
    p.waitForFinished(300000);
    CliRun r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

TEST(CliExit, EachWayARunEndsHasItsStatusAndOnlyProblemsGoToStandardError) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    const QString missing = QStringLiteral("/nonexistent/lost.img");
    const QString dest = testsupport::makeTempDir();
    const struct {
        const char* what;
        QStringList arguments;
        QString disks;
        int limitKiB;
        int status;
        const char* error;  // in standard error; nullptr: standard error stays empty
        const char* output; // in standard output
    } cases[] = {
        {"help", {"--help"}, image, 0, 0, nullptr, "exit status"},
        {"short help", {"-h"}, image, 0, 0, nullptr, "quorvane-cli scan ROW"},
        {"help after a command", {"copy", "--help"}, image, 0, 0, nullptr, "quorvane-cli copy ROW DEST"},
        {"version", {"--version"}, image, 0, 0, nullptr, "quorvane-cli 2."},
        {"a scan", {"scan", "0"}, image, 0, 0, nullptr, "Populated/Docs"},
        {"the disk list", {"disks"}, image, 0, 0, nullptr, "Populated"},
        {"no command", {}, image, 0, 64, "usage: quorvane-cli", ""},
        {"unknown command", {"frobnicate"}, image, 0, 64, "unknown command \"frobnicate\"", ""},
        {"no row", {"scan"}, image, 0, 64, "usage: scan ROW", ""},
        {"a row that is no number", {"copy", "first", dest}, image, 0, 64, "ROW must be a disk-list row number", ""},
        {"retries without a number", {"--retries", "many", "disks"}, image, 0, 64, "--retries takes", ""},
        {"a missing image listed", {"disks"}, missing, 0, 1,
         "quorvane-cli: cannot open /nonexistent/lost.img (drive 0): No such file or directory", ""},
        {"a missing image scanned", {"scan", "0"}, missing, 0, 1,
         "quorvane-cli: cannot open /nonexistent/lost.img (drive 0): No such file or directory", ""},
        {"a missing image before a good one", {"scan", "0"}, missing + QLatin1Char(':') + image, 0, 1,
         "cannot open /nonexistent/lost.img (drive 0)", ""},
        {"a row past the list", {"scan", "5"}, image, 0, 1, "no disk-list row 5 (the list has 2 rows)", ""},
        {"files that could not be written whole", {"copy", "0", dest + "/limited", "Populated/Sizes"}, image, 2048,
         2, "Populated/Sizes/big-5MiB.bin\t写入失败", "Populated/Sizes/size-10000.bin\t10000"},
        {"a search that finds nothing", {"scan", "1"}, image, 0, 3, "搜索结束：没有找到分区表之外的NTFS分区", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = run(c.arguments, c.disks, c.limitKiB);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (c.error)
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.error))) << r.err.toStdString();
        else
            EXPECT_EQ(r.err, QByteArray()) << "standard error holds no warning when nothing is wrong";
        EXPECT_TRUE(QString::fromUtf8(r.out).contains(QString::fromUtf8(c.output))) << r.out.toStdString();
    }
}

// The bytes the process has read so far.
qint64 bytesRead(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The lost-partition search and the deep scan of a 20 GiB disk read for
// many seconds; the signal is sent once each has read a good part, and the
// run ends at once with status 4, saying so (the deep scan also how far its
// sweep had come, neither at its start nor at its end).
TEST(CliExit, SigintOrSigtermStopsALongSearchAtOnceWithStatusFour) {
    const QString image = testsupport::fixtureImage(QStringLiteral("lost-deleted-entry"));
    ASSERT_FALSE(image.isEmpty());
    const QString dest = QDir::temp().filePath(QStringLiteral("quorvane-cli-exit-carve"));
    QDir(dest).removeRecursively();
    const struct {
        QStringList arguments;
        qint64 readFirst;
        const char* said;  // before " stopped by SIGxxx"
    } runs[] = {
        {{QStringLiteral("scan"), QStringLiteral("0")}, 256 << 20, "quorvane-cli: the scan"},
        {{QStringLiteral("carve"), QStringLiteral("0"), dest}, qint64(1) << 30,
         "quorvane-cli: the deep scan, at ([0-9]+\\.[0-9])% of its area,"},
    };
    for (const auto& r : runs)
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE((r.arguments.first() + (signal == SIGINT ? " SIGINT" : " SIGTERM")).toStdString());
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QUORVANE_DISKS"), image);
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(QUORVANE_CLI), r.arguments);
            ASSERT_TRUE(p.waitForStarted());
            // Well into the work: the disk list and the start read far less.
            QElapsedTimer waited;
            waited.start();
            while (bytesRead(p.processId()) < r.readFirst && p.state() == QProcess::Running && waited.elapsed() < 120000)
                QThread::msleep(20);
            ASSERT_EQ(p.state(), QProcess::Running) << "it ended before the signal: " << p.readAllStandardError().toStdString();
            QElapsedTimer stopping;
            stopping.start();
            ::kill(static_cast<pid_t>(p.processId()), signal);
            // A hang guard, not a speed test: the run checks for a stop at
            // least every thousand sectors.
            ASSERT_TRUE(p.waitForFinished(10000));
            std::printf("stopped %lld ms after the signal\n", static_cast<long long>(stopping.elapsed()));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 4);
            const QString errors = QString::fromUtf8(p.readAllStandardError());
            const QRegularExpression said(QStringLiteral("^%1 stopped by %2")
                                              .arg(QString::fromLatin1(r.said),
                                                   signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")),
                                          QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = said.match(errors);
            ASSERT_TRUE(m.hasMatch()) << errors.toStdString();
            if (m.lastCapturedIndex() == 1) {
                EXPECT_GT(m.captured(1).toDouble(), 0.0) << "the sweep had read a gigabyte";
                EXPECT_LT(m.captured(1).toDouble(), 100.0);
            }
        }
    QDir(dest).removeRecursively();
}

}  // namespace
