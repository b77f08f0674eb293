// Disks inside containers read as the drives they hold, on containers real
// tools wrote: qemu-img's VHD (fixed, dynamic, and a dynamic one made a
// differencing child), VHDX, VMDK (sparse, flat, streamOptimized) and qcow2
// (plain, compressed, a child on a backing file written through qemu-io),
// ewfacquire's E01 in segments, a split raw image,
// and two public samples (an E01 and a qcow2 version 3 of volumes Windows
// made). Each lists, images, scans and copies as its raw disk does; the
// damaged ones are refused naming what is wrong, and a chunk that fails its
// checksum is unreadable sectors, not data.

#include "core/headless_seam.h"
#include "disk/platform.h"
#include "scan/open_image.h"
#include "scan/session.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using testsupport::fixtureImage;

namespace {

struct CliRun {
    int status = -1;
    QString out;
    QString err;
};

CliRun cli(const QStringList& arguments, const QString& disk) {
    CliRun run;
    QByteArray err;
    run.out = QString::fromUtf8(
        testsupport::runCli(arguments, {QStringLiteral("QUORVANE_DISKS=") + disk}, &run.status, &err));
    run.err = QString::fromUtf8(err);
    return run;
}

// Every file below `folder`: its path inside and its MD5 (folders: "-").
QMap<QString, QString> treeDigests(const QString& folder) {
    QMap<QString, QString> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString inside = QDir(folder).relativeFilePath(path);
        if (inside == QStringLiteral("恢复报告.txt")) continue;  // names the source, which differs
        tree.insert(inside, it.fileInfo().isDir() ? QStringLiteral("-") : testsupport::fileMd5(path));
    }
    return tree;
}

// The raw disk qemu-img makes of a container: what its disk is, byte for byte.
QString qemuRaw(const QString& container, const char* format, const QString& folder) {
    const QString out = folder + QStringLiteral("/qemu.raw");
    QFile::remove(out);
    QProcess p;
    // The format named: qemu-img takes a fixed VHD, whose signature is at
    // its end, for a raw image otherwise.
    p.start(QStringLiteral("qemu-img"), {QStringLiteral("convert"), QStringLiteral("-f"), QString::fromLatin1(format),
                                          QStringLiteral("-O"), QStringLiteral("raw"), container, out});
    EXPECT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    return out;
}

const QString kOpenFailed = QStringLiteral("quorvane-cli: cannot open %1 (drive 0): %2\n");

class ContainerDisks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { raw = new QString(fixtureImage(QStringLiteral("containers"))); }
    static void TearDownTestSuite() { delete raw; }
    void SetUp() override { ASSERT_FALSE(raw->isEmpty()); }
    static QString box(const char* name) { return *raw + QStringLiteral(".d/containers/") + QString::fromUtf8(name); }

    // What the raw disk `disk` lists, scans and copies, kept per disk.
    struct Truth {
        QString disks, scan;
        QString search;  // the lost-partition search of the drive row, as it ends
        QMap<QString, QString> files;
    };
    static const Truth& truthOf(const QString& disk) {
        static QMap<QString, Truth> truths;
        if (!truths.contains(disk)) {
            Truth t;
            t.disks = cli({QStringLiteral("disks")}, disk).out;
            t.scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, disk).out;
            const CliRun search = cli({QStringLiteral("scan"), QStringLiteral("1")}, disk);
            t.search = QString::number(search.status) + search.out + search.err;
            const QString dest = testsupport::makeTempDir();
            const CliRun copy = cli({QStringLiteral("copy"), QStringLiteral("0"), dest}, disk);
            EXPECT_EQ(copy.status, 0) << copy.err.toStdString();
            t.files = treeDigests(dest);
            truths.insert(disk, t);
        }
        return truths[disk];
    }

    // `container` lists, scans, searches for lost partitions and copies as
    // `rawDisk`, and `image` of its
    // drive row writes the disk qemu-img reads in it (`truthRaw`).
    static void expectReadAs(const QString& container, const QString& rawDisk, const QString& truthRaw) {
        const Truth& truth = truthOf(rawDisk);
        EXPECT_EQ(cli({QStringLiteral("disks")}, container).out, truth.disks);
        const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, container);
        EXPECT_EQ(scan.status, 0) << scan.err.toStdString();
        EXPECT_EQ(scan.out, truth.scan);
        EXPECT_GT(scan.out.count(QLatin1Char('\n')), 5);
        const CliRun search = cli({QStringLiteral("scan"), QStringLiteral("1")}, container);
        EXPECT_EQ(QString::number(search.status) + search.out + search.err, truth.search);
        const QString dest = testsupport::makeTempDir();
        const CliRun copy = cli({QStringLiteral("copy"), QStringLiteral("0"), dest}, container);
        EXPECT_EQ(copy.status, 0) << copy.err.toStdString();
        EXPECT_EQ(treeDigests(dest), truth.files);
        EXPECT_FALSE(truth.files.isEmpty());
        const QString image = testsupport::makeTempDir() + QStringLiteral("/disk.raw");
        const CliRun imaged = cli({QStringLiteral("image"), QStringLiteral("1"), image}, container);
        EXPECT_EQ(imaged.status, 0) << imaged.err.toStdString();
        // By content: the image's holes need not lie where the truth's do.
        EXPECT_EQ(testsupport::fileMd5(image), testsupport::fileMd5(truthRaw));
        QFile::remove(image);
    }

    static QString* raw;  // the fresh-small disk the containers hold
};
QString* ContainerDisks::raw = nullptr;

