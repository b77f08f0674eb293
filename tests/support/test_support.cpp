/*
 * Gives test programs their input files and runs the command-line program for them. Fixture images
 * and converted disks live in a cache folder shared between processes, so each is looked for and
 * made under a lock file; temporary folders and unzipped images belong to one process. Failures to
 * make an input are recorded as non-fatal test failures and answered with an empty result, which
 * the caller has to check. Only a missing temporary folder ends the whole program.
 */
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

// Images are kept per version of the fixture scripts and tool, so a changed
// scenario never hands out a stale image. QUORVANE_FIXTURE_CACHE lets several
// build folders (the plain and the sanitizer build) share one cache.
QString fixtureCacheDir() {
    // Worked out once a process, so scripts edited during a run do not move the folder.
    static const QString dir = [] {
        QCryptographicHash h(QCryptographicHash::Sha256);
        const QDir scripts(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR));
        QStringList files;
        // The listing is sorted by name, which keeps the digest the same from run to run. Both
        // path and contents are hashed, so renaming a script changes the folder just as editing it
        // does.
        for (const QString& sub : {QString(), QStringLiteral("scenarios")})
            for (const QString& f : QDir(scripts.filePath(sub)).entryList(QDir::Files, QDir::Name))
                // The failing-drive server serves images; it makes none.
                if (!f.endsWith(QLatin1String(".py"))) files << scripts.filePath(sub.isEmpty() ? f : sub + QLatin1Char('/') + f);
        for (const QString& f : files) {
            QFile file(f);
            if (!file.open(QIODevice::ReadOnly)) continue;
            h.addData(f.toUtf8());
            h.addData(file.readAll());
        }
        const QString base = qEnvironmentVariableIsSet("QUORVANE_FIXTURE_CACHE")
                                 ? qEnvironmentVariable("QUORVANE_FIXTURE_CACHE")
                                 : QStringLiteral(QUORVANE_FIXTURE_DIR);
        // The first 12 hex digits, 48 bits of the digest, name the folder.
        const QString path = base + QLatin1Char('/') + QString::fromLatin1(h.result().toHex().left(12));
        QDir().mkpath(path);
        return path;
    }();
    return dir;
}

}  // namespace

QString fixtureImage(const QString& name) {
    const QString dir = fixtureCacheDir();
    const QString image = dir + QLatin1Char('/') + name + QStringLiteral(".img");
    // Several test programs may ask for the same image at once.
    QLockFile lock(image + QStringLiteral(".lock"));
    // Zero turns off the age limit, 30 seconds by default, after which another process could take
    // the lock over while a long build is still going on.
    lock.setStaleLockTime(0);
    lock.lock();
    // Looked up only while holding the lock: a program that waited for another one's build finds
    // the finished image here and does not build it again.
    if (!QFileInfo::exists(image)) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NTFS_FIXTURE_TOOL"), QStringLiteral(QUORVANE_FIXTURE_TOOL));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR) + QStringLiteral("/make-fixture.sh"),
                {name, image});
        p.waitForFinished(600000);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            ADD_FAILURE() << "fixture " << name.toStdString() << " could not be built:\n"
                          << p.readAll().toStdString();
            // The file's existence is the sole sign that it was built, so a partial one left here
            // would be handed out by the next call.
            QFile::remove(image);
            return QString();
        }
    }
    return image;
}

// The given entries are laid over the inherited environment and replace variables of the same
// name. The two output streams stay separate, and a crash is reported as status -1.
QByteArray runCli(const QStringList& arguments, const QStringList& environment, int* status,
                  QByteArray* errorOutput) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        // Split at the first equals sign only, so a value may contain more of them: "A=b=c" sets A
        // to "b=c".
        const int eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    // Set after the caller's entries, so they cannot override it; the program then needs no
    // display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUORVANE_CLI), arguments);
    p.waitForFinished(1800000);
    if (status) *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (errorOutput) *errorOutput = p.readAllStandardError();
    return p.readAllStandardOutput();
}

// The disks are joined with colons, so a path containing a colon cannot be passed. Positions in
// the output list count the non-empty lines only.
CliLines runCliOn(const QStringList& arguments, const QStringList& disks) {
    CliLines run;
    QByteArray err;
    const QByteArray out =
        runCli(arguments, {QStringLiteral("QUORVANE_DISKS=") + disks.join(QLatin1Char(':'))}, &run.status, &err);
    run.out = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(err);
    return run;
}

// Reads through the device instead of loading the file whole. An empty file still gets a digest of
// 32 digits; the empty text is kept for a file that cannot be opened.
QString fileMd5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

