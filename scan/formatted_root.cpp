/*
 * Goes through the record places of the volume's MFT map and lists what lay in its former root
 * directory, without using an index. listFormattedRoot reads the places one by one, passing over
 * those the current map owns. listFormerRecord keeps the records whose name attribute gives the
 * root as parent and adds rows for them under the volume row. Rows are added as records are met,
 * so a stopped walk keeps those already made.
 */
#include "scan/formatted_root.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/mft_record.h"
#include "ntfs/record_check.h"
#include "scan/mft_search.h"
#include "scan/tree_rows.h"

#include <algorithm>
#include <limits>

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
    // Only the low 32 bits of the parent reference are compared, so its sequence number, in the
    // top 16 bits, plays no part.
    if (view.u32(value) != kRootDirectory) return;

    const QString name = ntfs::fileNameFromAttribute(view, nameAttribute);
    // The number comes from the record itself, since the loop's index starts at 0 again in each
    // extent. Raw bytes serve here because the update sequence touches only the last two bytes of
    // each 512-byte stride.
    const std::int64_t recordNumber = raw.u32(0x2C);
    const int flags = raw.u16(0x16);
    if (flags == 0 || flags == 1 || flags == 9) {
        std::uint64_t size = 0;
        const ntfs::WalkResult data = ntfs::findAttribute(view, ntfs::AttrData, afterFirstAttribute());
        if (data.found()) {
            const ntfs::AttributeAt a{view, data.offset};
            size = a.isResident() ? a.valueLength() : a.realSize();
        }
        TreeNode row = fileRow(name, recordNumber);
        setRowSize(row, size);
        describeContent(s.tree, appendEntryRow(s.tree, volumeRow, std::move(row), false), contentFactsOf(view));
        appendStreamRows(s.tree, volumeRow, name, recordNumber, view, false, nullptr, volume);
    } else if (flags == 3) {
        // The root names itself as its parent and so gets this far; the volume row already stands
        // for it.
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
    const RunList& extents = volume.mftMap();
    for (const DataRun& extent : extents) {
        const int shown = static_cast<int>(std::min<std::int64_t>(extent.count, std::numeric_limits<int>::max()));
        s.ui.setScanRange(0, shown);
        if (extent.sparse || extent.startSector < 0) continue;
        for (std::int64_t i = 0; i < extent.count; ++i) {
            // Events run and a stop is noticed at index 847 and every 1000 records after it.
            if (i % 1000 == 847) {
                s.ui.setScanValue(static_cast<int>(std::min<std::int64_t>(i, shown)));
                s.ui.processEvents();
                if (s.stopRequested()) return;
            }
            std::int64_t sector = 0;
            // Index 3 with 2-sector records in an extent at 2048 gives sector 2054. Once a
            // position overflows, the later ones in this extent would too, so the walk moves to
            // the next extent.
            if (__builtin_mul_overflow(i, volume.sectorsPerRecord(), &sector) ||
                __builtin_add_overflow(sector, extent.startSector, &sector) ||
                sector > std::numeric_limits<std::int64_t>::max() / 512)
                break;
            if (current && mapOwnsSector(*current, sector, volume.recordSize())) continue;
            MftRecord record;
            record.size = volume.recordSize();
            // A record that cannot be read is passed over (the buffer would
            // still hold the one before it).
            if (!volume.reader().read(static_cast<std::uint64_t>(sector) * 512, record.bytes.data(),
                                      static_cast<std::size_t>(record.size)))
                continue;
            listFormerRecord(s, volume, volumeRow, record);
        }
    }
}