// Each container, and a split raw image, is its disk. A container given under
// a name that says "raw image" is still read as what its signature says.
TEST_F(ContainerDisks, EachContainerIsReadAsItsDisk) {
    const QString scratch = testsupport::makeTempDir();
    const struct {
        const char* name;
        const char* format;
    } made[] = {{"disk.vhdx", "vhdx"},   {"disk.vhd", "vpc"},     {"fixed.vhd", "vpc"},
                {"disk.vmdk", "vmdk"},   {"flat.vmdk", "vmdk"},   {"stream.vmdk", "vmdk"},
                {"disk.qcow2", "qcow2"}, {"packed.qcow2", "qcow2"}};
    for (const auto& m : made) {
        SCOPED_TRACE(m.name);
        expectReadAs(box(m.name), *raw, qemuRaw(box(m.name), m.format, scratch));
    }
    SCOPED_TRACE("E01 in four segments");
    expectReadAs(box("e01/disk.E01"), *raw, *raw);

    SCOPED_TRACE("qcow2 named .img");
    const QString lying = scratch + QStringLiteral("/disk.img");
    ASSERT_TRUE(QFile::link(box("disk.qcow2"), lying));
    expectReadAs(lying, *raw, *raw);

    SCOPED_TRACE("split raw");
    for (const QStringList& named : {QStringList{QStringLiteral("-d"), QStringLiteral("-a"), QStringLiteral("3"),
                                                 QStringLiteral("--numeric-suffixes=1"), QStringLiteral("part.")},
                                     QStringList{QStringLiteral("lettered.")}}) {
        QProcess split;
        split.setWorkingDirectory(scratch);
        split.start(QStringLiteral("split"),
                    QStringList{QStringLiteral("-b"), QStringLiteral("24M")} + named.mid(0, named.size() - 1) +
                        QStringList{*raw, named.last()});
        ASSERT_TRUE(split.waitForFinished(60000) && split.exitCode() == 0);
    }
    expectReadAs(scratch + QStringLiteral("/part.001"), *raw, *raw);
    expectReadAs(scratch + QStringLiteral("/lettered.aa"), *raw, *raw);
    // The middle part gone: the first two are no disk.
    ASSERT_TRUE(QFile::remove(scratch + QStringLiteral("/part.002")));
    const QString first = scratch + QStringLiteral("/part.001");
    const CliRun gap = cli({QStringLiteral("disks")}, first);
    EXPECT_EQ(gap.status, 1);
    EXPECT_EQ(gap.err, kOpenFailed.arg(first, QStringLiteral("缺少镜像的组成文件：part.002")));
}