QVector<QStringList> tsvRowsBeside(const QString& image, const QString& name) {
    QVector<QStringList> rows;
    QFile file(image + QStringLiteral(".d/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no " << name.toStdString() << " beside " << image.toStdString();
        return rows;
    }
    QTextStream in(&file);
    // Has to come before the first read, or the text would be decoded with the locale's codec.
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Empty fields are kept, so column numbers hold: two tabs in a row give an empty column
        // between them.
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) rows.append(line.split(QLatin1Char('\t')));
    }
    return rows;
}

// Compare the result only with others from this function: size and extent offsets are hashed along
// with the data, so it differs from a plain SHA-256 of the file. A file of 1048576 bytes with data
// in its first 4096 hashes the size, the offset 0 and those 4096 bytes.
QByteArray fileSha256(const QString& path) {
    // Holes of sparse images are skipped (they read as zeros anyway): the
    // digest covers the size and each data extent with its offset.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    h.addData(reinterpret_cast<const char*>(&size), sizeof size);
    std::vector<char> buffer(1 << 20);
    off_t pos = 0;
    while (pos < size) {
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        // No data at or after this position means the rest is one hole. A file that is all hole is
        // thus hashed by its size alone.
        if (data < 0) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        h.addData(reinterpret_cast<const char*>(&data), sizeof data);
        for (off_t at = data; at < hole;) {
            // At most 1 MiB at a time and never past the extent: one of 2.5 MiB takes at least
            // three reads. This bound also lets the length fit the int below.
            const ssize_t n = ::pread(fd, buffer.data(), std::min<off_t>(hole - at, buffer.size()), at);
            if (n <= 0) break;
            h.addData(buffer.data(), static_cast<int>(n));
            at += n;
        }
        pos = hole;
    }
    ::close(fd);
    return h.result().toHex();
}

QString makeTempDir() {
    // The folders go when the test program ends: the damaged copies of
    // fixture images that tests make in them add up to gigabytes over a
    // few runs.
    static std::vector<std::unique_ptr<QTemporaryDir>> made;
    // Held by pointer because the folder object cannot be copied; its destructor deletes the
    // folder, so it has to stay in the static list until the program exits.
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quorvane-test-XXXXXX"));
    // An empty path would be the current folder, and tests remove what they
    // were given when done: with a full disk that removed the test programs
    // themselves. No test goes on without its folder.
    if (!dir->isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder in %s: %s\n", qPrintable(QDir::tempPath()),
                     qPrintable(dir->errorString()));
        std::abort();
    }
    const QString path = dir->path();
    made.push_back(std::move(dir));
    return path;
}

// All zips unpack into one folder without their inner paths, so image names have to differ between
// zips. One run unpacks every .dd file of a zip, and later calls for its other images find them in
// place.
QString windowsImage(const QString& zip, const QString& image) {
    static const QString folder = makeTempDir();
    const QString path = folder + QLatin1Char('/') + image;
    if (QFile::exists(path)) return path;
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-j"),
                                          QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/windows/") + zip,
                                          QStringLiteral("*.dd"), QStringLiteral("-d"), folder});
    // The last check catches a zip that unpacked well but does not hold the wanted image.
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0 || !QFile::exists(path)) {
        ADD_FAILURE() << "cannot unzip " << zip.toStdString() << ": " << unzip.readAllStandardError().toStdString();
        return QString();
    }
    return path;
}

QString rawOfContainer(const QString& container) {
    const QString source = QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/") + container;
    const QFileInfo info(source);
    // Part of the container's MD5 is in the name, so a changed container is converted anew even
    // where the cache folder stays the same.
    const QString raw = fixtureCacheDir() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-') +
                        fileMd5(source).left(12) + QStringLiteral(".raw");
    QLockFile lock(raw + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    lock.lock();
    if (QFileInfo::exists(raw)) return raw;
    // Made under another name first: a conversion cut short is never taken
    // for the disk.
    const QString partial = raw + QStringLiteral(".part");
    QProcess convert;
    convert.setProcessChannelMode(QProcess::MergedChannels);
    convert.start(QStringLiteral("qemu-img"), {QStringLiteral("convert"), QStringLiteral("-O"), QStringLiteral("raw"),
                                               source, partial});
    // The rename comes last and stays within one folder, so the final name appears only for a
    // complete conversion; if it fails, that counts as a failed conversion.
    if (!convert.waitForFinished(120000) || convert.exitCode() != 0 || !QFile::rename(partial, raw)) {
        ADD_FAILURE() << "cannot convert " << source.toStdString() << ": " << convert.readAll().toStdString();
        QFile::remove(partial);
        return QString();
    }
    return raw;
}

}  // namespace testsupport
