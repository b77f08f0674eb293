// The destination guard: recovered data never goes to the drive it comes
// from, whichever partition or device stack the destination sits on; an
// image file as source is no drive.

#include "copy_support.h"

#include "recovery/copy_out.h"
#include "recovery/destination_guard.h"

#include <QFileInfo>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace copytest;

namespace {

// A sysfs tree like the kernel's: two disks with partitions, a device-mapper
// volume on a partition of each, and a RAID built on one of those.
class FakeSysfs : public ::testing::Test {
protected:
    // Builds the tree in a fresh scratch folder, so the cases give the same answers on a machine
    // with other disks. Folders come first, then the partition marks, then the links, because a
    // link needs the folder it is put in.
    void SetUp() override {
        root = scratchDir() + QStringLiteral("/sys");
        for (const char* folder : {"devices/pci/block/sda/sda1", "devices/pci/block/sda/sda2",
                                   "devices/pci/block/sdb/sdb1", "devices/virtual/block/dm-0/slaves",
                                   "devices/virtual/block/dm-1/slaves", "devices/virtual/block/md0/slaves",
                                   "dev/block"})
            ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder)));
        // A file named "partition" is what tells a partition's folder from a whole disk's in
        // sysfs. sda, sdb and the virtual devices get none; diskNodeHolding below looks for the
        // same mark.
        for (const char* partition : {"devices/pci/block/sda/sda1", "devices/pci/block/sda/sda2",
                                      "devices/pci/block/sdb/sdb1"}) {
            QFile f(root + QLatin1Char('/') + QLatin1String(partition) + QStringLiteral("/partition"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // A relative target counts from the folder that holds the link: from dm-0/slaves the four
        // ".." lead up to devices, and pci/block/sda/sda2 goes down from there.
        link("devices/virtual/block/dm-0/slaves/sda2", "../../../../pci/block/sda/sda2");
        link("devices/virtual/block/dm-1/slaves/sdb1", "../../../../pci/block/sdb/sdb1");
        // Two layers deep on purpose: md0 names dm-0, which names sda2, a partition of sda. A
        // check that followed only one layer of slaves would miss the drive.
        link("devices/virtual/block/md0/slaves/dm-0", "../../dm-0");
        // Device numbers are looked up through these MAJOR:MINOR links. 7:3 is left out, as the
        // case of a device sysfs does not know.
        link("dev/block/8:0", "../../devices/pci/block/sda");
        link("dev/block/8:1", "../../devices/pci/block/sda/sda1");
        link("dev/block/8:2", "../../devices/pci/block/sda/sda2");
        link("dev/block/8:16", "../../devices/pci/block/sdb");
        link("dev/block/8:17", "../../devices/pci/block/sdb/sdb1");
        link("dev/block/253:0", "../../devices/virtual/block/dm-0");
        link("dev/block/253:1", "../../devices/virtual/block/dm-1");
        link("dev/block/9:0", "../../devices/virtual/block/md0");
    }
    void link(const char* at, const char* target) {
        ASSERT_EQ(::symlink(target, QFile::encodeName(root + QLatin1Char('/') + QLatin1String(at)).constData()), 0);
    }
    QString root;
};

// Both numbers are traced down to whole disks before they are compared. For 9:0 against 8:0 the
// path is md0, dm-0, sda2, sda, so it is refused; 8:2 against 8:1 is refused because both
// partitions lie on sda. A device that is not found counts as being on another drive.
TEST_F(FakeSysfs, TheSourceDriveItsPartitionsAndDevicesBuiltOnThemAreRefused) {
    const struct {
        const char* what;
        dev_t destination;
        dev_t source;
        bool refused;
    } cases[] = {
        {"the drive itself", makedev(8, 0), makedev(8, 0), true},
        {"a partition of the drive", makedev(8, 1), makedev(8, 0), true},
        {"another partition of the drive a partition was opened from", makedev(8, 2), makedev(8, 1), true},
        {"a mapped volume on a partition of the drive", makedev(253, 0), makedev(8, 0), true},
        {"a RAID on that mapped volume", makedev(9, 0), makedev(8, 0), true},
        {"another drive", makedev(8, 16), makedev(8, 0), false},
        {"a partition of another drive", makedev(8, 17), makedev(8, 0), false},
        {"a mapped volume on another drive", makedev(253, 1), makedev(8, 0), false},
        {"a device sysfs does not know", makedev(7, 3), makedev(8, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceOnDrive(c.destination, c.source, root.toStdString()), c.refused) << c.what;
}

// The device node of the whole disk that holds `path`, when this system
// has one (not so in some containers).
QString diskNodeHolding(const QString& path) {
    // st_dev is the device of the file system that holds the path. Major 0 marks one without a
    // block device of its own, such as tmpfs, so there is no disk to name.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || major(st.st_dev) == 0) return QString();
    // Resolving the link gives the device's real folder, where a partition lies inside its disk.
    // The result is empty when the link does not exist.
    QString folder = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)))
                         .canonicalFilePath();
    if (folder.isEmpty()) return QString();
    // One step up from a partition is its disk: .../sda/sda1 becomes .../sda. A mapped volume has
    // no such mark and stands for itself.
    if (QFile::exists(folder + QStringLiteral("/partition"))) folder = QFileInfo(folder).path();
    const QString node = QStringLiteral("/dev/") + QFileInfo(folder).fileName();
    struct stat n;
    if (::stat(QFile::encodeName(node).constData(), &n) != 0 || !S_ISBLK(n.st_mode)) return QString();
    return node;
}

