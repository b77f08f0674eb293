// Images with a rescue map read like the failing drive they were copied
// from: only what the map marks rescued can be read.
#include "disk/mapped_image.h"
#include "disk/platform.h"
#include "support/test_support.h"

#include <QDir>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

using rescue::RescueMap;
using rescue::Status;

namespace {

// Sector size in bytes; the offsets below are written as multiples of it.
constexpr std::uint64_t S = 512;

class MappedImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::makeTempDir().toStdString();
        image = dir + "/disk.img";
        // The fixed seed gives the same bytes on every run, and random content makes data read
        // from a wrong offset show up as a mismatch.
        std::mt19937 rng(3);
        bytes.resize(32 * S);
        for (char& c : bytes) c = static_cast<char>(rng());
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before a test opens it.
        std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Shorter than the image: its last 8 sectors were never reached.
        map = RescueMap(24 * S);
        // In sectors: 0-7 rescued, 8 bad, 9-11 rescued, 12 left unset and so non-tried, 13
        // non-trimmed, 14 non-scraped, 15-23 rescued. Sectors 24-31 lie outside the map.
        map.set(0, 8 * S, Status::Finished);
        map.set(8 * S, S, Status::BadSector);
        map.set(9 * S, 3 * S, Status::Finished);
        map.set(13 * S, S, Status::NonTrimmed);
        map.set(14 * S, S, Status::NonScraped);
        map.set(15 * S, 9 * S, Status::Finished);
        ASSERT_TRUE(map.save(dir + "/rescue.map", "", nullptr));
    }
    // The environment belongs to the whole process, so a drive list left behind would reach the
    // tests that run later.
    void TearDown() override {
        ::unsetenv("QUORVANE_DISKS");
        QDir(QString::fromStdString(dir)).removeRecursively();
    }
    static void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // True when a read at sector 0 (rescued) succeeds and one at sector 8
    // (bad in the map) fails: the source reads through the map.
    static bool readsThroughMap(platform::SectorSource& source) {
        char buffer[S];
        return source.readAt(0, buffer, S) && !source.readAt(8 * S, buffer, S);
    }

    std::string dir, image;
    std::string bytes;
    RescueMap map;
};

TEST_F(MappedImageTest, ReadsOnlyWhatTheMapMarksRescued) {
    // No disk.img.map exists yet, so this opens the plain image and the map is put around it by
    // hand below.
    auto file = platform::openPath(image);
    ASSERT_TRUE(file);
    platform::MappedImage source(std::move(file), map);
    // The size is still the image's 32 sectors, although the map covers only 24.
    EXPECT_EQ(source.sizeBytes(), bytes.size());
    EXPECT_EQ(source.path(), image);
    // A read succeeds only if all its bytes are rescued: byte 4095 ends sector 7 and reads, while
    // 4097 bytes from 0 reach into bad sector 8 and fail. Reading nothing succeeds even there. In
    // the last case offset plus count wraps round to 501, which would look like rescued sector 0
    // if the end were found by plain addition.
    const struct {
        const char* name;
        std::uint64_t offset;
        std::size_t count;
        bool readable;
    } cases[] = {
        {"rescued sectors", 0, 8 * S, true},
        {"unaligned inside", 100, 200, true},
        {"last rescued byte before a bad sector", 8 * S - 1, 1, true},
        {"one byte into a bad sector", 0, 8 * S + 1, false},
        {"a bad sector", 8 * S, S, false},
        {"between two bad stretches exactly", 9 * S, 3 * S, true},
        {"into a non-tried sector", 9 * S, 3 * S + 1, false},
        {"a non-tried sector", 12 * S, S, false},
        {"a non-trimmed sector", 13 * S, S, false},
        {"a non-scraped sector", 14 * S, S, false},
        {"up to the map's end", 15 * S, 9 * S, true},
        {"one byte past the map's end", 15 * S, 9 * S + 1, false},
        {"past the map's end, inside the image", 24 * S, S, false},
        {"nothing", 8 * S, 0, true},
        {"offset near 2^64", UINT64_MAX - 10, S, false},
    };
    for (const auto& c : cases) {
        std::string got(c.count, '\0');
        EXPECT_EQ(source.readAt(c.offset, got.data(), c.count), c.readable) << c.name;
        if (c.readable) {
            EXPECT_EQ(got, bytes.substr(c.offset, c.count)) << c.name;
        }
    }
}

