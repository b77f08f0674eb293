#pragma once
// Walking a directory's index and handing each child on: the part of the
// tree builder that the attribute-list route shares (a directory whose index
// lies in an extension record is listed by the very same rules).

#include "ntfs/update_sequence.h"
#include "scan/session.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// Record flags (u16 at 0x16) the tree knows: 0 deleted file, 1 file,
// 9 file in use that is also an index view ($Secure, $Quota, ...);
// 2 deleted directory, 3 directory. Records with other flags get no row.
inline bool isFileRecord(int flags) { return flags == 0 || flags == 1 || flags == 9; }
inline bool isDirectoryRecord(int flags) { return flags == 2 || flags == 3; }

// Who lists a record: the worker (buildRecordTree: the record's own row, or
// rows of its own in full listings) or a folder's child row (addEntryRow).
// They differ in how recycle-bin names are recognised and in what a record
// whose attributes are spread over extension records gets.
enum class ListingCaller { Builder, EntryRow };

// The $FILE_NAME facts a row shows.
struct NameFacts {
    QString name;
    std::uint32_t parent = 0;  // low 32 bits of the parent directory's reference
    std::uint64_t created = 0;
    std::uint64_t accessed = 0;
    bool found = false;
};

// From the record's first $FILE_NAME (a DOS name gives way to the long name
// written after it).
NameFacts readNameFacts(const FixedUpView& record);
// From the $FILE_NAME attribute at `attributeOffset`, after the same rule.
NameFacts nameFactsAt(const FixedUpView& record, std::int64_t attributeOffset);
// The record's long name equal to `entryName` (the name its directory entry
// gives: a file with hard links has several), or readNameFacts() when none
// is or no entry name is known.
NameFacts nameFactsFor(const FixedUpView& record, const QString* entryName);

// The name a row shows: the recycle bin's folder as "回收站", a recycled
// file ("$R...") under its name from before, otherwise the name itself.
QString shownName(RecoverySession& s, const NameFacts& facts, int flags, ListingCaller caller,
                  std::int64_t partitionStart, int sectorsPerCluster);

// What a directory listing hands on to each child it finds.
struct ListingContext {
    NodeId givenItem = kNoNode;      // the item the listing call was given (copy mode)
    NodeId directoryItem = kNoNode;      // rows of the children go under it
    std::int64_t partitionStart = 0;
    std::int64_t mftStart = 0;
    int sectorsPerCluster = 8;
    int expandAll = 0;
    int inPlace = 0;
    QString targetPath;  // the directory's folder in copy mode
    int depth = 0;
    std::int64_t directoryRecord = 0;  // children name it as their parent
};

// Children in the $INDEX_ROOT at `rootOffset` of a directory record (its
// fixed-up view): every entry but record 5 itself, DOS names and entries of
// another parent.
void listIndexRootEntries(RecoverySession& s, const ListingContext& context, const FixedUpView& record,
                          std::int64_t rootOffset);

// Children in the INDX blocks of the $INDEX_ALLOCATION at `allocationOffset`
// (records 0 to 20 are the volume's own files and are left out).
void listIndexAllocationEntries(RecoverySession& s, const ListingContext& context, const FixedUpView& record,
                                std::int64_t allocationOffset);

// Marks a directory as being walked for as long as the guard lives. Null
// when the directory is already on the path (its own row or one above it,
// or a listing further up this walk): a damaged index that points back up
// is not followed round again.
class WalkPathGuard {
public:
    ~WalkPathGuard();
    WalkPathGuard(const WalkPathGuard&) = delete;
    WalkPathGuard& operator=(const WalkPathGuard&) = delete;

private:
    friend std::unique_ptr<WalkPathGuard> enterDirectory(const NodeStore& tree, std::int64_t record, NodeId item);
    explicit WalkPathGuard(std::size_t restoreSize) : restoreSize_(restoreSize) {}
    std::size_t restoreSize_;
};

// `item` is the row the directory's children go under (its ancestors'
// record numbers count as on the path when the walk starts there).
std::unique_ptr<WalkPathGuard> enterDirectory(const NodeStore& tree, std::int64_t record, NodeId item);

// True when a directory row for `record` would stand below itself.
bool isOnWalkPath(std::int64_t record);
