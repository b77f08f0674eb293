// Fuzz target: the run-list decoder on arbitrary bytes, from every start,
// through a plain view and through a record's fixed-up view.
#include "ntfs/run_list.h"

#include <array>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int64_t start = data[0] % (size < 64 ? size : 64);
    const FixedUpView plain(ByteView(data + 1, size - 1), FixedUpView::kRecordArrayOffset);
    const ntfs::RunListDecode d = ntfs::decodeRunList(plain, start);
    // Every run takes at least two bytes of the view.
    if (d.runs.size() > size) __builtin_trap();
    for (const ntfs::ClusterRun& run : d.runs)
        if (!run.sparse && run.lcn < 0) __builtin_trap();
    std::int64_t lcn = 0;
    ntfs::firstRunLcn(plain, start, lcn);

    // The same bytes placed across the record's first sector end.
    std::array<std::uint8_t, 1024> record{};
    const std::size_t n = size - 1 < 600 ? size - 1 : 600;
    std::memcpy(record.data() + 420, data + 1, n);
    ntfs::decodeRunList(FixedUpView::record(ByteView(record.data(), record.size())), 420);
    return 0;
}
