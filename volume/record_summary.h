#pragma once
// What one pass over an MFT keeps of every record: a few dozen bytes a
// record, with the names in one shared buffer, so that a volume of millions
// of records is summed up in tens of MiB. The deleted-file detection places
// files from it; a volume rebuilt from records found scattered on a drive
// is summed up the same way.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

// 32 bytes: sizes and clusters in 48 bits (NTFS keeps a file's size in
// 48 bits, and no volume has 2^47 clusters).
struct RecordSummary {
    std::uint64_t dataSize : 48;      // of the unnamed $DATA
    std::uint64_t sequence : 16;
    std::int64_t firstCluster : 48;   // of a non-resident unnamed $DATA; -1 when resident, sparse or unknown
    std::uint64_t nameLength : 16;
    std::int32_t parent = 0;          // low 32 bits of the $FILE_NAME's parent reference
    std::uint32_t base = 0;           // low 32 bits of the base record of an extension record; 0 for a base record
    std::uint32_t nameAt = 0;         // the name's place in the summaries' name buffer
    std::uint16_t rawFlags = 0;       // u16 at 0x16 (bit 0 in use, bit 1 directory)
    std::uint8_t nameSpace = 0;       // of the $FILE_NAME the name came from
    std::uint8_t bits = 0;

    RecordSummary() : dataSize(0), sequence(0), firstCluster(-1), nameLength(0) {}

    static constexpr std::uint8_t kRead = 1;           // the record was read: rawFlags hold
    static constexpr std::uint8_t kAttributeList = 2;
    static constexpr std::uint8_t kNamedStreams = 4;   // a deleted file with named data streams of its own

    // The record's flags; -1 while it was never read.
    int flags() const { return (bits & kRead) ? rawFlags : -1; }
    void setFlags(std::uint16_t flags) {
        rawFlags = flags;
        bits |= kRead;
    }
    bool read() const { return bits & kRead; }
    bool inUse() const { return read() && (rawFlags & 1); }
    bool isDirectory() const { return read() && (rawFlags & 2); }
    bool hasAttributeList() const { return bits & kAttributeList; }
    bool hasNamedStreams() const { return bits & kNamedStreams; }
    void setBit(std::uint8_t bit, bool on) { bits = on ? (bits | bit) : (bits & ~bit); }
};
static_assert(sizeof(RecordSummary) == 32, "a summary is kept for every record of a volume");

// One summary per record number; numbers outside read as never read.
class RecordSummaries {
public:
    void reset(int total);
    int size() const { return static_cast<int>(entries_.size()); }
    bool contains(std::int64_t record) const { return record >= 0 && record < size(); }
    RecordSummary& operator[](int record) { return entries_[static_cast<std::size_t>(record)]; }
    const RecordSummary& at(std::int64_t record) const;

    // The record's name ("" when it has none), as a view into the buffer
    // (valid until the next setName) or as a string of its own.
    QStringView nameView(std::int64_t record) const;
    QString name(std::int64_t record) const { return nameView(record).toString(); }
    void setName(int record, const QString& name);
    void clearName(int record);

private:
    std::vector<RecordSummary> entries_;
    std::vector<char16_t> names_;
};