// A record file made from a container names it, and loading it reopens it.
TEST_F(ContainerDisks, ARecordOfAContainerReopensIt) {
    const QString record = testsupport::makeTempDir() + QStringLiteral("/vhdx.dscn");
    const QString vhdx = box("disk.vhdx");
    const CliRun saved = cli({QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("0"), record}, vhdx);
    ASSERT_EQ(saved.status, 0) << saved.err.toStdString();
    const CliRun loaded = cli({QStringLiteral("record"), QStringLiteral("load"), record, QStringLiteral("--expand")}, vhdx);
    EXPECT_EQ(loaded.status, 0) << loaded.err.toStdString();
    EXPECT_TRUE(loaded.out.contains(QStringLiteral("Fresh/Notes/letter.txt"))) << loaded.out.toStdString();
}

// A qcow2 child whose letter.txt was written anew, and a differencing VHD
// holding the block of that change alone, read through to their backing
// file or parent for the rest: each is the changed disk, not the base.
TEST_F(ContainerDisks, AChildReadsItsChangesOverItsBackingFile) {
    const QString changed = box("changed.raw");
    expectReadAs(box("child/child.qcow2"), changed, changed);
    EXPECT_NE(truthOf(changed).files, truthOf(*raw).files);

    // The VHD's disk is its parent's size: the changed disk and the zeros
    // qemu-img rounds a VHD up with.
    const QString scratch = testsupport::makeTempDir();
    const QString padded = scratch + QStringLiteral("/changed-vhd.raw");
    ASSERT_TRUE(QFile::copy(changed, padded));
    ASSERT_TRUE(QFile(padded).resize(QFileInfo(qemuRaw(box("disk.vhd"), "vpc", scratch)).size()));
    expectReadAs(box("child-vhd/child.vhd"), changed, padded);
}

// What cannot be read whole is refused naming the file at fault, in the
// command line and in the window, with the exit status of other open errors.
TEST_F(ContainerDisks, DamagedAndIncompleteContainersAreRefusedNamingTheFault) {
    const QString scratch = testsupport::makeTempDir();
    for (const char* segment : {"disk.E01", "disk.E02", "disk.E04"})
        ASSERT_TRUE(QFile::link(box("e01/") + QString::fromLatin1(segment),
                                scratch + QStringLiteral("/") + QString::fromLatin1(segment)));
    // A qcow2 cut to less than a sector: still a container, never a raw disk.
    const QString tiny = scratch + QStringLiteral("/tiny.qcow2");
    {
        QFile whole(box("disk.qcow2")), cut(tiny);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(300));
    }
    const struct {
        QString path;
        QString cli;     // after "cannot open PATH (drive 0): "
        QString window;  // after "PATH："
    } cases[] = {
        {box("cut/disk.E01"), QStringLiteral("a damaged E01 container: disk.E01 is cut short: its sections run past its end"),
         QStringLiteral("这个E01镜像文件已损坏，无法读取：disk.E01 is cut short: its sections run past its end")},
        {scratch + QStringLiteral("/disk.E01"), QStringLiteral("缺少镜像的组成文件：disk.E03"),
         QStringLiteral("缺少镜像的组成文件：disk.E03")},
        {tiny, QStringLiteral("a damaged QCOW2 container: its first cluster table lies past the end of the file"),
         QStringLiteral("这个QCOW2镜像文件已损坏，无法读取：its first cluster table lies past the end of the file")},
        {box("no-extent/flat.vmdk"), QStringLiteral("缺少镜像的组成文件：flat-flat.vmdk"),
         QStringLiteral("缺少镜像的组成文件：flat-flat.vmdk")},
        {box("orphan/child.qcow2"), QStringLiteral("缺少镜像的组成文件：base.qcow2"),
         QStringLiteral("缺少镜像的组成文件：base.qcow2")},
        {box("orphan-vhd/child.vhd"), QStringLiteral("缺少镜像的组成文件：base.vhd"),
         QStringLiteral("缺少镜像的组成文件：base.vhd")},
        {box("disk.vdi"),
         QStringLiteral("a disk image in a container file (VDI), not a raw disk image: it cannot be read directly yet"),
         QStringLiteral("这是一个VDI磁盘镜像文件，暂不能直接读取")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        for (const QStringList& arguments : {QStringList{QStringLiteral("disks")},
                                             QStringList{QStringLiteral("scan"), QStringLiteral("0")}}) {
            const CliRun run = cli(arguments, c.path);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            EXPECT_EQ(run.err, kOpenFailed.arg(c.path, c.cli));
        }
        platform::forgetAddedDrives();
        qputenv("QUORVANE_DISKS", QFile::encodeName(*raw));
        HeadlessSeam seam;
        RecoverySession s(seam);
        const OpenImageOutcome opened = openDiskImages(s, {c.path});
        EXPECT_TRUE(opened.added.isEmpty());
        EXPECT_EQ(opened.problems, QStringList{c.path + QStringLiteral("：") + c.window});
    }
    platform::forgetAddedDrives();
    qunsetenv("QUORVANE_DISKS");
}

