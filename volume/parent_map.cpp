#include "volume/parent_map.h"

#include "ntfs/attribute.h"
#include "ntfs/attribute_list.h"
#include "ntfs/file_name.h"
#include "ntfs/record_check.h"
#include "volume/listed_attributes.h"

#include <algorithm>
#include <limits>

namespace {

// Calls `visit` with the attribute offset and the value of every resident
// $FILE_NAME of a record (its fixed-up view) whose header lies inside the
// record, the first attribute included: an extension record starts with what
// it holds. Ends on any bytes: every step moves on by a non-zero length.
template <typename Visit>
void forEachFileName(const FixedUpView& record, Visit visit) {
    std::int64_t offset = ntfs::firstAttributeOffset(record);
    for (int step = 0; step < ntfs::kAnySteps && offset >= 0 && offset <= ntfs::boundFor(ntfs::kLastWholeType, record.size()); ++step) {
        const ntfs::AttributeAt attribute{record, offset};
        const std::uint32_t type = attribute.type();
        if (type == ntfs::AttrEnd) return;
        const std::uint16_t length = attribute.length();
        if (length == 0) return;
        if (type == ntfs::AttrFileName) {
            const ntfs::FileNameValue value(record, offset);
            if (value.valid()) visit(offset, value);
        }
        offset += length;
    }
}

// The name in `value` when it is a long name under `directory`.
bool nameUnder(const ntfs::FileNameValue& value, std::int64_t directory, int directorySequence) {
    if (value.isDosOnly() || value.parentRecord() != directory) return false;
    // A parent reference that names the directory's record with another
    // sequence number was written for an earlier directory in that record:
    // the file belonged to a directory since deleted. Zero names no sequence.
    const std::uint16_t sequence = value.parentSequence();
    return directorySequence < 0 || sequence == 0 || sequence == directorySequence;
}

}  // namespace

void ParentMap::seal() {
    std::sort(links_.begin(), links_.end(), [](const Link& a, const Link& b) {
        return a.parent != b.parent ? a.parent < b.parent : a.child < b.child;
    });
    links_.erase(std::unique(links_.begin(), links_.end(),
                             [](const Link& a, const Link& b) { return a.parent == b.parent && a.child == b.child; }),
                 links_.end());
    links_.shrink_to_fit();
}

std::vector<std::uint32_t> ParentMap::childrenOf(std::int64_t parent) const {
    std::vector<std::uint32_t> children;
    if (parent < 0 || parent > std::numeric_limits<std::uint32_t>::max()) return children;
    const auto p = static_cast<std::uint32_t>(parent);
    auto it = std::lower_bound(links_.begin(), links_.end(), p,
                               [](const Link& l, std::uint32_t v) { return l.parent < v; });
    for (; it != links_.end() && it->parent == p; ++it) children.push_back(it->child);
    return children;
}

ParentMaps::Entry& ParentMaps::entryFor(const Volume& volume) {
    for (Entry& e : entries_)
        if (e.partitionStart == volume.partitionStart() && e.mftMap == volume.mftMap()) return e;
    Entry e;
    e.partitionStart = volume.partitionStart();
    e.mftMap = volume.mftMap();
    entries_.push_back(std::move(e));
    return entries_.back();
}

std::shared_ptr<const ParentMap> ParentMaps::find(const Volume& volume) const {
    for (const Entry& e : entries_)
        if (e.partitionStart == volume.partitionStart() && e.mftMap == volume.mftMap()) return e.map;
    return nullptr;
}

void ParentMaps::store(const Volume& volume, std::shared_ptr<const ParentMap> map) {
    entryFor(volume).map = std::move(map);
    ++built_;
}

bool ParentMaps::firstDamageOf(const Volume& volume, std::int64_t record) {
    return entryFor(volume).damagedDirectories.insert(record).second;
}

void ParentMaps::clear() {
    entries_.clear();
    built_ = 0;
}

void mapRecordNames(ParentMap& map, const MftRecord& record, std::int64_t number) {
    if (!ntfs::passesFullRecordCheck(record.view(), number) || !ntfs::recordInUse(record.view())) return;
    const FixedUpView view = FixedUpView::record(record.view());
    // An extension record holds names of its base record, which is the
    // record a listing shows; its own number is never a child.
    const std::int64_t base = ntfs::baseRecord(view);
    const std::int64_t child = base != 0 ? base : number;
    if (child > std::numeric_limits<std::uint32_t>::max()) return;
    forEachFileName(view, [&](std::int64_t /*attribute*/, const ntfs::FileNameValue& value) {
        // A parent past what the map numbers is not a directory it can hold.
        if (!value.isDosOnly() && value.parentRecord() <= std::numeric_limits<std::uint32_t>::max())
            map.add(static_cast<std::uint32_t>(value.parentRecord()), static_cast<std::uint32_t>(child));
    });
}

bool nameInDirectory(const Volume& volume, std::int64_t child, std::int64_t directory, int directorySequence,
                     QString& name) {
    MftRecord record;
    if (!volume.readRecord(child, record) || !ntfs::recordInUse(record.view())) return false;
    const FixedUpView view = FixedUpView::record(record.view());
    if (ntfs::baseRecord(view) != 0) return false;
    bool found = false;
    forEachFileName(view, [&](std::int64_t attribute, const ntfs::FileNameValue& value) {
        if (found || !nameUnder(value, directory, directorySequence)) return;
        name = ntfs::fileNameFromAttribute(view, attribute);
        found = true;
    });
    if (found) return true;

    // Names an attribute list keeps in extension records.
    ntfs::WalkRule afterFirst;
    afterFirst.examineStart = false;
    const ntfs::WalkResult list = ntfs::findAttribute(view, ntfs::AttrAttributeList, afterFirst);
    AttributeLocations located;
    if (!list.found() || !readAttributeList(volume, view, list.offset, located)) return false;
    for (const ListedAttribute& piece : located.fileNames) {
        MftRecord holder;
        if (piece.record == child || piece.record < 0 || !volume.readRecord(piece.record, holder)) continue;
        const FixedUpView held = FixedUpView::record(holder.view());
        // Only an extension record of this very file: a stale list may name
        // a record since given to another.
        if (ntfs::baseRecord(held) != child) continue;
        const std::int64_t attribute = findListedAttribute(held, ntfs::AttrFileName, piece.attributeId);
        if (attribute < 0) continue;
        const ntfs::FileNameValue value(held, attribute);
        if (!value.valid() || !nameUnder(value, directory, directorySequence)) continue;
        name = ntfs::fileNameFromAttribute(held, attribute);
        return true;
    }
    return false;
}
