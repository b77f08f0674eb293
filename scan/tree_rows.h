#pragma once
// The walk that makes rows of the recovery tree: a volume's root listed
// under its volume row, a folder listed in place on a double click, or a
// whole directory tree at once.
//
// A one-level listing gives each entry of the directory an entry row: a file
// with its size and times, a folder with its times and the mark "N" (its
// children are listed when it is opened). A full listing walks into every
// folder and marks it "Y".

#include "scan/directory_walk.h"
#include "scan/session.h"
#include "tree/node_store.h"
#include "volume/cluster_bitmap.h"

#include <QHash>
#include <QString>

// Rows a walk or the deleted-file pass shows under another name than their
// record's (the recycle bin as "回收站", a recycled file under its former
// name), with those real names, so that siblings that come to show one name
// can be told apart (distinguishSiblings).
class RenamedRows {
public:
    void add(NodeId row, const QString& realName) {
        if (row != kNoNode && !realName.isEmpty()) rows_.insert(row, realName);
    }
    // Tells apart the siblings of every row added, and forgets them.
    void distinguish(NodeStore& tree);

private:
    QHash<NodeId, QString> rows_;
};

// Among the children of `parent`, rows that show the same name while some of
// them show another name than their real one (`realNames`; a row not in it
// shows its real name) are told apart: each that shows another name gets
// its real name in brackets, "回收站（Recycler）". The row whose real name is
// the one its shown name stands for ($RECYCLE.BIN for "回收站") keeps the
// shown name alone, unless a sibling really has that name.
void distinguishSiblings(NodeStore& tree, NodeId parent, const QHash<NodeId, QString>& realNames);

class TreeRows : public WalkSink {
public:
    // `walkAll`: every folder is listed at once. `tickNewRows`: rows made come
    // out ticked (the folder being listed is ticked).
    explicit TreeRows(bool walkAll = false, bool tickNewRows = false) : walkAll_(walkAll), tick_(tickNewRows) {}

    void file(DirectoryWalk& walk, const WalkPlace& at, const MftRecord& record, std::int64_t recordNumber,
              const QString& name, bool inPlace) override;
    void listedFile(DirectoryWalk& walk, const WalkPlace& at, const ListedFile& file, bool inPlace) override;
    bool directoryRow(DirectoryWalk& walk, const WalkPlace& at, std::int64_t recordNumber, const QString& name,
                      bool inPlace, NodeId& row) override;
    bool walksEntries() const override { return walkAll_; }
    void entry(DirectoryWalk& walk, NodeId under, std::int64_t record, const QString* name) override;
    bool ticksNewRows() const override { return tick_; }

private:
    void addFileRow(DirectoryWalk& walk, const WalkPlace& at, std::int64_t recordNumber, const QString& name,
                    bool inPlace, const MftRecord* record = nullptr);

    bool walkAll_;
    bool tick_;

public:
    // The rows this walk renamed; listRecord() tells their siblings apart
    // once the walk is done.
    RenamedRows renamed;
};

// Lists record `recordNumber` (a directory: its entries; the root of a volume
// under the volume row) under `row` with the rows of `rows`.
void listRecord(RecoverySession& s, const Volume& volume, NodeId row, std::int64_t recordNumber, TreeRows rows,
                bool inPlace = false, int depth = 0);

// Appends an entry row (a file, or a folder when its kind is Directory)
// under `parent`, checkable, folders also tri-state, and returns it (kNoNode
// without a parent); ticked when the walk ticks new rows.
NodeId appendEntryRow(DirectoryWalk& walk, NodeId parent, TreeNode row);
// The same outside a walk.
NodeId appendEntryRow(NodeStore& tree, NodeId parent, TreeNode row, bool ticked);

// Makes a volume or folder row checkable and tri-state (the root of a
// volume listed into its volume row, a folder listed in place).
void makeFolderCheckable(NodeStore& tree, NodeId row);

// The times a row shows, from its $FILE_NAME (none when there was none).
void setRowTimes(TreeNode& row, const NameFacts& facts);
// The times a row of the deleted-file branches shows, from the record's
// $STANDARD_INFORMATION (none when it has none): a deleted record's
// $FILE_NAME may be what its directory entry left, its own times are there.
void setRowTimes(TreeNode& row, const FixedUpView& record);
// The size a file row shows: none for an empty file.
void setRowSize(TreeNode& row, std::uint64_t size);

// What a file's row says of content a copy cannot write: a link (with its
// target), content kept elsewhere (with where), data stored encrypted.
// `state` None for every other file.
struct ContentFacts {
    FileState state = FileState::None;
    QString note;
};
ContentFacts contentFactsOf(const FixedUpView& record);

// Gives a row made for a file record its content facts.
void describeContent(NodeStore& tree, NodeId row, const ContentFacts& facts);

// A row per named stream of the file record `record` (number `recordNumber`)
// under `parent`, right after the file's row, named "FILE:STREAM" from the
// file's shown name. Streams of a deleted file are deleted rows whose state
// comes from their own runs against `bitmap` (未知 without one; a resident
// stream lies in the record and is 完好), with the file's times.
void appendStreamRows(NodeStore& tree, NodeId parent, const QString& fileName, std::int64_t recordNumber,
                      const FixedUpView& record, bool ticked, ClusterBitmap* bitmap, const Volume& volume);

// Entry rows of a record whose attributes an attribute list spreads: a file
// (with the size of the piece that starts its data; returns its row, kNoNode
// when none was made) and a folder.
NodeId appendListedEntryRow(DirectoryWalk& walk, NodeId parent, const ListedFile& file, const NameFacts& facts);
void appendListedFolderRow(DirectoryWalk& walk, NodeId parent, std::int64_t recordNumber, const QString& name,
                           const NameFacts& facts);
