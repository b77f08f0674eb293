#pragma once
// Writing one file's data from the drive into a new file: for the copy of
// ticked items (CopyTarget, recovery/copy_target.h: targetPath + name) and
// for the preview of a clicked file (its target in recovery/tree_click.cpp:
// the scratch file of its kind in the data folder).
//
// The data is the record's first $DATA attribute: its resident value (with
// the sector-end fixups) or its clusters, found through its run list
// (Volume::fileRuns). The file comes out byte for byte:
//   - every run is cut at its exact end, whatever the cluster size;
//   - sparse runs and bytes past the valid data length are zeros;
//   - a sector that cannot be read is written as zeros and the file is
//     counted as incomplete;
//   - only a run list that really ends short of the file's size is completed
//     with the clusters that follow its last run (counted as incomplete too);
//   - a compressed file is decompressed unit by unit (a unit of 2^n clusters
//     whose clusters are all on the disk is stored raw, one that ends in a
//     hole holds LZNT1 data, one that is all hole is zeros); a unit that
//     does not decompress makes the file incomplete.
// Memory does not grow with the file: the data passes through one buffer.

#include "disk/platform.h"
#include "ntfs/data_pieces.h"
#include "ntfs/data_run.h"
#include "ntfs/mft_record.h"
#include "recovery/recovered_file.h"
#include "carve/carved_file.h"
#include "scan/directory_walk.h"
#include "volume/volume.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What extracting a file uses beside its volume and its target: the
// volume's cluster bitmap (asked for only when a deleted file's clusters are
// judged) and the event loop it lets run during a long decompression.
struct ExtractionContext {
    std::function<ClusterBitmap&()> clusterBitmap;
    UserSeam& ui;
};
ExtractionContext extractionContextOf(const WalkContext& walk);

// Largest picture and text a click writes to a scratch file: a click on a
// huge file must not write gigabytes, perhaps onto the drive being recovered.
constexpr std::uint64_t kPreviewPictureLimit = 32ULL << 20;
constexpr std::uint64_t kPreviewTextLimit = 1ULL << 20;

// How a file's bytes lie on the drive.
struct DataStreamPlan {
    RunList runs;                          // counts in clusters
    std::int64_t sectorsPerCluster = 8;
    std::uint64_t realSize = 0;            // bytes the file holds
    std::uint64_t validSize = UINT64_MAX;  // bytes written by the file's owner; the rest reads as zeros
    std::uint64_t limit = UINT64_MAX;      // write no more than this many bytes
    // Clusters per LZNT1 compression unit; 0 when the data is not compressed.
    std::uint64_t compressionUnit = 0;
};

struct DataStreamResult {
    std::uint64_t unreadableSectors = 0;  // sectors written as zeros because they could not be read
    ByteRanges unreadableRanges;          // ... and the bytes of the file they are, in order
    bool runsEndShort = false;           // the runs hold less than the real size
    bool completedFromFollowing = false; // ... and the rest came from the clusters after the last run
    std::uint64_t damagedUnits = 0;      // compressed units that did not decompress cleanly
    bool stopped = false;                // `stop` said so before the end: the file is not whole
};

// Writes the bytes of `plan`, read through `reader`, into `out`, front to back.
// `progress` (may be empty) is called after every chunk with the bytes done;
// `stop` (may be empty) after it, and true ends the writing there.
DataStreamResult writeDataStream(SectorReader& reader, const DataStreamPlan& plan, RecoveredFile& out,
                                 const std::function<void(std::uint64_t done)>& progress,
                                 const std::function<bool()>& stop = {});

// Where an extraction writes and what it tells about it: what differs
// between a file copied under the destination and the preview's scratch
// file. The extraction reads the data the same way for both and asks the
// target the rest.
class ExtractionTarget {
public:
    virtual ~ExtractionTarget() = default;

    // The path the file `name` met in `folder` is meant for; empty when
    // nothing of it is wanted here.
    virtual QString pathFor(const QString& folder, const QString& name) = 0;
    // Creates the file to be written, meant for `path` (pathFor's answer).
    // `path` gets the path used; `notes` the reason for another name or for
    // the failure. False when no file could be created.
    virtual bool create(RecoveredFile& out, const QString& folder, const QString& name, QString& path,
                        QStringList& notes) = 0;
    // How many bytes of a file of `size` bytes are written; 0: none at all.
    virtual std::uint64_t limit(std::uint64_t size) const = 0;
    // True when the files written get the times their records keep.
    virtual bool keepsTimes() const = 0;
    // True when whatever keeps a file from coming out whole is to be found
    // out and told (clusters of a deleted file taken by another since).
    virtual bool tellsProblems() const = 0;
    // A file is done with: `path` written with `bytes` when `written`, with
    // the reasons it is not whole or not under its name in `notes`.
    virtual void account(const QString& path, bool written, std::uint64_t bytes, const QStringList& notes) = 0;
    // An item with no content of its own (a link): named with `text`, not a
    // fault.
    virtual void note(const QString& path, const QString& text) = 0;
    // True when the work is to stop: a file cut short is then not kept.
    virtual bool stopRequested() const { return false; }

