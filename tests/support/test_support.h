#pragma once
// Shared helpers of the test programs.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace testsupport {

// Path of the fixture image built from scenario `name` (tests/fixtures),
// building it on first use. Fails the calling test when it cannot be built.
QString fixtureImage(const QString& name);

// Runs quorvane-cli with `arguments` and extra environment entries
// ("NAME=value"); returns standard output; `status` gets the exit code.
QByteArray runCli(const QStringList& arguments, const QStringList& environment = {},
                  int* status = nullptr, QByteArray* errorOutput = nullptr);

// quorvane-cli run on the drives `disks` (QUORVANE_DISKS): its exit code, its
// standard output as lines (empty ones left out) and its standard error.
struct CliLines {
    int status = -1;
    QStringList out;
    QString err;
};
CliLines runCliOn(const QStringList& arguments, const QStringList& disks);

// SHA-256 of a file's bytes, hex; empty when it cannot be read.
QByteArray fileSha256(const QString& path);

// MD5 of a file's bytes, lower-case hex (the digests test images publish);
// empty when it cannot be read.
QString fileMd5(const QString& path);

// The rows of the tab-separated file `name` in the folder beside a fixture
// image (IMAGE.d), split at the tabs; empty lines and comment lines (#) are
// left out. A file that cannot be read fails the test.
QVector<QStringList> tsvRowsBeside(const QString& image, const QString& name);

// A fresh empty folder below the system's temporary folder.
QString makeTempDir();

// The image `image` inside `zip`, one of the zips of Windows-made volumes
// in tests/fixtures/windows, unzipped once a test program.
QString windowsImage(const QString& zip, const QString& image);

// The raw disk of a qcow2 container in tests/fixtures (`container`, its path
// there), converted once by qemu-img into the fixture cache. Fails the
// calling test when it cannot be made.
QString rawOfContainer(const QString& container);

}  // namespace testsupport
