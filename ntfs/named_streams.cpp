/*
 * Walks the attributes of one fixed-up record to list its named $DATA streams, or to find one by
 * name or by attribute id. The listing and both lookups share one walk and one test for the piece
 * that starts a stream; the visitor's return value decides whether the walk goes on. The offsets
 * they give hold only for the record that was walked.
 */
#include "ntfs/named_streams.h"

namespace ntfs {

namespace {

// Every attribute of the record up to its end marker: each step moves on by
// the attribute's length, which is never 0 on the way.
template <class Visit>
void forEachAttribute(const FixedUpView& record, Visit visit) {
    const std::int64_t last = boundFor(kLastRecordByte, record.size());
    std::int64_t at = firstAttributeOffset(record);
    for (int step = 0; step < stepsFor(kAnySteps, record.size()) && at > 0 && at <= last; ++step) {
        const AttributeAt a{record, at};
        if (a.type() == AttrEnd || a.length() == 0) return;
        if (!visit(a)) return;
        at += a.length();
    }
}

// The order matters: only a non-resident attribute's header has a lowest VCN.
bool startsItsStream(const AttributeAt& a) { return a.isResident() || a.lowestVcn() == 0; }

}  // namespace

QString attributeName(const FixedUpView& record, std::int64_t offset) {
    const AttributeAt a{record, offset};
    const int length = a.nameLength();
    const std::int64_t start = offset + a.nameOffset();
    // A name of 15 units needs 30 bytes inside the record. Bytes past the view read as 0, so a
    // name cut short would otherwise gain U+0000 units.
    if (length == 0 || !record.contains(start, 2 * std::int64_t(length))) return QString();
    QString name;
    name.reserve(length);
    for (int i = 0; i < length; ++i) name.append(QChar(record.u16(start + 2 * i)));
    return name;
}

std::vector<NamedStream> namedDataStreams(const FixedUpView& record) {
    std::vector<NamedStream> streams;
    forEachAttribute(record, [&](const AttributeAt& a) {
        if (a.type() == AttrData && a.nameLength() > 0 && startsItsStream(a)) {
            const QString name = attributeName(record, a.offset);
            if (!name.isEmpty())
                streams.push_back(NamedStream{name, a.offset, a.isResident() ? a.valueLength() : a.realSize(), a.id()});
        }
        return true;
    });
    return streams;
}

std::int64_t findNamedData(const FixedUpView& record, const QString& name) {
    std::int64_t found = -1;
    forEachAttribute(record, [&](const AttributeAt& a) {
        if (a.type() == AttrData && a.nameLength() > 0 && startsItsStream(a) && attributeName(record, a.offset) == name)
            found = a.offset;
        // False ends the walk at the first match, so a later duplicate is never returned.
        return found < 0;
    });
    return found;
}

// The name is not read here, so a stream that the listing drops for a name outside the record can
// still be found.
std::int64_t findNamedDataById(const FixedUpView& record, std::uint16_t id) {
    std::int64_t found = -1;
    forEachAttribute(record, [&](const AttributeAt& a) {
        if (a.type() == AttrData && a.nameLength() > 0 && startsItsStream(a) && a.id() == id) found = a.offset;
        return found < 0;
    });
    return found;
}

}  // namespace ntfs
