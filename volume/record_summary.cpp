/*
 * Keeps the per-record table and the one growing name buffer its entries point into by position
 * and length. Names are only appended, so setting a record's name again leaves the old characters
 * in the buffer until reset().
 */
#include "volume/record_summary.h"

#include <algorithm>
#include <limits>

void RecordSummaries::reset(int total) {
    entries_.assign(static_cast<std::size_t>(std::max(total, 0)), RecordSummary());
    // Gives back the memory of an earlier, larger volume, which assign() and clear() alone would
    // keep.
    entries_.shrink_to_fit();
    names_.clear();
    names_.shrink_to_fit();
}

const RecordSummary& RecordSummaries::at(std::int64_t record) const {
    // One shared default entry answers for numbers outside the table; its read() is false.
    static const RecordSummary never;
    return contains(record) ? entries_[static_cast<std::size_t>(record)] : never;
}

QStringView RecordSummaries::nameView(std::int64_t record) const {
    if (!contains(record)) return QStringView();
    const RecordSummary& r = entries_[static_cast<std::size_t>(record)];
    if (r.nameLength == 0) return QStringView();
    return QStringView(names_.data() + r.nameAt, r.nameLength);
}

void RecordSummaries::setName(int record, const QString& name) {
    // The index is not checked here, so the caller must pass a number that contains() accepts.
    RecordSummary& r = entries_[static_cast<std::size_t>(record)];
    // An NTFS name has at most 255 UTF-16 units; the buffer is addressed in
    // 32 bits, past which a name is not kept (no volume comes near it).
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(name.size()), 0xFFFF);
    if (length == 0 || names_.size() + length > std::numeric_limits<std::uint32_t>::max()) {
        r.nameLength = 0;
        return;
    }
    r.nameAt = static_cast<std::uint32_t>(names_.size());
    r.nameLength = static_cast<std::uint16_t>(length);
    const char16_t* chars = reinterpret_cast<const char16_t*>(name.utf16());
    names_.insert(names_.end(), chars, chars + length);
}

void RecordSummaries::clearName(int record) { entries_[static_cast<std::size_t>(record)].nameLength = 0; }
