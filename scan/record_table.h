#pragma once
// What the deleted-file pass learns about every record of the volume.

#include "tree/node_store.h"

#include <QString>
#include <QVector>
#include <cstdint>

struct RecordInfo {
    int flags = -1;                 // u16 at 0x16; -1 while never filled
    int parentRecord = 0;           // low 32 bits of the $FILE_NAME parent reference
    std::uint64_t dataSize = 0;     // size of the unnamed $DATA
    QString name;                   // from $FILE_NAME
    bool namedStreams = false;      // a deleted file with named data streams of its own
    NodeId item = kNoNode;          // the row standing for it in the two branches
};

// One entry per record number; indexes outside the table read as never filled.
class RecordTable {
public:
    void reset(int total) { entries_ = QVector<RecordInfo>(total < 0 ? 0 : total); }
    void clear() { entries_.clear(); }
    int size() const { return entries_.size(); }
    bool contains(std::int64_t record) const { return record >= 0 && record < entries_.size(); }
    RecordInfo& operator[](int record) { return entries_[record]; }
    const RecordInfo& at(std::int64_t record) const {
        static const RecordInfo empty;
        return contains(record) ? entries_[static_cast<int>(record)] : empty;
    }

private:
    QVector<RecordInfo> entries_;
};
