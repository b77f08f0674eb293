#include "volume/listed_attributes.h"

#include "ntfs/attribute.h"
#include "ntfs/attribute_list.h"
#include "ntfs/file_name.h"
#include "ntfs/run_list.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// A list in clusters of its own is read up to this size: far more entries
// than any record can have attributes, and a damaged size cannot make us
// read the drive for long.
constexpr std::uint64_t kMaxListBytes = 256 * 1024;

ntfs::WalkRule anyAttribute(int maxSteps = ntfs::kAnySteps) {
    ntfs::WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = ntfs::kLastRecordByte;
    rule.maxSteps = maxSteps;
    return rule;
}

// The attribute of `type` with attribute id `id` (any id when -1), looking
// at every attribute of the record, the first one too: an extension record
// has no $STANDARD_INFORMATION in front.
std::int64_t findListedAttributeIn(const FixedUpView& record, std::uint32_t type, int id) {
    ntfs::WalkRule rule = anyAttribute();
    std::int64_t start = ntfs::firstAttributeOffset(record);
    for (int guard = 0; guard < ntfs::kAnySteps; ++guard) {
        const ntfs::WalkResult r = ntfs::findAttribute(record, type, rule, start);
        if (!r.found()) return -1;
        if (id < 0 || ntfs::AttributeAt{record, r.offset}.id() == id) return r.offset;
        const std::uint16_t length = ntfs::AttributeAt{record, r.offset}.length();
        if (length == 0) return -1;
        start = r.offset + length;
    }
    return -1;
}

// The record that holds a listed attribute: the base record itself, or an
// extension record that names the base record as its own (at 0x20), so that
// a stale list cannot lead into a record since given to another file.
bool readHolder(const Volume& volume, std::int64_t holder, std::int64_t baseNumber, const MftRecord& base,
                MftRecord& out) {
    if (holder == baseNumber) {
        out = base;
        return true;
    }
    if (holder < 0 || !volume.readRecord(holder, out)) return false;
    return ntfs::baseRecord(out.view()) == baseNumber;
}

// The name of a listed record: the long name the directory entry gives, else
// the first long name among its $FILE_NAME pieces, or its DOS name when it
// has no other.
NameFacts listedNameFacts(const Volume& volume, std::int64_t baseNumber, const MftRecord& base,
                          const AttributeLocations& at, const QString* entryName) {
    NameFacts fallback, firstLong;
    for (const ListedAttribute& piece : at.fileNames) {
        MftRecord holder;
        if (!readHolder(volume, piece.record, baseNumber, base, holder)) continue;
        const FixedUpView view = FixedUpView::record(holder.view());
        const std::int64_t offset = findListedAttributeIn(view, ntfs::AttrFileName, piece.attributeId);
        if (offset < 0) continue;
        const std::int64_t value = ntfs::AttributeAt{view, offset}.valueStart();
        NameFacts facts = nameFactsAt(view, offset);
        if (ntfs::fileNameNamespace(view, value) != ntfs::kDosNamespace) {
            if (!entryName || facts.name == *entryName) return facts;
            if (!firstLong.found) firstLong = facts;
        } else if (!fallback.found) {
            fallback = facts;
        }
    }
    return firstLong.found ? firstLong : fallback;
}

// The $DATA piece with lowest VCN 0 among `pieces` held by `holder`, or -1.
std::int64_t firstPieceOffset(const FixedUpView& holder, std::int64_t holderNumber,
                              const std::vector<ntfs::DataPiece>* pieces) {
    if (!pieces) return -1;
    for (const ntfs::DataPiece& piece : *pieces)
        if (piece.record == holderNumber && piece.lowestVcn == 0)
            return ntfs::findDataPiece(holder, piece.attributeId, 0);
    return -1;
}

bool multiplyFits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The bytes of a non-resident list, read cluster run by cluster run.
std::vector<std::uint8_t> readListClusters(const Volume& volume, const FixedUpView& record,
                                           std::int64_t listOffset) {
    const std::int64_t partitionStart = volume.partitionStart();
    const int sectorsPerCluster = volume.sectorsPerCluster();
    std::vector<std::uint8_t> bytes;
    const ntfs::AttributeAt list{record, listOffset};
    const std::uint64_t wanted = std::min<std::uint64_t>(list.realSize(), kMaxListBytes);
    if (wanted == 0 || sectorsPerCluster <= 0) return bytes;
    const ntfs::RunListDecode decoded = ntfs::decodeRunList(record, list.runListStart());
    std::uint8_t block[4096];
    for (const ntfs::ClusterRun& run : decoded.runs) {
        if (bytes.size() >= wanted) break;
        std::uint64_t runBytes = 0;
        if (!multiplyFits(run.length, static_cast<std::uint64_t>(sectorsPerCluster) * 512, runBytes)) break;
        if (run.sparse) {
            bytes.resize(std::min<std::uint64_t>(bytes.size() + runBytes, wanted), 0);
            continue;
        }
        std::int64_t product = 0, sector = 0;
        if (__builtin_mul_overflow(run.lcn, static_cast<std::int64_t>(sectorsPerCluster), &product) ||
            __builtin_add_overflow(product, partitionStart, &sector) || sector < 0 ||
            sector > std::numeric_limits<std::int64_t>::max() / 512)
            break;
        for (std::uint64_t done = 0; done < runBytes && bytes.size() < wanted; done += sizeof block) {
            const std::uint64_t at = static_cast<std::uint64_t>(sector) * 512 + done;
            if (at < done || !volume.reader().read4096(at, block)) return bytes;
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>({sizeof block, runBytes - done, wanted - bytes.size()}));
            bytes.insert(bytes.end(), block, block + take);
        }
    }
    return bytes;
}

}  // namespace

