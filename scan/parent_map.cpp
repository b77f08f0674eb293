#include "scan/parent_map.h"

#include "ntfs/attribute.h"
#include "ntfs/attribute_list.h"
#include "ntfs/file_name.h"
#include "ntfs/record_check.h"
#include "core/event_pump.h"
#include "scan/listed_attributes.h"
#include "scan/session.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint16_t kInUseFlag = 0x01;
// A $FILE_NAME value up to its name: the parent reference (0x00), the times,
// sizes and flags, the name's length (0x40) and namespace (0x41).
constexpr std::int64_t kFileNameHeaderBytes = 0x42;

// Calls `visit` with the attribute and value offsets of every resident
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
        if (type == ntfs::AttrFileName && attribute.isResident()) {
            const std::int64_t value = attribute.valueStart();
            if (record.contains(value, kFileNameHeaderBytes)) visit(offset, value);
        }
        offset += length;
    }
}

// The record number a parent reference names, when it fits the map.
bool parentNumber(const FixedUpView& record, std::int64_t value, std::uint32_t& parent) {
    const std::int64_t number = ntfs::referencedRecord(record.u64(value));
    if (number > std::numeric_limits<std::uint32_t>::max()) return false;
    parent = static_cast<std::uint32_t>(number);
    return true;
}

// Files the names of one record read at its place (not yet checked).
void mapRecord(ParentMap& map, const MftRecord& record, std::int64_t number) {
    if (!ntfs::passesFullRecordCheck(record.view(), number) || !(record.flags() & kInUseFlag)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    // An extension record holds names of its base record, which is the
    // record a listing shows; its own number is never a child.
    const std::int64_t base = ntfs::referencedRecord(view.u64(0x20));
    const std::int64_t child = base != 0 ? base : number;
    if (child > std::numeric_limits<std::uint32_t>::max()) return;
    forEachFileName(view, [&](std::int64_t /*attribute*/, std::int64_t value) {
        std::uint32_t parent = 0;
        if (view.u8(value + 0x41) != ntfs::kDosNamespace && parentNumber(view, value, parent))
            map.add(parent, static_cast<std::uint32_t>(child));
    });
}

// The records of every extent of the volume's MFT map, read in order as the
// deleted-file pass reads them; extents are cut to what the drive holds.
void mapEveryRecord(RecoverySession& s, const Volume& volume, ParentMap& map) {
    EventPump pump(s.ui);
    const auto& source = volume.reader().driveHandle();
    const std::int64_t driveSectors =
        source ? static_cast<std::int64_t>(source->sizeBytes() / 512) : std::numeric_limits<std::int64_t>::max();
    const RunList& extents = volume.mftMap();
    MftRecord record;
    record.size = volume.recordSize();
    const std::int64_t perRecord = volume.sectorsPerRecord();
    std::int64_t number = 0;  // of the extent's first record
    for (const DataRun& run : extents) {
        const std::int64_t first = number;
        const std::int64_t count = std::max<std::int64_t>(run.count, 0);
        if (__builtin_add_overflow(number, count, &number) || first > std::numeric_limits<std::uint32_t>::max()) break;
        if (run.sparse || run.startSector < 0) {
            // A record split over two extents is read from its two halves.
            const std::optional<RecordPlace> place = run.sparse ? locateRecordPlace(extents, first, volume.recordSize()) : std::nullopt;
            if (place && volume.readRecordAt(*place, record)) mapRecord(map, record, first);
            record.size = volume.recordSize();
            continue;
        }
        const std::int64_t readable =
            std::min(count, std::max<std::int64_t>((driveSectors - run.startSector) / perRecord, 0));
        for (std::int64_t i = 0; i < readable; ++i) {
            if (pump.maybeRun() && s.stopRequested()) return;
            if (!readBytesAtSector(volume.reader(), run.startSector + perRecord * i, record.bytes.data(),
                                   static_cast<std::size_t>(record.size)))
                continue;
            mapRecord(map, record, first + i);
        }
    }
}

// The name in `value` of `record` when it is a long name under `directory`.
bool nameUnder(const FixedUpView& record, std::int64_t value, std::int64_t directory, int directorySequence) {
    if (record.u8(value + 0x41) == ntfs::kDosNamespace) return false;
    if (ntfs::referencedRecord(record.u64(value)) != directory) return false;
    // A parent reference that names the directory's record with another
    // sequence number was written for an earlier directory in that record:
    // the file belonged to a directory since deleted. Zero names no sequence.
    const std::uint16_t sequence = record.u16(value + 0x06);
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

std::shared_ptr<const ParentMap> parentMapOf(RecoverySession& s, const Volume& volume) {
    if (std::shared_ptr<const ParentMap> known = s.parentMaps.find(volume)) return known;
    auto map = std::make_shared<ParentMap>();
    mapEveryRecord(s, volume, *map);
    map->seal();
    // A map cut short by a stop serves the walk that is ending, never a
    // later one: it would hide children.
    if (!s.stopRequested()) s.parentMaps.store(volume, map);
    return map;
}

bool nameInDirectory(const Volume& volume, std::int64_t child, std::int64_t directory, int directorySequence,
                     QString& name) {
    MftRecord record;
    if (!volume.readRecord(child, record) || !(record.flags() & kInUseFlag)) return false;
    const FixedUpView view = FixedUpView::record(record.view());
    if (ntfs::referencedRecord(view.u64(0x20)) != 0) return false;
    bool found = false;
    forEachFileName(view, [&](std::int64_t attribute, std::int64_t value) {
        if (found || !nameUnder(view, value, directory, directorySequence)) return;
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
        if (ntfs::referencedRecord(held.u64(0x20)) != child) continue;
        const std::int64_t attribute = findListedAttribute(held, ntfs::AttrFileName, piece.attributeId);
        if (attribute < 0) continue;
        const std::int64_t value = ntfs::AttributeAt{held, attribute}.valueStart();
        if (!held.contains(value, kFileNameHeaderBytes) || !nameUnder(held, value, directory, directorySequence))
            continue;
        name = ntfs::fileNameFromAttribute(held, attribute);
        return true;
    }
    return false;
}
