#pragma once
// One walker over a volume's directories: it reads a directory's index once
// and hands what it meets to a sink that says what is to be done with it —
// rows of the recovery tree (scan/tree_rows.h), files copied out
// (recovery/copy_out.h), the preview of one file (recovery/tree_click.h).
//
// A walk starts at one record. A file record is handed to the sink; a
// directory record is given its place by the sink (a row, a folder) and its
// index entries are handed on: walked in their turn, or, for a one-level
// listing, given entry rows of their own. Records whose attributes are
// spread over extension records are read through their attribute list
// (volume/listed_attributes.h) and walked by the very same rules. Unreadable records
// and missing attributes end the work on that record; a directory already on
// the path being walked is not entered again, and nesting deeper than
// kMaxWalkDepth ends the walk in any case. A task the person stops
// (TaskContext::stopRequested) ends the walk where it stands.
//
// No listing depends on its index alone: when an in-use directory's index
// cannot be read whole (an INDX block unreadable or damaged, an allocation
// whose runs lead nowhere, index pieces that cannot be read) or the root's own
// record cannot be read, the records the MFT names as its children
// (volume/parent_map.h) are handed on too, each once, after those the index
// gave and without them.

#include "ntfs/update_sequence.h"
#include "volume/listed_attributes.h"
#include "volume/record_names.h"
#include "scan/walk_context.h"
#include "tree/node_store.h"
#include "volume/volume.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Nested directories deeper than this are not walked, whatever else holds.
constexpr int kMaxWalkDepth = 200;

// Record flags (u16 at 0x16) the tree knows: 0 deleted file, 1 file,
// 9 file in use that is also an index view ($Secure, $Quota, ...);
// 2 deleted directory, 3 directory. Records with other flags get no row.
inline bool isFileRecord(int flags) { return flags == 0 || flags == 1 || flags == 9; }
inline bool isDirectoryRecord(int flags) { return flags == 2 || flags == 3; }
// A symbolic link or junction: a record whose reparse point leads elsewhere.
bool isLinkRecord(const FixedUpView& record);

// The name every folder that is a recycle bin shows.
QString recycleBinName();

// Who meets a record: the walk itself (the record it was sent to, or every
// record of a full walk) or a one-level listing making a child's entry row.
// They differ in how recycle-bin names are recognised and in what a record
// whose attributes are spread over extension records gets.
enum class ListingCaller { Builder, EntryRow };

// Where a walk stands: the row entries go under, the folder files go into.
struct WalkPlace {
    NodeId row = kNoNode;
    QString folder;
};

class DirectoryWalk;

// What a directory's index gave while its entries were handed on.
struct IndexListing {
    std::vector<std::uint32_t> handedOn;  // the records handed on
    int lostBlocks = 0;                   // INDX blocks unreadable or damaged
    bool incomplete = false;              // some of the index could not be read
    bool largeIndex = false;              // the root says entries live in INDX blocks
    bool allocationListed = false;        // an $INDEX_ALLOCATION was met
};

// What a walk does with what it meets.
class WalkSink {
public:
    virtual ~WalkSink() = default;
    // A file record the walk was sent to (or reached in a full walk).
    virtual void file(DirectoryWalk& walk, const WalkPlace& at, const MftRecord& record, std::int64_t recordNumber,
                      const QString& name, bool inPlace) = 0;
    // The same for a file whose attributes an attribute list spreads.
    virtual void listedFile(DirectoryWalk& walk, const WalkPlace& at, const ListedFile& file, bool inPlace) = 0;
    // A directory about to be listed: `row` gets the row its entries go under
    // (kNoNode when the sink makes no rows). False: it is not listed.
    virtual bool directoryRow(DirectoryWalk& walk, const WalkPlace& at, std::int64_t recordNumber,
                              const QString& name, bool inPlace, NodeId& row) = 0;
    // The folder the directory's files go into, once it is being listed.
    virtual QString directoryFolder(DirectoryWalk& /*walk*/, const WalkPlace& at, const QString& /*name*/) {
        return at.folder;
    }
    // True when the entries of a listed directory are walked in their turn;
    // false when each gets an entry row (entry()).
    virtual bool walksEntries() const = 0;
    virtual void entry(DirectoryWalk& /*walk*/, NodeId /*under*/, std::int64_t /*record*/, const QString* /*name*/) {}
    // A record the walk was sent to that reads but is neither a file nor a
    // directory the tree shows (the index files inside $Extend, flags 0x0D):
    // it gets no row and is not walked into.
    virtual void otherRecord(DirectoryWalk& /*walk*/, const WalkPlace& /*at*/, const MftRecord& /*record*/,
                             std::int64_t /*recordNumber*/) {}
    // A record the walk was sent to that cannot be read.
    virtual void unreadable(DirectoryWalk& /*walk*/, const WalkPlace& /*at*/, std::int64_t /*record*/) {}
    // Rows made by this walk come out ticked (a ticked folder being listed).
    virtual bool ticksNewRows() const { return false; }
};

