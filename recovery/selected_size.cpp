#include "recovery/selected_size.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/data_attribute.h"
#include "ntfs/data_pieces.h"
#include "ntfs/walk_bounds.h"
#include "recovery/ticked_walk.h"
#include "scan/directory_walk.h"

#include <set>
#include <utility>

namespace {

ntfs::WalkRule afterFirstUpTo(std::int64_t bound) {
    ntfs::WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = bound;
    return rule;
}

// One measurement of the ticked items: every record the walk reaches is
// counted, and a file by the size of its data, which is what a copy writes
// of it. A record keeps rules of its own on damage (how far its name and
// data are looked for), which decide the total shown.
class SizeSink : public TickedSink, public WalkSink, public ContentTally {
public:
    explicit SizeSink(RecoverySession& s) : s_(s) {}

    std::uint64_t bytes = 0;
    int count = 0;

    // ---- the ticked rows
    bool goesOn() const override { return !s_.work.sizeStopRequested(); }
    QString volumePlace(NodeId, const Volume& volume, bool whole) override {
        // A volume ticked whole counts its root directory too.
        MftRecord root;
        if (whole && volume.readRecord(kRootDirectory, root)) counted();
        return QString();
    }
    QString folderPlace(NodeId, const QString&) override { return QString(); }
    void wholeRecord(const Volume& volume, std::int64_t record, const QString&) override {
        DirectoryWalk walk(s_.walkContext(volume), *this);
        walk.walk(WalkPlace(), record);
    }
    void fileRow(const Volume&, NodeId, const RowContent* content, const QString&) override {
        if (content) content->measure(*this, *this);
    }
    // A content counted by its size alone: a stream row stands for its
    // stream, a find for its bytes, as their copies write them.
    void countFile(std::uint64_t size) override {
        ++count;
        bytes += size;
    }

    // ---- the records below them
    void file(DirectoryWalk&, const WalkPlace&, const MftRecord& record, std::int64_t, const QString&,
              bool) override {
        if (!goesOn()) return;
        s_.ui.closePreview();
        ++count;
        const FixedUpView view = FixedUpView::record(record.view());
        if (ntfs::firstAttributeOffset(view) > ntfs::boundFor(ntfs::kSizeWalkDataBound, view.size())) return;
        if (record.flags() == 0 || record.flags() == 1) {
            // The data is looked for on from where the name was.
            const ntfs::WalkResult name =
                ntfs::findAttribute(view, ntfs::AttrFileName, afterFirstUpTo(ntfs::kSizeWalkNameBound));
            const ntfs::WalkResult data =
                ntfs::findAttribute(view, ntfs::AttrData, afterFirstUpTo(ntfs::kSizeWalkDataBound), name.offset);
            if (data.found()) {
                const ntfs::AttributeAt a{view, data.offset};
                bytes += a.isResident() ? a.valueLength() : a.realSize();
            }
        }
        showRunningTotal();
    }
    void listedFile(DirectoryWalk& walk, const WalkPlace&, const ListedFile& file, bool) override {
        if (!goesOn()) return;
        s_.ui.closePreview();
        ++count;
        // The size is kept by the piece that starts the data.
        MftRecord holder;
        if (file.dataRecord >= 0 && walk.volume.readRecord(file.dataRecord, holder)) {
            const int attributeId = file.pieces && !file.pieces->empty() ? file.pieces->front().attributeId : -1;
            bytes += ntfs::listedDataSize(FixedUpView::record(holder.view()), attributeId);
        }
        showRunningTotal();
    }
    bool directoryRow(DirectoryWalk& walk, const WalkPlace&, std::int64_t recordNumber, const QString&, bool,
                      NodeId& row) override {
        row = kNoNode;
        if (!goesOn()) return false;
        s_.ui.closePreview();
        counted();
        // NTFS gives a directory one parent, so a directory met twice comes
        // from a damaged index or stands in a branch as well as in its
        // volume: its content is measured once.
        return measured_.insert({walk.volume.partitionStart(), recordNumber}).second;
    }
    // A record that reads counts, whatever it is, as a record of the selection.
    void otherRecord(DirectoryWalk&, const WalkPlace&, const MftRecord&, std::int64_t) override {
        if (!goesOn()) return;
        s_.ui.closePreview();
        counted();
    }
    bool walksEntries() const override { return true; }

private:
    void counted() {
        ++count;
        showRunningTotal();
    }
    void showRunningTotal() {
        if (count % 17 != 8) return;
        s_.ui.setStatus(QStringLiteral("正在计算选中的文件大小：") + formatByteSize(bytes) +
                        QStringLiteral(" 文件个数:") + QString::number(count));
        s_.ui.processEvents();
    }

    RecoverySession& s_;
    // Directories measured, by volume (its start) and record: every volume
    // has its own record 5.
    std::set<std::pair<std::int64_t, std::int64_t>> measured_;
};

}  // namespace

void StopFileSize(RecoverySession& s) { s.work.stopSize(); }

SizeOutcome SelectedFileSize(RecoverySession& s) {
    SizeOutcome outcome;
    if (s.selectedBytes != 0) return outcome;
    s.ui.setStatus(QStringLiteral("正在计算文件大小"));
    SizeSink sink(s);
    walkTickedItems(s, sink);
    s.selectedBytes = sink.bytes;
    s.selectedCount = sink.count;
    outcome.measured = true;
    outcome.stopped = s.work.sizeStopRequested();
    outcome.bytes = s.selectedBytes;
    outcome.count = s.selectedCount;
    outcome.status = QStringLiteral("计算完毕,选中的文件大小：") + formatByteSize(s.selectedBytes) +
                     QStringLiteral(" 文件个数:") + QString::number(s.selectedCount);
    s.ui.setStatus(outcome.status);
    return outcome;
}
