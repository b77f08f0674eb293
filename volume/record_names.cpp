/*
 * Turns a record's $FILE_NAME attributes into the facts of a row. All three entry points end in
 * nameFactsAt(), so the choice between a DOS name and its long name is made in one place.
 */
#include "volume/record_names.h"

#include "ntfs/attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/walk_bounds.h"

NameFacts nameFactsAt(const FixedUpView& record, std::int64_t attributeOffset) {
    NameFacts facts;
    // A negative offset means no attribute was found; the facts then stay at their defaults with
    // found false.
    if (attributeOffset < 0) return facts;
    const std::int64_t used = ntfs::preferredFileNameAttribute(record, attributeOffset);
    const std::int64_t value = ntfs::AttributeAt{record, used}.valueStart();
    facts.found = true;
    facts.name = ntfs::fileNameFromAttribute(record, attributeOffset);
    facts.parent = ntfs::fileNameParentLow(record, value);
    facts.created = ntfs::fileNameCreated(record, value);
    facts.accessed = ntfs::fileNameAccessed(record, value);
    return facts;
}

NameFacts readNameFacts(const FixedUpView& record) {
    return nameFactsAt(record, ntfs::recordFileNameAttribute(record));
}

NameFacts nameFactsFor(const FixedUpView& record, const QString* entryName) {
    if (entryName) {
        ntfs::WalkRule rule = ntfs::afterFirstAttribute();
        std::int64_t at = ntfs::firstAttributeOffset(record);
        // The guard bounds the walk, so a damaged record whose attributes lead nowhere new cannot
        // hold it forever.
        for (int guard = 0; guard < ntfs::kAnySteps; ++guard) {
            const ntfs::WalkResult r = ntfs::findAttribute(record, ntfs::AttrFileName, rule, at);
            if (!r.found()) break;
            const std::int64_t value = ntfs::AttributeAt{record, r.offset}.valueStart();
            // DOS names are passed over here, because nameFactsAt() would answer for them with the
            // long name instead.
            if (ntfs::fileNameNamespace(record, value) != ntfs::kDosNamespace) {
                NameFacts facts = nameFactsAt(record, r.offset);
                if (facts.name == *entryName) return facts;
            }
            at = r.offset;
        }
    }
    return readNameFacts(record);
}