class DirectoryWalk {
public:
    DirectoryWalk(const WalkContext& context, WalkSink& sink)
        : context(context), volume(context.volume), sink(sink) {}
    DirectoryWalk(const DirectoryWalk&) = delete;
    DirectoryWalk& operator=(const DirectoryWalk&) = delete;

    // Walks record `recordNumber` from `at` (with `inPlace`, `at.row` is the
    // record's own row). `depth` counts the directories above.
    void walk(const WalkPlace& at, std::int64_t recordNumber, bool inPlace = false, int depth = 0,
              const QString* entryName = nullptr);

    // Marks a directory as being walked for as long as the guard lives. Empty
    // when the directory is already on the path (its own row or one above
    // it, or a listing further up this walk): a damaged index that points
    // back up is not followed round again. `row` is the row its children go
    // under; a walk that starts at a row has the rows above it on its path.
    class PathGuard {
    public:
        PathGuard() = default;
        PathGuard(std::vector<std::int64_t>* path, std::size_t restore) : path_(path), restore_(restore) {}
        PathGuard(PathGuard&& o) noexcept : path_(o.path_), restore_(o.restore_) { o.path_ = nullptr; }
        PathGuard(const PathGuard&) = delete;
        PathGuard& operator=(const PathGuard&) = delete;
        ~PathGuard() {
            if (path_) path_->resize(restore_);
        }
        explicit operator bool() const { return path_ != nullptr; }

    private:
        std::vector<std::int64_t>* path_ = nullptr;
        std::size_t restore_ = 0;
    };
    PathGuard enterDirectory(std::int64_t record, NodeId row);
    // True when a directory row for `record` would stand below itself.
    bool isOnPath(std::int64_t record) const;

    // The children of the directory `directoryRecord` in the $INDEX_ROOT at
    // `rootOffset` of a record (its fixed-up view), handed on from `inside`:
    // every entry but record 5 itself, DOS names and entries of another parent.
    // What was handed on and what could not be read go into `listing`.
    void listIndexRoot(const WalkPlace& inside, int depth, std::int64_t directoryRecord, const FixedUpView& record,
                       std::int64_t rootOffset, IndexListing& listing);
    // The same in the INDX blocks of the $INDEX_ALLOCATION at `allocationOffset`
    // (records 0 to 20 are the volume's own files and are left out). A block
    // that cannot be read, fails its signature or update sequence, or whose
    // entries stop parsing before the closing one counts as lost.
    void listIndexAllocation(const WalkPlace& inside, int depth, std::int64_t directoryRecord,
                             const FixedUpView& record, std::int64_t allocationOffset, IndexListing& listing);

    // Counts one listed record for the scan progress and lets the event loop
    // run when the last run is a few milliseconds ago.
    void noteRecordListed();

    // The name a row shows: the recycle bin's folder as "回收站", a recycled
    // file ("$R...") under its name from before, otherwise the name itself.
    QString shownName(const NameFacts& facts, int flags, ListingCaller caller);
    // The real name behind the last name shownName() gave, when it gave
    // another (empty when it gave the name itself); asking forgets it.
    QString takeRenamedFrom() { return std::exchange(renamedFrom_, QString()); }

    const WalkContext context;
    const Volume& volume;
    WalkSink& sink;

private:
    void handOn(const WalkPlace& inside, int depth, std::int64_t child, const QString& name);
    void walkListed(const WalkPlace& at, std::int64_t recordNumber, const MftRecord& record, bool inPlace,
                    int depth, const QString* entryName);
    void listExtensionPiece(const WalkPlace& inside, int depth, std::int64_t directoryRecord,
                            const ListedAttribute& piece, std::uint32_t type, IndexListing& listing);
    bool listUnreadableRoot(const WalkPlace& at, bool inPlace, int depth);
    void completeFromMft(const WalkPlace& inside, int depth, std::int64_t directoryRecord, const MftRecord& record,
                         IndexListing& listing);

    std::vector<std::int64_t> path_;
    QElapsedTimer sinceEvents_;
    QString renamedFrom_;
};

// Calls `visit` with every record the MFT names as a child of directory
// `directoryRecord` of `volume` that `listed` (the records its index gave)
// does not hold, with the name under which it lies there: in-use records
// past the volume's own files whose parent reference carries
// `directorySequence` (-1: not known). Builds the volume's parent map when
// this scan has none.
void forEachChildFromMft(const WalkContext& walk, std::int64_t directoryRecord,
                         int directorySequence, std::vector<std::uint32_t> listed,
                         const std::function<void(std::int64_t child, const QString& name)>& visit);

// The name a recycled file had before it went to the recycle bin, from its
// "$I" companion; empty when there is none. `name` is the "$R" name, `flags`
// the record flags (in-use records look the companion up in `parentRecord`'s
// index, deleted ones among the companions the deleted-file pass found).
QString formerRecycledName(const ScanState& scan, const Volume& volume, const QString& name, int flags,
                           std::int64_t parentRecord);