    // Progress of a target that shows it. The data of `name`, `size` bytes
    // kept in clusters, begins; `done` of its bytes are written; it is
    // written whole.
    virtual void clustersBegin(const QString& /*name*/, std::uint64_t /*size*/) {}
    virtual void clustersProgress(std::uint64_t /*done*/) {}
    virtual void clustersEnd(std::uint64_t /*size*/) {}
    // A file written from its record's own bytes (`size` of them).
    virtual void residentWritten(std::uint64_t /*size*/) {}
    // A system-compressed file of `size` bytes, decompressed and written.
    virtual void decompressedWritten(std::uint64_t /*size*/) {}
};

// What the copy's and the preview's walks do with a file they meet: its
// data is extracted into `to` (a listed file's even when its holder cannot
// be read, so that a preview never shows what the last one left).
class ExtractingSink : public WalkSink {
public:
    // `withStreams`: each file's named streams are written beside it too.
    explicit ExtractingSink(ExtractionTarget& to, bool withStreams = false) : to_(to), withStreams_(withStreams) {}
    void file(DirectoryWalk& walk, const WalkPlace& at, const MftRecord& record, std::int64_t recordNumber,
              const QString& name, bool inPlace) override;
    void listedFile(DirectoryWalk& walk, const WalkPlace& at, const ListedFile& file, bool inPlace) override;

private:
    ExtractionTarget& to_;
    bool withStreams_;
};

// The times a copy gives what it makes of a base record: modification and
// access times from its $STANDARD_INFORMATION (none when it has none).
RecoveredTimes recoveredTimesOf(const MftRecord& record);

// Writes the $DATA of a file record that has been read and checked;
// `recordNumber` locates it. False when the record names no content here
// (a link, content kept elsewhere, encrypted data): nothing was written,
// and a copy says why.
bool extractRecordData(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, const MftRecord& record,
                       std::int64_t recordNumber, const QString& name, const QString& targetPath);

// The named stream whose $DATA lies at `attributeOffset` of a file record
// (-1: the record no longer holds it, and a copy says so), written under
// `name`, "FILE:STREAM" (on Windows that name is the stream itself).
void extractNamedStream(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, const MftRecord& record,
                        std::int64_t recordNumber, const QString& name, std::int64_t attributeOffset,
                        const QString& targetPath);
// Every named stream of a file record, each so.
void extractStreamsOf(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, const MftRecord& record,
                      std::int64_t recordNumber, const QString& fileName, const QString& targetPath);

// The same for a file whose $DATA lies in extension record `dataRecord`,
// named by its attribute list. With `pieces` (every piece of a $DATA split
// over records of base record `baseRecord`), the runs of all pieces are
// written as one, in lowest-VCN order.
void extractExtensionRecordData(const ExtractionContext& x, const Volume& volume, ExtractionTarget& to, std::int64_t dataRecord,
                                const QString& name, const QString& targetPath, std::int64_t baseRecord = -1,
                                const std::vector<ntfs::DataPiece>* pieces = nullptr);

// A file whose bytes lie in pieces of the drive, in file order: what a find
// of the deep scan and a file of a FAT volume are. Bytes past the pieces are
// zeros; short of `writtenSize` the file is told as not whole, with
// `shortText`. `notes` go with the file into the copy's account.
struct PiecesFile {
    QString name;
    std::uint64_t size = 0;
    std::uint64_t writtenSize = 0;
    QVector<CarvedPiece> pieces;
    std::optional<RecoveredTimes> times;  // none: the copy keeps the time it was made
    QString shortText;
    QStringList notes;
};
void extractPieces(SectorReader& reader, ExtractionTarget& to, const PiecesFile& file, const QString& targetPath);

// A file the deep scan found, written under its name CarvedFile::name():
// its pieces read from the drive in order, byte for byte. A sector that
// cannot be read is written as zeros and the file is told as not whole; so
// is a find whose structure did not check whole (kept as partial).
void extractCarvedFile(SectorReader& reader, ExtractionTarget& to, const CarvedFile& file,
                       const QString& targetPath);
