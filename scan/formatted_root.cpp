/*
 * Turns the surviving records of a former MFT into rows under the volume row. The MFT pass hands
 * over one record at a time, and each is judged on its own by its signature, its name's parent and
 * its flags. Nothing is gathered between records, so rows appear in the order the pass meets them.
 */
#include "scan/formatted_root.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/mft_record.h"
#include "ntfs/record_check.h"
#include "scan/tree_rows.h"
#include "volume/mft_pass.h"


namespace {

ntfs::WalkRule afterFirstAttribute() {
    ntfs::WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = ntfs::kLastRecordByte;
    return rule;
}

// One former record: a row under the volume row when it lay in the root.
void listFormerRecord(RecoverySession& s, const Volume& volume, NodeId volumeRow, const MftRecord& record) {
    const ByteView raw = record.view();
    // Only the signature is asked for: the records of a former MFT are read
    // by place, and torn ones still name their files.
    if (!ntfs::hasFileSignature(raw)) return;
    const FixedUpView view = FixedUpView::record(raw);
    const std::int64_t nameAttribute = ntfs::recordFileNameAttribute(view);
    if (nameAttribute < 0) return;
    const std::int64_t value = ntfs::AttributeAt{view, nameAttribute}.valueStart();
    if (ntfs::fileNameParentLow(view, value) != kRootDirectory) return;

    const QString name = ntfs::fileNameFromAttribute(view, nameAttribute);
    // The number comes from the record itself, not from the pass: its place in the current map
    // need not be its number in the former MFT.
    const std::int64_t recordNumber = ntfs::ownRecordNumber(raw);
    const int flags = ntfs::recordFlags(raw);
    // Bit 0 means in use and bit 1 directory, so 0 is a deleted file and 1 a live one; 2, a
    // deleted folder, matches neither branch and gets no row.
    if (flags == 0 || flags == 1 || flags == 9) {
        std::uint64_t size = 0;
        const ntfs::WalkResult data = ntfs::findAttribute(view, ntfs::AttrData, afterFirstAttribute());
        if (data.found()) {
            const ntfs::AttributeAt a{view, data.offset};
            // Without a $DATA found, the size stays 0 and the file is still listed.
            size = a.isResident() ? a.valueLength() : a.realSize();
        }
        TreeNode row = fileRow(name, recordNumber);
        setRowSize(row, size);
        describeContent(s.tree, appendEntryRow(s.tree, volumeRow, std::move(row), false), contentFactsOf(view));
        appendStreamRows(s.tree, volumeRow, name, recordNumber, view, false, nullptr, volume);
    } else if (flags == 3) {
        // The root is its own parent, so its record passes the parent test above; a row for it
        // would put the root inside itself.
        if (recordNumber == kRootDirectory) {
            makeFolderCheckable(s.tree, volumeRow);
            return;
        }
        appendEntryRow(s.tree, volumeRow, folderRow(name, recordNumber, ListMark::Unlisted), false);
    }
}

}  // namespace

void listFormattedRoot(RecoverySession& s, const Volume& volume, NodeId volumeRow, const RunList* current) {
    if (!s.tree.valid(volumeRow)) return;
    MftPassOptions options;
    options.skip = current;
    options.showProgress = true;
    readMftInOrder(volume, s.task,
                   [&](std::int64_t /*number*/, const MftRecord& record) { listFormerRecord(s, volume, volumeRow, record); },
                   options);
}