TEST_F(MappedImageTest, MapIsNamedInTheEntryOrFoundBesideTheImage) {
    // Starts as Other so that the check for None proves a successful open writes the value too.
    platform::OpenError error = platform::OpenError::Other;
    auto named = platform::openPath(image + "?map=" + dir + "/rescue.map", &error);
    ASSERT_TRUE(named);
    EXPECT_EQ(error, platform::OpenError::None);
    EXPECT_EQ(named->path(), image);
    EXPECT_TRUE(readsThroughMap(*named));

    // Without a map every sector reads.
    auto plain = platform::openPath(image);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(readsThroughMap(*plain));

    // The map beside an image has the image's full name plus ".map". It must be saved only after
    // the plain open above, which would otherwise have picked it up.
    ASSERT_TRUE(map.save(image + ".map", "", nullptr));
    auto beside = platform::openPath(image);
    ASSERT_TRUE(beside);
    EXPECT_TRUE(readsThroughMap(*beside));

    // Drive entries: the suffix is not part of the drive's path.
    const std::string disks = dir + "/absent.img:" + image + "?map=" + dir + "/rescue.map";
    ::setenv("QUORVANE_DISKS", disks.c_str(), 1);
    // Entries are separated by colons and counted from 0. The absent first image still takes
    // number 0, so this image is drive 1.
    EXPECT_EQ(platform::drivePath(1), image);
    auto drive = platform::openDrive(1);
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->path(), image);
    EXPECT_TRUE(readsThroughMap(*drive));
    EXPECT_EQ(platform::driveMapProblem(1), "");
}

TEST_F(MappedImageTest, UnusableMapKeepsTheImageClosedAndSaysWhy) {
    writeFile(dir + "/broken.map", "0 ? 1\n0 512 +\n512 512 x\n");
    writeFile(dir + "/other.img.map", "garbage\n");
    // The image itself exists, so only the map beside it can keep it closed.
    std::ofstream(dir + "/other.img") << std::string(4096, 'x');
    const struct {
        const char* name;
        std::string entry;
        platform::OpenError error;
        const char* reason;  // in driveMapProblem
    } cases[] = {
        {"corrupt named map", image + "?map=" + dir + "/broken.map", platform::OpenError::BadMap,
         "broken.map: line 3: unknown block status"},
        {"missing named map", image + "?map=" + dir + "/absent.map", platform::OpenError::BadMap,
         "cannot open"},
        {"suffix naming nothing", image + "?map=", platform::OpenError::BadMap, "names no file"},
        {"corrupt map beside", dir + "/other.img", platform::OpenError::BadMap, "other.img.map: line 1"},
        {"missing image with a map", dir + "/absent.img?map=" + dir + "/rescue.map",
         platform::OpenError::NotFound, ""},
    };
    // Each round overwrites the variable with a single entry, which is therefore drive 0.
    for (const auto& c : cases) {
        ::setenv("QUORVANE_DISKS", c.entry.c_str(), 1);
        platform::OpenError error = platform::OpenError::None;
        EXPECT_FALSE(platform::openDrive(0, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        const std::string why = platform::driveMapProblem(0);
        // The missing image has an empty reason, which find() matches at position 0 in any text;
        // there only the error code is tested.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        if (c.error == platform::OpenError::BadMap) {
            // The general error description must carry the map's own reason, so that it reaches
            // whoever is shown that description.
            EXPECT_NE(platform::describeOpenError(0, error).find(why), std::string::npos) << c.name;
        }
    }

    // The command line names the map that kept a drive out of the list, and
    // fails: the drive asked for is not there.
    QByteArray errors;
    // Neither success nor the expected 1, so a status that was never filled in fails the check.
    int status = -1;
    testsupport::runCli({"disks"}, {QString::fromStdString("QUORVANE_DISKS=" + cases[0].entry)}, &status,
                        &errors);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(errors.contains("broken.map: line 3")) << errors.constData();
}

}  // namespace
