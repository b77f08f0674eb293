#pragma once
// A failing drive for tests: an image served through FUSE
// (tests/fixtures/failing-drive.py) whose bad sectors fail with EIO, with a
// count of every read of every sector.
//
//     testsupport::FailingDrive drive(image, {{2048, 2055}, {9000, 9000}});
//     if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
//     ... read drive.path() ...
//     EXPECT_EQ(drive.readsOf(2048), 1);
//
// Where FUSE cannot be used at all (no /dev/fuse, no python3-fusepy or
// libfuse2) mounted() is false and whyNot() says why: the test skips. A
// mount that fails for any other reason also fails the test. The destructor
// unmounts, whether the test passed or not.

#include <QProcess>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

namespace testsupport {

class FailingDrive {
public:
    struct Sectors {
        std::uint64_t first;
        std::uint64_t last;  // inclusive
    };

    // Serves `image` read-only; reads touching `bad` fail, after
    // `delaySeconds` when it is above 0.
    explicit FailingDrive(const QString& image, const std::vector<Sectors>& bad = {}, double delaySeconds = 0);
    ~FailingDrive();
    FailingDrive(const FailingDrive&) = delete;
    FailingDrive& operator=(const FailingDrive&) = delete;

    bool mounted() const { return mounted_; }
    const QString& whyNot() const { return whyNot_; }
    // The served image, <mount point>/disk.img.
    QString path() const;

    // Read requests that covered `sector` since the mount or the last reset.
    int readsOf(std::uint64_t sector) const;
    // The same for every sector read at least once.
    std::map<std::uint64_t, int> allReads() const;
    void resetReads();

private:
    void unmount();

    QString dir_;
    QString mountPoint_;
    QProcess server_;
    bool mounted_ = false;
    QString whyNot_;
};

}  // namespace testsupport
