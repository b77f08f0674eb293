#pragma once
// Copying a whole drive or one partition into an image file, read the way a
// dying drive needs it: what reads well first, bad areas left for later.
//
//   1. The range is read in blocks of 64 KiB, each tried once. A block that
//      fails is marked for scraping and the next ones are stepped over in
//      growing strides (a bad area), left "not tried".
//   2. What was stepped over is read the same way, without strides.
//   3. Every failed block is read sector by sector, under the reader's
//      policy (each sector at most retries + 1 times in all); sectors that
//      still fail are bad.
//
// Progress lives in a map file in ddrescue's mapfile format beside the
// image (IMAGE.map unless named), saved every few seconds and at the end: an
// interrupted imaging goes on from it and reads nothing the map already
// has, and ddrescue itself can go on from it too. The image never lies on
// the drive being read.
//
// A map is gone on from only while its image is the one it describes: the
// map's heading records the drive's size, where on it the image starts,
// and digests of two stretches the image holds (the first rescued bytes and
// the block rescued last before the save). A map of another drive or
// partition is refused; a map whose image is missing, of another size or
// holds other bytes there is set aside and the imaging starts afresh,
// telling the user so (kStaleMapNotice).

#include "disk/sector_reader.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

struct ImagingJob {
    std::uint64_t driveOffset = 0;  // first byte on the drive
    std::uint64_t bytes = 0;        // how many bytes the image holds
    QString imagePath;
    QString mapPath;                // empty: imagePath + ".map"
    std::string commandLine;        // for the map's header
};

struct ImagingProgress {
    int pass = 1;                  // 1, 2 copying; 3 scraping failed blocks
    std::uint64_t position = 0;    // byte of the image being read
    std::uint64_t total = 0;       // bytes of the image
    std::uint64_t rescued = 0;     // bytes read
    std::uint64_t bad = 0;         // bytes found unreadable
    double bytesPerSecond = 0;     // rate of this run
    std::int64_t secondsLeft = -1; // -1: not known yet
};

struct ImagingOutcome {
    enum class Result {
        Done,        // every byte read
        Incomplete,  // finished; some sectors could not be read (the map has them)
        Cancelled,   // stopped; the map lets a later run go on
        Refused,     // the image or map would lie on the drive being read
        Failed,      // the image or map could not be written or read
    };
    Result result = Result::Failed;
    QString message;               // in the window's words
    std::uint64_t rescued = 0;     // bytes of the image read, in all runs
    std::uint64_t bad = 0;         // bytes found unreadable
    std::uint64_t pending = 0;     // bytes not read and not found bad (a cancelled run)
    QString mapPath;
    QString notice;                // kStaleMapNotice when the map found was set aside, else empty
};

// Said when a map found beside the image no longer describes it, so the
// imaging started afresh instead of going on.
inline const QString kStaleMapNotice = QStringLiteral("旧的映射文件与镜像不符，已重新开始");

// Called a few times a second at most; returning false stops the imaging.
using ImagingProgressFn = std::function<bool(const ImagingProgress&)>;
// Called once, before anything is read, with a notice for the user
// (kStaleMapNotice).
using ImagingNoticeFn = std::function<void(const QString&)>;

ImagingOutcome imageDrive(SectorReader& reader, const ImagingJob& job, const ImagingProgressFn& progress,
                          const ImagingNoticeFn& notice = {});

// "已读 1.2 GB / 500 GB，速度 85.0 MB/s，剩余约 1 小时 20 分"
QString imagingProgressText(const ImagingProgress& progress);
