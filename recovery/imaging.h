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
};

// Called a few times a second at most; returning false stops the imaging.
using ImagingProgressFn = std::function<bool(const ImagingProgress&)>;

ImagingOutcome imageDrive(SectorReader& reader, const ImagingJob& job, const ImagingProgressFn& progress);

// "已读 1.2 GB / 500 GB，速度 85.0 MB/s，剩余约 1 小时 20 分"
QString imagingProgressText(const ImagingProgress& progress);
