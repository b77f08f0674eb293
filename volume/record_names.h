#pragma once
// The names a row shows for a record, from its $FILE_NAME attributes.

#include "ntfs/update_sequence.h"

#include <QString>
#include <cstdint>

// The $FILE_NAME facts a row shows.
struct NameFacts {
    QString name;
    std::uint32_t parent = 0;  // low 32 bits of the parent directory's reference
    std::uint64_t created = 0;
    std::uint64_t accessed = 0;
    bool found = false;
};

// From the record's first $FILE_NAME (a DOS name gives way to the long name
// written after it).
NameFacts readNameFacts(const FixedUpView& record);
// From the $FILE_NAME attribute at `attributeOffset`, after the same rule.
NameFacts nameFactsAt(const FixedUpView& record, std::int64_t attributeOffset);
// The record's long name equal to `entryName` (the name its directory entry
// gives: a file with hard links has several), or readNameFacts() when none
// is or no entry name is known.
NameFacts nameFactsFor(const FixedUpView& record, const QString* entryName);
