#pragma once
// What the deleted-file pass learns about every record of the volume: the
// records' summaries, and the row standing for each record in the two
// branches once it is placed.

#include "ntfs/data_run.h"
#include "tree/node_store.h"
#include "volume/record_summary.h"

#include <cstdint>
#include <vector>

class RecordTable {
public:
    void reset(int total) {
        summaries_.reset(total);
        items_.assign(static_cast<std::size_t>(summaries_.size()), kNoNode);
        items_.shrink_to_fit();
        filled_ = false;
        mftMap_.clear();
    }
    void clear() { reset(0); }
    int size() const { return summaries_.size(); }
    bool contains(std::int64_t record) const { return summaries_.contains(record); }

    RecordSummary& operator[](int record) { return summaries_[record]; }
    const RecordSummary& at(std::int64_t record) const { return summaries_.at(record); }
    QStringView nameView(std::int64_t record) const { return summaries_.nameView(record); }
    QString name(std::int64_t record) const { return summaries_.name(record); }
    void setName(int record, const QString& name) { summaries_.setName(record, name); }
    void clearName(int record) { summaries_.clearName(record); }
    const RecordSummaries& summaries() const { return summaries_; }

    // The row of a record in the two branches (kNoNode while none).
    NodeId item(std::int64_t record) const {
        return contains(record) ? items_[static_cast<std::size_t>(record)] : kNoNode;
    }
    void setItem(int record, NodeId row) { items_[static_cast<std::size_t>(record)] = row; }

    // The volume (its start and MFT map) the table is sized for, and whether
    // every record has been read into it: the pass over the MFT that a
    // directory walk asks for first fills it on the way.
    void want(std::int64_t partitionStart, const RunList& mftMap) {
        partitionStart_ = partitionStart;
        mftMap_ = mftMap;
    }
    bool wantedFor(std::int64_t partitionStart, const RunList& mftMap) const {
        return !mftMap_.isEmpty() && partitionStart_ == partitionStart && mftMap_ == mftMap;
    }
    bool filled() const { return filled_; }
    void setFilled() { filled_ = true; }

private:
    RecordSummaries summaries_;
    std::vector<NodeId> items_;
    std::int64_t partitionStart_ = 0;
    RunList mftMap_;
    bool filled_ = false;
};
