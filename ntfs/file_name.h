#pragma once
// Names in FILE records: the $FILE_NAME attribute and the name rules shared
// with index entries and recycle-bin companions.
//
// $FILE_NAME value, offsets from the value's start:
//   0x00 u64 the parent directory's file reference (48-bit record number,
//            16-bit sequence number at 0x06)
//   0x40 u8  name length in UTF-16 code units
//   0x41 u8  namespace (0 POSIX, 1 Win32, 2 DOS 8.3, 3 Win32 and DOS in one)
//   0x42     the name, UTF-16LE

#include "ntfs/update_sequence.h"

#include <QString>
#include <cstdint>

namespace ntfs {

constexpr std::uint8_t kDosNamespace = 2;

// The fields of the $FILE_NAME value whose first byte is `value` in
// `record`, read where they lie (0 for a field past the view's end): the
// parent's record (low 32 bits of its reference), the creation and last
// access times (0x08, 0x20: FILETIME), the namespace.
template <class View>
std::uint32_t fileNameParentLow(const View& record, std::int64_t value) { return record.u32(value); }
template <class View>
std::uint64_t fileNameCreated(const View& record, std::int64_t value) { return record.u64(value + 0x08); }
template <class View>
std::uint64_t fileNameAccessed(const View& record, std::int64_t value) { return record.u64(value + 0x20); }
template <class View>
std::uint8_t fileNameNamespace(const View& record, std::int64_t value) { return record.u8(value + 0x41); }

// What the name readers give for a record without a $FILE_NAME before its
// end marker; shown as the name, so the user sees why one is missing.
QString noFileNameText();

// The length rule of every stored name: `units` holds n code units (n may be
// 0). A name of at most one unit, or whose second unit is zero, has length 1
// (so an empty name reads as one U+0000); otherwise it ends before the first
// zero unit at index 1 or later, or after n units.
QString cutName(const char16_t* units, int n);

// Reads n code units at `at` with the sector-end substitution of the view;
// units that do not lie wholly below `limit` are absent and read as zero.
// Then cuts them with the length rule.
QString readName(const FixedUpView& view, std::int64_t at, int n, std::int64_t limit);

// The $FILE_NAME attribute whose name stands for the file, given the first
// one found at `attributeOffset`: a DOS 8.3 name is passed over in favour of
// the attribute after it (where the long name of the pair is written). When
// that attribute is not a $FILE_NAME, the DOS name is the only name there is
// and is kept.
std::int64_t preferredFileNameAttribute(const FixedUpView& record, std::int64_t attributeOffset);

// The name held by the $FILE_NAME attribute at `attributeOffset`, after the
// DOS-name rule above.
QString fileNameFromAttribute(const FixedUpView& record, std::int64_t attributeOffset);

// Parent directory record (low 32 bits of the reference) of the $FILE_NAME
// at `attributeOffset`, after the DOS-name rule.
std::uint32_t fileNameParent(const FixedUpView& record, std::int64_t attributeOffset);

// The name of a record's file: the walk to its first $FILE_NAME (the first
// attribute itself is not a candidate), then the rules above. Gives "" when
// the walk passes offset 1023 and noFileNameText() when it meets the end
// marker or a zero length first.
QString recordName(const FixedUpView& record);

// Offset of the $FILE_NAME attribute recordName() uses, or -1.
std::int64_t recordFileNameAttribute(const FixedUpView& record);

// The fixed fields of the resident $FILE_NAME attribute at
// `attributeOffset`: its value's header must lie inside the record.
class FileNameValue {
public:
    static constexpr std::int64_t kHeaderBytes = 0x42;  // up to the name

    FileNameValue(const FixedUpView& record, std::int64_t attributeOffset);
    bool valid() const { return valid_; }
    std::int64_t valueStart() const { return value_; }
    // Each reads 0 when the value is not valid.
    std::uint64_t parentReference() const { return valid_ ? record_.u64(value_) : 0; }
    std::int64_t parentRecord() const { return static_cast<std::int64_t>(parentReference() & 0xFFFFFFFFFFFFULL); }
    std::uint16_t parentSequence() const { return static_cast<std::uint16_t>(parentReference() >> 48); }
    std::uint8_t nameSpace() const { return valid_ ? fileNameNamespace(record_, value_) : 0; }
    bool isDosOnly() const { return nameSpace() == kDosNamespace; }

private:
    const FixedUpView& record_;
    std::int64_t value_ = 0;
    bool valid_ = false;
};

}  // namespace ntfs
