/*
 * Turns the MFT records a directory walk reaches into rows of the recovery tree. listRecord runs a
 * DirectoryWalk with a TreeRows as its sink. The walk hands back files, folders and single
 * entries, and each callback builds a TreeNode or makes an existing row checkable. New rows go
 * through appendEntryRow, which adds the check flags and the tick the sink asks for. Real names of
 * rows shown under another name gather in `renamed` during the walk and are settled once it is
 * over, since a clash shows only when the siblings are all there.
 */
#include "scan/tree_rows.h"

#include "ntfs/attribute.h"
#include "ntfs/named_streams.h"
#include "ntfs/reparse_point.h"
#include "ntfs/standard_information.h"
#include "ntfs/walk_bounds.h"
#include "scan/file_state.h"
#include "volume/listed_attributes.h"

#include <QSet>

namespace {

// Size of the record's first $DATA: the real size of a non-resident one,
// the value length of a resident one, 0 without one.
std::uint64_t dataSize(const FixedUpView& record) {
    const ntfs::WalkResult data = ntfs::findAttribute(record, ntfs::AttrData, ntfs::afterFirstAttribute());
    if (!data.found()) return 0;
    const ntfs::AttributeAt a{record, data.offset};
    return a.isResident() ? a.valueLength() : a.realSize();
}

// The real name a shown name stands for when nothing else is said: the
// recycle bin of current systems for "回收站". Empty for any other.
bool standsFor(const QString& shown, const QString& realName) {
    // Case is ignored, so "$Recycle.Bin" matches too. Any other real name under the same shown
    // name fails here and ends up in brackets.
    return shown == recycleBinName() && realName.compare(QLatin1String("$RECYCLE.BIN"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Tells apart the children of `parent` that show the same name, by adding the real name in
// brackets. Two rows shown as "回收站" with the real names "$RECYCLE.BIN" and "RECYCLER" become "回收站"
// and "回收站（RECYCLER）". A row without an entry in `realNames` is left as it is.
void distinguishSiblings(NodeStore& tree, NodeId parent, const QHash<NodeId, QString>& realNames) {
    if (!tree.valid(parent)) return;
    // The groups are formed before the first rename, so a name changed below cannot move a row
    // into another group.
    QHash<QString, std::vector<NodeId>> byName;
    for (const NodeId child : tree.children(parent)) byName[tree.node(child).name].push_back(child);
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        const std::vector<NodeId>& alike = it.value();
        if (alike.size() < 2) continue;
        const QString& shown = it.key();
        bool someoneIsNamedSo = false;
        // A row missing from `realNames` bears the shown name as its own. It then has the better
        // claim to the plain name, and each renamed row beside it gets its brackets, the recycle
        // bin too.
        for (const NodeId row : alike) someoneIsNamedSo |= !realNames.contains(row);
        bool kept = someoneIsNamedSo;
        for (const NodeId row : alike) {
            const auto real = realNames.constFind(row);
            if (real == realNames.constEnd()) continue;
            // At most one row keeps the plain name this way: once `kept` is set, a second
            // "$RECYCLE.BIN" in the group is bracketed like the others.
            if (!kept && standsFor(shown, *real)) {
                kept = true;
                continue;
            }
            tree.edit(row).name = shown + QStringLiteral("（") + *real + QStringLiteral("）");
            tree.notifyChanged(row);
        }
    }
}

// Run this after the rows of a listing are all in the tree. Parents go into a set first, so a
// folder with many renamed children is worked through once, and ids that no longer name a row are
// passed over.
void RenamedRows::distinguish(NodeStore& tree) {
    QSet<NodeId> parents;
    for (auto it = rows_.cbegin(); it != rows_.cend(); ++it)
        if (tree.valid(it.key())) parents.insert(tree.parent(it.key()));
    for (const NodeId parent : qAsConst(parents)) distinguishSiblings(tree, parent, rows_);
    // Emptied so that a later call starts only from rows added after this one.
    rows_.clear();
}

// Reads from the record why a file's content may not be had as plain data. The reparse point is
// judged first and returns at once for links and for content kept elsewhere, so an encrypted flag
// counts only for files whose data is in the volume's own $DATA.
ContentFacts contentFactsOf(const FixedUpView& record) {
    ContentFacts facts;
    if (const auto reparse = ntfs::recordReparsePoint(record)) {
        switch (reparse->kind) {
        case ntfs::ReparseKind::SymbolicLink:
        case ntfs::ReparseKind::Junction:
            facts.state = FileState::Link;
            facts.note = reparse->target;
            return facts;
        case ntfs::ReparseKind::CloudPlaceholder:
            facts.state = FileState::Elsewhere;
            facts.note = QStringLiteral("云端占位文件，内容保存在网络上");
            return facts;
        case ntfs::ReparseKind::Deduplicated:
            facts.state = FileState::Elsewhere;
            facts.note = QStringLiteral("重复数据删除，内容在卷的数据块存储中");
            return facts;
        // These kinds get no state or note of their own and go on to the encryption test below.
        case ntfs::ReparseKind::SystemCompressed:
        case ntfs::ReparseKind::Other: break;
        }
    }
    const ntfs::WalkResult data = ntfs::findAttribute(record, ntfs::AttrData, ntfs::afterFirstAttribute());
    if (data.found() && (ntfs::AttributeAt{record, data.offset}.flags() & ntfs::kAttrFlagEncrypted))
        facts.state = FileState::Encrypted;
    return facts;
}

// Facts without a state change nothing, so a state the row already has, such as the one
// TreeRows::entry gives a deleted file, stays. Any other state replaces it.
void describeContent(NodeStore& tree, NodeId row, const ContentFacts& facts) {
    if (!tree.valid(row) || facts.state == FileState::None) return;
    tree.edit(row).state = facts.state;
    // An empty note is not written over one the row may already have.
    if (!facts.note.isEmpty()) tree.setNote(row, facts.note);
    tree.notifyChanged(row);
}

// Lists a file's named streams as rows under `parent`. The callers here pass the row that holds
// the file, so streams stand beside the file's row and not below it. `bitmap` may be null.
void appendStreamRows(NodeStore& tree, NodeId parent, const QString& fileName, std::int64_t recordNumber,
                      const FixedUpView& record, bool ticked, ClusterBitmap* bitmap, const Volume& volume) {
    // The volume's own files keep their index streams ($Secure:$SDS, ...);
    // they get no rows, as the files themselves get none in the live tree.
    if (!tree.valid(parent) || recordNumber <= kLastSystemRecord) return;
    // Only streams of a record no longer in use get the deleted mark, times and a state; those of
    // a live file show just name and size.
    const bool deleted = !ntfs::recordInUse(record);
    for (const ntfs::NamedStream& stream : ntfs::namedDataStreams(record)) {
        TreeNode row = streamRow(fileName, stream.name, recordNumber, stream.id);
        setRowSize(row, stream.size);
        if (deleted) {
            row.set(TreeNode::Deleted);
            setRowTimes(row, record);
            const ntfs::AttributeAt a{record, stream.offset};
            // A resident stream lies in the record itself; clusters can only
            // be judged against the volume's bitmap.
            row.state = a.isResident() ? FileState::Intact : FileState::Unknown;
            // Without a bitmap a deleted stream that lies in clusters stays Unknown. With one, its
            // runs are checked against the clusters now in use.
            if (!a.isResident() && bitmap)
                row.state = stateOfRuns(*bitmap, volume.partitionStart(), volume.sectorsPerCluster(),
                                        volume.attributeRuns(record, stream.offset));
        }
        appendEntryRow(tree, parent, std::move(row), ticked);
    }
}

// Gives kNoNode when `parent` is not a row. Callers may go on with that id, because
// describeContent and the other helpers test it before they touch the tree. The flags and the tick
// are set before the append, so the row enters the tree complete.
NodeId appendEntryRow(NodeStore& tree, NodeId parent, TreeNode row, bool ticked) {
    if (!tree.valid(parent)) return kNoNode;
    row.set(TreeNode::Checkable);
    if (row.kind == NodeKind::Directory) row.set(TreeNode::Tristate);
    if (ticked) row.setCheck(Qt::Checked);
    return tree.append(parent, std::move(row));
}

NodeId appendEntryRow(DirectoryWalk& walk, NodeId parent, TreeNode row) {
    return appendEntryRow(walk.context.tree, parent, std::move(row), walk.sink.ticksNewRows());
}

// For rows already in the tree, such as the one being listed; appendEntryRow gives new folder rows
// the same flags. The tree's root is left out, as it is not a row anyone can tick.
void makeFolderCheckable(NodeStore& tree, NodeId row) {
    if (!tree.valid(row) || row == kTreeRoot) return;
    TreeNode& node = tree.edit(row);
    node.set(TreeNode::Checkable);
    node.set(TreeNode::Tristate);
    tree.notifyChanged(row);
}

// Facts that were not found leave ShowsTimes off, so the row does not present zero times as real
// ones.
void setRowTimes(TreeNode& row, const NameFacts& facts) {
    if (!facts.found) return;
    row.set(TreeNode::ShowsTimes);
    row.created = facts.created;
    row.accessed = facts.accessed;
}

void setRowTimes(TreeNode& row, const FixedUpView& record) {
    const std::optional<ntfs::StandardTimes> times = ntfs::readStandardTimes(record);
    if (!times) return;
    row.set(TreeNode::ShowsTimes);
    row.created = times->created;
    row.accessed = times->accessed;
}

// A size of 0 is stored but not shown. The flag is written both ways, so setting 0 on a row that
// showed a size hides it again.
void setRowSize(TreeNode& row, std::uint64_t size) {
    row.size = size;
    row.set(TreeNode::ShowsSize, size != 0);
}

// ---- The walk's rows -----------------------------------------------------

// A file the walk was sent to: a new file row under the place's row, or, for
// an in-place load of the file's own row, that row made checkable.
void TreeRows::file(DirectoryWalk& walk, const WalkPlace& at, const MftRecord& record, std::int64_t recordNumber,
                    const QString& name, bool inPlace) {
    addFileRow(walk, at, recordNumber, name, inPlace, &record);
}

// A file spread over several records arrives without a record to read here, so its row gets no
// content state and no stream rows.
void TreeRows::listedFile(DirectoryWalk& walk, const WalkPlace& at, const ListedFile& file, bool inPlace) {
    addFileRow(walk, at, file.baseRecord, file.name, inPlace);
}

void TreeRows::addFileRow(DirectoryWalk& walk, const WalkPlace& at, std::int64_t recordNumber, const QString& name,
                          bool inPlace, const MftRecord* record) {
    NodeStore& tree = walk.context.tree;
    // An in-place load finds the file's row already made: its name stays, and no second row or
    // stream rows are added.
    if (!inPlace) {
        const NodeId row = appendEntryRow(walk, at.row, fileRow(name, recordNumber));
        renamed.add(row, walk.takeRenamedFrom());
        if (record) {
            const FixedUpView view = FixedUpView::record(record->view());
            describeContent(tree, row, contentFactsOf(view));
            // No bitmap is passed on this path, so a deleted stream outside the record is shown as
            // Unknown.
            appendStreamRows(tree, at.row, name, recordNumber, view, walk.sink.ticksNewRows(), nullptr, walk.volume);
        }
    } else if (tree.valid(at.row)) {
        tree.edit(at.row).set(TreeNode::Checkable);
        tree.notifyChanged(at.row);
    }
}

// The row a directory's children are listed under: the place's row itself
// for the root or an in-place load, a new folder row otherwise. False when
// there is no row to hang a row on, or the directory is already on the path
// being walked (a damaged index pointing back up).
bool TreeRows::directoryRow(DirectoryWalk& walk, const WalkPlace& at, std::int64_t recordNumber, const QString& name,
                            bool inPlace, NodeId& row) {
    NodeStore& tree = walk.context.tree;
    if (recordNumber == kRootDirectory || inPlace) {
        row = at.row;
    } else {
        // If folder 50 holds folder 60 and the index of 60 names 50 again, the second 50 is
        // refused here; otherwise the walk would go round without end.
        if (!tree.valid(at.row) || walk.isOnPath(recordNumber)) return false;
        row = appendEntryRow(walk, at.row, folderRow(name, recordNumber, ListMark::Listed));
        renamed.add(row, walk.takeRenamedFrom());
    }
    if (!tree.valid(row) || row == kTreeRoot) return false;
    // New rows have these flags from appendEntryRow; the call matters for the root's row and for
    // rows loaded in place.
    makeFolderCheckable(tree, row);
    return true;
}

// One child row of a one-level listing.
void TreeRows::entry(DirectoryWalk& walk, NodeId under, std::int64_t recordNumber, const QString* entryName) {
    // Counted before anything can return, so records that cannot be read or give no row are
    // counted as well.
    walk.noteRecordListed();
    NodeStore& tree = walk.context.tree;
    if (!tree.valid(under)) return;
    MftRecord record;
    if (!walk.volume.readRecord(recordNumber, record)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    const int flags = record.flags();

    // The list, when there is one, sits right behind $STANDARD_INFORMATION.
    if (hasAttributeList(view, ntfs::kListSteps)) {
        // With an attribute list, $DATA or a name may sit in another record. The facts are
        // therefore gathered through the list, and the plain path further down is not taken.
        ListedRecord listed;
        if (!readListedRecord(walk.volume, recordNumber, record, entryName, listed)) return;
        const QString shown = walk.shownName(listed.facts, listed.flags, ListingCaller::EntryRow);
        // Taken right after shownName, so that the real name is the one belonging to this entry.
        const QString realName = walk.takeRenamedFrom();
        if (isFileRecord(listed.flags)) {
            const NodeId row = appendListedEntryRow(walk, under, listed.file(recordNumber, shown), listed.facts);
            renamed.add(row, realName);
            // An index entry left behind by a deleted file.
            if (listed.flags == 0 && tree.valid(row)) {
                // The row was built and appended by appendListedEntryRow, so the deleted mark is
                // put on the stored node and the change has to be announced.
                TreeNode& node = tree.edit(row);
                node.set(TreeNode::Deleted);
                node.state = deletedFileState(walk.context.clusterBitmap(), walk.volume, recordNumber, record);
                tree.notifyChanged(row);
            }
        } else if (isDirectoryRecord(listed.flags)) {
            // appendListedFolderRow returns no id, so the child count tells whether it added a
            // row. With 5 children before and 6 after, the new row is child 5.
            const int before = tree.childCount(under);
            appendListedFolderRow(walk, under, recordNumber, shown, listed.facts);
            if (tree.childCount(under) > before) renamed.add(tree.child(under, before), realName);
        }
        return;
    }

    const NameFacts facts = nameFactsFor(view, entryName);
    const QString name = walk.shownName(facts, flags, ListingCaller::EntryRow);
    const QString realName = walk.takeRenamedFrom();
    const ContentFacts content = contentFactsOf(view);

    if (isFileRecord(flags)) {
        TreeNode row = fileRow(name, recordNumber);
        setRowTimes(row, facts);
        setRowSize(row, dataSize(view));
        // Flags of 0 mean neither in use nor a directory: a deleted file whose index entry is
        // still there.
        if (flags == 0) {
            row.set(TreeNode::Deleted);
            row.state = deletedFileState(walk.context.clusterBitmap(), walk.volume, recordNumber, record);
        }
        const NodeId added = appendEntryRow(walk, under, std::move(row));
        renamed.add(added, realName);
        // Comes after the deleted state was set, so a link or encrypted data takes its place in
        // the row.
        describeContent(tree, added, content);
        appendStreamRows(tree, under, name, recordNumber, view, walk.sink.ticksNewRows(),
                         flags == 0 ? &walk.context.clusterBitmap() : nullptr, walk.volume);
    } else if (isDirectoryRecord(flags) && content.state == FileState::Link) {
        // A junction or a linked folder is not walked into: it stands for
        // another place, not for folders of its own.
        TreeNode row = fileRow(name, recordNumber);
        setRowTimes(row, facts);
        const NodeId added = appendEntryRow(walk, under, std::move(row));
        renamed.add(added, realName);
        describeContent(tree, added, content);
    } else if (isDirectoryRecord(flags)) {
        // The root's index holds an entry for the root itself ("."). It gets no row of its own;
        // the row being listed is made checkable instead.
        if (recordNumber == kRootDirectory) {
            makeFolderCheckable(tree, under);
            return;
        }
        // A folder cannot hold itself or a folder above it.
        if (walk.isOnPath(recordNumber)) return;
        // Unlisted, because a one-level listing does not read the folder's children; directoryRow
        // marks its folders Listed since the walk goes on into them.
        TreeNode row = folderRow(name, recordNumber, ListMark::Unlisted);
        setRowTimes(row, facts);
        renamed.add(appendEntryRow(walk, under, std::move(row)), realName);
    }
}

// A negative `dataRecord` means no holder of data is known: the row is still made, with size 0.
// The caller must allow for kNoNode.
NodeId appendListedEntryRow(DirectoryWalk& walk, NodeId parent, const ListedFile& file, const NameFacts& facts) {
    std::uint64_t size = 0;
    // A list that names a holder it cannot be read from gives no row.
    if (file.dataRecord >= 0 && !listedFileSize(walk.volume, file, size)) return kNoNode;
    if (!walk.context.tree.valid(parent)) return kNoNode;
    TreeNode row = fileRow(file.name, file.baseRecord);
    setRowSize(row, size);
    setRowTimes(row, facts);
    return appendEntryRow(walk, parent, std::move(row));
}

// Adds nothing when the folder is already on the path being walked.
void appendListedFolderRow(DirectoryWalk& walk, NodeId parent, std::int64_t recordNumber, const QString& name,
                           const NameFacts& facts) {
    if (!walk.context.tree.valid(parent) || walk.isOnPath(recordNumber)) return;
    TreeNode row = folderRow(name, recordNumber, ListMark::Unlisted);
    setRowTimes(row, facts);
    appendEntryRow(walk, parent, std::move(row));
}

// `rows` is taken by value, so the names gathered during this walk stay in this call's copy and do
// not reach the caller's.
void listRecord(RecoverySession& s, const Volume& volume, NodeId row, std::int64_t recordNumber, TreeRows rows,
                bool inPlace, int depth) {
    DirectoryWalk walk(s.walkContext(volume), rows);
    walk.walk(WalkPlace{row, QString()}, recordNumber, inPlace, depth);
    // Must follow the walk: a row renamed early may clash with a sibling that is added later.
    rows.renamed.distinguish(s.tree);
}
