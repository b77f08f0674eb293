// Fuzz target: the walks over one FILE record (names, data size, the $DATA
// lookups, the times of $STANDARD_INFORMATION, every walk rule) on arbitrary
// bytes.
#include "ntfs/attribute.h"
#include "ntfs/data_attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/record_check.h"
#include "ntfs/standard_information.h"

#include <array>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Records are read as 1024 bytes; shorter input is a record whose tail is
    // zero, and the parsers also get a view of exactly the input.
    std::array<std::uint8_t, 1024> record{};
    std::memcpy(record.data(), data, size < record.size() ? size : record.size());
    const ByteView views[] = {ByteView(record.data(), record.size()), ByteView(data, size < 1024 ? size : 1024)};
    for (const ByteView& raw : views) {
        const FixedUpView view = FixedUpView::record(raw);
        ntfs::passesFullRecordCheck(raw, raw.u32(0x2C));
        ntfs::passesProbeCheck(raw);
        const QString name = ntfs::recordName(view);
        const std::int64_t nameAt = ntfs::recordFileNameAttribute(view);
        if (nameAt >= 0) ntfs::fileNameParent(view, nameAt);
        ntfs::recordDataSize(view);
        ntfs::readStandardTimes(view);
        ntfs::dataRunList(view);
        std::int64_t lcn = 0;
        ntfs::dataFirstCluster(view, lcn);
        for (std::uint32_t type : {0x20u, 0x30u, 0x80u, 0x90u, 0xA0u}) {
            ntfs::WalkRule rule;
            rule.examineStart = (type & 0x10) != 0;
            rule.maxOffset = 1019 + (type >> 5);
            const ntfs::WalkResult r = ntfs::findAttribute(view, type, rule);
            if (r.found()) {
                const ntfs::AttributeAt a{view, r.offset};
                ntfs::fileNameFromAttribute(view, r.offset);
                ntfs::decodeRunList(view, a.runListStart());
                ntfs::readName(view, a.valueStart(), view.u8(a.valueStart()), view.size());
            }
        }
        if (name.size() > 512) __builtin_trap();
    }
    return 0;
}