std::int64_t findListedAttribute(const FixedUpView& record, std::uint32_t type, int id) {
    return findListedAttributeIn(record, type, id);
}

bool hasAttributeList(const FixedUpView& record, int maxSteps) {
    const ntfs::WalkResult list =
        ntfs::findAttribute(record, ntfs::AttrAttributeList, ntfs::afterFirstAttribute(maxSteps));
    if (!list.found()) return false;
    const std::int64_t name = ntfs::recordFileNameAttribute(record);
    return name < 0 || list.offset < name;
}

bool readAttributeList(const Volume& volume, const FixedUpView& record, std::int64_t listOffset,
                       AttributeLocations& out) {
    out = AttributeLocations();
    const ntfs::AttributeAt list{record, listOffset};
    const std::vector<std::uint8_t> bytes =
        list.isResident() ? ntfs::residentValue(record, listOffset) : readListClusters(volume, record, listOffset);

    ListedAttribute firstData;
    bool any = false;
    // Only whole entries count: the list ends at the end marker or at an
    // entry too short to hold an attribute id.
    const auto take = [&](const ntfs::AttributeListEntry& e) {
        if (e.type == ntfs::AttrEnd || e.length < ntfs::kListEntryMinimumBytes) return false;
        ListedAttribute piece;
        piece.record = e.holderRecord();
        piece.attributeId = e.attributeId;
        const bool unnamed = e.nameLength == 0;
        const bool firstPiece = e.lowestVcn == 0;
        switch (e.type) {
        case ntfs::AttrFileName: out.fileNames.append(piece); break;
        case ntfs::AttrData:
            if (firstData.record < 0) firstData = piece;
            if (unnamed && firstPiece && out.data.record < 0) out.data = piece;
            if (unnamed) out.dataPieces.push_back(ntfs::DataPiece{piece.record, piece.attributeId, e.lowestVcn});
            break;
        case ntfs::AttrIndexRoot:
            if (out.indexRoot.record < 0) out.indexRoot = piece;
            break;
        case ntfs::AttrIndexAllocation: out.indexAllocations.append(piece); break;
        default: break;
        }
        any = true;
        return true;
    };
    ntfs::forEachAttributeListEntry(ByteView(bytes.data(), bytes.size()), 0, static_cast<std::int64_t>(bytes.size()),
                                    ntfs::kListEntryMinimumBytes, take);
    if (out.data.record < 0) out.data = firstData;
    return any;
}

bool listedFileSize(const Volume& volume, const ListedFile& file, std::uint64_t& size) {
    MftRecord record;
    if (!volume.readRecord(file.dataRecord, record)) return false;
    const FixedUpView view = FixedUpView::record(record.view());
    // The size is the first piece's: later pieces of a split $DATA carry none.
    std::int64_t offset = firstPieceOffset(view, file.dataRecord, file.pieces);
    if (offset < 0) {
        const ntfs::WalkResult data = ntfs::findAttribute(view, ntfs::AttrData, anyAttribute(ntfs::kNearSteps));
        if (!data.found()) return false;
        offset = data.offset;
    }
    const ntfs::AttributeAt a{view, offset};
    size = a.isResident() ? a.valueLength() : a.realSize();
    return true;
}

bool readListedRecord(const Volume& volume, std::int64_t recordNumber, const MftRecord& base,
                      const QString* entryName, ListedRecord& out) {
    out.base = base;
    const FixedUpView baseView = FixedUpView::record(out.base.view());
    ntfs::WalkRule afterFirst;
    afterFirst.examineStart = false;
    const ntfs::WalkResult list = ntfs::findAttribute(baseView, ntfs::AttrAttributeList, afterFirst);
    if (!list.found()) return false;
    if (!readAttributeList(volume, baseView, list.offset, out.located)) return false;
    out.flags = out.base.flags();
    out.facts = listedNameFacts(volume, recordNumber, out.base, out.located, entryName);
    return true;
}

ListedFile ListedRecord::file(std::int64_t recordNumber, const QString& shownName) const {
    ListedFile f;
    f.baseRecord = recordNumber;
    f.dataRecord = located.data.record;
    f.name = shownName;
    f.pieces = &located.dataPieces;
    return f;
}