TEST(CopyGuard, ADestinationOnTheDriveBeingRecoveredIsRefused) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    const QString out = scratchDir();
    const QString node = diskNodeHolding(out);
    // Without a real disk node there is nothing to compare the destination with, so the test is
    // skipped, not failed.
    if (node.isEmpty()) GTEST_SKIP() << "the temporary folder's disk has no device node here";

    EXPECT_TRUE(destinationOnSourceDrive(out, node.toStdString()));
    // A folder not made yet is judged by the folder that will hold it.
    EXPECT_TRUE(destinationOnSourceDrive(out + QStringLiteral("/not/yet"), node.toStdString()));

    Scanned scan(image);
    scan.tickAll();
    scan.s.sourceDrivePath = node.toStdString();  // as if the drive itself were being recovered
    scan.seam.dialogAnswers = QStringList{out};
    ergodicAllItemCopy(scan.s);
    // The first message is the notice shown before a destination is asked for, the second the
    // refusal.
    ASSERT_EQ(scan.seam.messages.size(), 2);
    EXPECT_EQ(scan.seam.messages.last().first, QStringLiteral("请换个盘保存文件"));
    EXPECT_EQ(scan.seam.messages.last().second, QStringLiteral("恢复的数据不能直接保存到原盘,请将数据保存到其它盘"));
    // The file list alone would not show an empty folder made before the refusal; the entry list
    // of the next line does.
    EXPECT_TRUE(filesBelow(out).isEmpty());
    EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(scan.seam.copyProgressVisible);
}

// The folder of the image shares its file system, yet it is allowed, because the source is a
// regular file and no block device. An empty source path refuses nothing either.
TEST(CopyGuard, AnImageFileAsSourceAllowsADestinationBesideIt) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    EXPECT_FALSE(destinationOnSourceDrive(QFileInfo(image).path(), image.toStdString()));
    EXPECT_FALSE(destinationOnSourceDrive(QStringLiteral("/tmp"), std::string()));
}

// The letter is compared without regard to case, so "d:/saved/" matches "D:". A path without a
// letter matches no drive letter. No scan is needed, as the check reads the session's letter only.
TEST(CopyGuard, ADriveLetterIsComparedWhereThereAreLetters) {
    HeadlessSeam seam;
    RecoverySession s(seam);
    s.sourceDriveLetter = QStringLiteral("D:");
    EXPECT_TRUE(destinationOnRecoveredDrive(s, QStringLiteral("d:/saved/")));
    EXPECT_FALSE(destinationOnRecoveredDrive(s, QStringLiteral("E:/saved/")));
    EXPECT_FALSE(destinationOnRecoveredDrive(s, QStringLiteral("/home/saved/")));
}

}  // namespace
