#include "ntfs/run_list.h"

namespace ntfs {

namespace {

struct RunHeader {
    int lengthSize = 0;
    int offsetSize = 0;
};

// Reads the header at `p`; false with the reason in `end` when the list stops
// here. Its fields must lie wholly inside the view.
bool readHeader(const FixedUpView& view, std::int64_t p, RunHeader& h, RunListEnd& end) {
    if (!view.contains(p)) {
        end = RunListEnd::PastView;
        return false;
    }
    const std::uint8_t byte = view.u8(p);
    h.lengthSize = byte & 0x0F;
    h.offsetSize = byte >> 4;
    // A zero length field carries no run: the list ends there (this covers
    // the terminating 0x00).
    if (h.lengthSize == 0) {
        end = RunListEnd::Terminator;
        return false;
    }
    if (h.lengthSize > 8 || h.offsetSize > 8) {
        end = RunListEnd::BadHeader;
        return false;
    }
    if (!view.contains(p + 1, h.lengthSize + h.offsetSize)) {
        end = RunListEnd::PastView;
        return false;
    }
    return true;
}

}  // namespace

RunListDecode decodeRunList(const FixedUpView& view, std::int64_t start) {
    RunListDecode out;
    std::int64_t p = start;
    std::int64_t lcn = 0;
    RunHeader h;
    while (readHeader(view, p, h, out.end)) {
        ClusterRun run;
        run.length = view.le(p + 1, h.lengthSize);
        if (h.offsetSize == 0) {
            run.sparse = true;
        } else {
            const std::int64_t delta = view.sle(p + 1 + h.lengthSize, h.offsetSize);
            std::int64_t next = 0;
            if (__builtin_add_overflow(lcn, delta, &next) || next < 0) {
                out.end = RunListEnd::BadCluster;
                break;
            }
            lcn = next;
            run.lcn = lcn;
        }
        out.runs.push_back(run);
        p += 1 + h.lengthSize + h.offsetSize;
    }
    return out;
}

bool firstRunLcn(const FixedUpView& view, std::int64_t start, std::int64_t& lcn) {
    RunHeader h;
    RunListEnd end;
    if (!readHeader(view, start, h, end) || h.offsetSize == 0) return false;
    lcn = view.sle(start + 1 + h.lengthSize, h.offsetSize);
    return true;
}

}  // namespace ntfs
