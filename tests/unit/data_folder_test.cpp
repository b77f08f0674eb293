/*
 * Runs prepareDataFolder against a fresh temporary program folder and checks which folder it
 * settles on and what the scratch files there hold. The path functions take no argument and answer
 * for the folder the last prepareDataFolder call chose, so each test calls it before using them.
 * The tests cover a first start, a second start over existing files, a read-only picture source,
 * and two ways the program folder can be blocked.
 */
#include "core/data_folder.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// The marker text keeps a missing file apart from an empty one, which the checks for empty scratch
// files rely on.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces former content, since WriteOnly truncates. A failed ASSERT leaves only this helper; the
// calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class DataFolder : public ::testing::Test {
protected:
    // Must stay declared before standby, whose initializer reads it.
    QString appFolder = testsupport::makeTempDir();
    QString standby = appFolder + QStringLiteral("/standby-source.png");

    void SetUp() override {
        // The name and test mode come before the removal because AppDataLocation depends on both;
        // otherwise another folder would be deleted.
        QCoreApplication::setApplicationName(QStringLiteral("quorvane-data-folder-test"));
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        writeFile(standby, "stand-by picture bytes");
        QFile::setPermissions(standby, QFileDevice::ReadOwner | QFileDevice::ReadOther);  // like a resource
    }
};

TEST_F(DataFolder, BesideTheProgramWithEmptyScratchFilesAndTheStandbyPicture) {
    const QString folder = prepareDataFolder(appFolder, standby);
    EXPECT_EQ(folder, appFolder + QStringLiteral("/data"));
    EXPECT_EQ(dataFolder(), folder);
    EXPECT_EQ(pictureScratchPath(), folder + QStringLiteral("/temp"));
    EXPECT_EQ(textScratchPath(), folder + QStringLiteral("/temp3"));
    EXPECT_EQ(standbyPicturePath(), folder + QStringLiteral("/temp2"));
    EXPECT_EQ(contentOf(pictureScratchPath()), QByteArray());
    EXPECT_EQ(contentOf(textScratchPath()), QByteArray());
    EXPECT_EQ(contentOf(standbyPicturePath()), QByteArray("stand-by picture bytes"));
}

TEST_F(DataFolder, ExistingScratchFilesKeepTheirDataAcrossStarts) {
    prepareDataFolder(appFolder, standby);
    writeFile(textScratchPath(), "last preview");
    // Differs from the bytes of the stand-by source, so a second start that copied the picture
    // again would show.
    writeFile(standbyPicturePath(), "picture shipped with the program");
    prepareDataFolder(appFolder, standby);
    EXPECT_EQ(contentOf(textScratchPath()), QByteArray("last preview"));
    EXPECT_EQ(contentOf(standbyPicturePath()), QByteArray("picture shipped with the program"));
}

TEST_F(DataFolder, StandbyCopiesStayReplaceableThoughTheSourceIsReadOnly) {
    prepareDataFolder(appFolder, standby);
    EXPECT_TRUE(QFileInfo(standbyPicturePath()).permissions() & QFileDevice::WriteOwner);
    // With the old file gone, the permissions checked below can only come from the new copy.
    ASSERT_TRUE(QFile::remove(pictureScratchPath()));
    ASSERT_TRUE(copyStandbyPicture(pictureScratchPath()));
    EXPECT_TRUE(QFileInfo(pictureScratchPath()).permissions() & QFileDevice::WriteOwner);
    EXPECT_EQ(contentOf(pictureScratchPath()), QByteArray("stand-by picture bytes"));
}

TEST_F(DataFolder, FallsBackToThePerUserFolderWhenTheProgramFolderCannotHoldIt) {
    // A file where the folder should be: it can be neither created nor used,
    // whoever runs the test.
    writeFile(appFolder + QStringLiteral("/data"), "not a folder");
    const QString perUser = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_EQ(prepareDataFolder(appFolder, standby), perUser);
    EXPECT_TRUE(QFileInfo(perUser + QStringLiteral("/temp")).isFile());
    EXPECT_TRUE(QFileInfo(perUser + QStringLiteral("/temp3")).isFile());
    EXPECT_EQ(contentOf(perUser + QStringLiteral("/temp2")), QByteArray("stand-by picture bytes"));
    EXPECT_EQ(contentOf(appFolder + QStringLiteral("/data")), QByteArray("not a folder"));
}

TEST_F(DataFolder, AScratchNameTakenByAFolderAlsoSendsItToThePerUserFolder) {
    // The data folder itself is usable here; one blocked name out of three is enough to reject it.
    ASSERT_TRUE(QDir().mkpath(appFolder + QStringLiteral("/data/temp3")));
    const QString perUser = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_EQ(prepareDataFolder(appFolder, standby), perUser);
    EXPECT_TRUE(QFileInfo(textScratchPath()).isFile());
}

}  // namespace