// An E01 chunk whose checksum fails is unreadable sectors: the scan lists
// everything, the copy says which file lost which bytes, and every other
// file is copied byte-exact.
TEST_F(ContainerDisks, AChunkFailingItsChecksumIsUnreadableSectors) {
    const QString bad = box("bad-chunk/disk.E01");
    const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, bad);
    EXPECT_EQ(scan.out, truthOf(*raw).scan);
    const QString dest = testsupport::makeTempDir();
    const CliRun copy = cli({QStringLiteral("copy"), QStringLiteral("0"), dest}, bad);
    EXPECT_NE(copy.status, 0);
    EXPECT_TRUE(copy.out.contains(QStringLiteral("letter.txt")) || copy.err.contains(QStringLiteral("letter.txt")))
        << copy.out.toStdString() << copy.err.toStdString();
    QFile report(dest + QStringLiteral("/恢复报告.txt"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString told = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(told.contains(QStringLiteral("letter.txt"))) << told.toStdString();
    QMap<QString, QString> copied = treeDigests(dest);
    QMap<QString, QString> truth = truthOf(*raw).files;
    const QString letter = QStringLiteral("Fresh/Notes/letter.txt");
    ASSERT_TRUE(truth.contains(letter));
    EXPECT_NE(copied.value(letter), truth.value(letter));
    copied.remove(letter);
    truth.remove(letter);
    EXPECT_EQ(copied, truth);
}

// The public samples: every file the answers list is there with its MD5,
// and the E01's disk is the media its DFXML hashes.
TEST_F(ContainerDisks, PublicSamplesGiveTheirAnswers) {
    const QString dir = QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/windows/");
    const struct {
        QString image;
        QString row;   // disk-list row of the volume
        QString path;  // a file the answers list
        QString md5;
    } cases[] = {
        {dir + QStringLiteral("windows_volume.qcow2"), QStringLiteral("0"),
         QStringLiteral("Windows/System32/config/syslog"), QStringLiteral("8b32710e60ce9f650b8b4dcc2b3ee927")},
        {dir + QStringLiteral("imageformat_mmls_1.E01"), QStringLiteral("0"),
         QStringLiteral("System Volume Information/IndexerVolumeGuid"), QStringLiteral("65c6c3322232cc91420100456b3fc849")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        const QString dest = testsupport::makeTempDir();
        const CliRun copy = cli({QStringLiteral("copy"), c.row, dest}, c.image);
        EXPECT_EQ(copy.status, 0) << copy.err.toStdString();
        QDirIterator it(dest, QDirIterator::Subdirectories);
        QString found;
        while (it.hasNext()) {
            const QString p = it.next();
            if (p.endsWith(QStringLiteral("/") + c.path)) found = p;
        }
        ASSERT_FALSE(found.isEmpty()) << c.path.toStdString();
        EXPECT_EQ(testsupport::fileMd5(found), c.md5);
    }
    const QString image = testsupport::makeTempDir() + QStringLiteral("/mmls.raw");
    const CliRun imaged = cli({QStringLiteral("image"), QStringLiteral("2"), image},
                              dir + QStringLiteral("imageformat_mmls_1.E01"));
    EXPECT_EQ(imaged.status, 0) << imaged.err.toStdString();
    EXPECT_EQ(testsupport::fileMd5(image), QStringLiteral("8ec671e301095c258224aad701740503"));
}

}  // namespace
