#pragma once
// Records whose attributes are spread over extension records.
//
// A file or directory with many attributes (many names, a badly fragmented
// file or index) keeps some of them in extension records and lists where each
// one lives in its $ATTRIBUTE_LIST (type 0x20). The tree builder hands such
// records here; they get the same rows and listings as any other record, from
// wherever their $FILE_NAME, $DATA and index attributes are. The list's
// entries are read by ntfs/attribute_list.h.

#include "ntfs/data_pieces.h"
#include "recovery/index_listing.h"
#include "scan/session.h"

#include <QString>
#include <QVector>
#include <cstdint>
#include <vector>

// One piece of an attribute: which record holds it, with which id.
struct ListedAttribute {
    std::int64_t record = -1;
    int attributeId = -1;
};

// Where the attributes of a record are, from its $ATTRIBUTE_LIST.
struct AttributeLocations {
    QVector<ListedAttribute> fileNames;  // every $FILE_NAME, in list order
    ListedAttribute data;                // the unnamed $DATA's first piece
    std::vector<ntfs::DataPiece> dataPieces;  // every piece of the unnamed $DATA, in list order
    ListedAttribute indexRoot;
    QVector<ListedAttribute> indexAllocations;  // every piece, in VCN order
};

// Reads the list of the base record at `listOffset` (its fixed-up view),
// resident or in clusters of its own. False when it holds no entry.
bool readAttributeList(RecoverySession& s, const FixedUpView& record, std::int64_t listOffset,
                       std::int64_t partitionStart, int sectorsPerCluster, AttributeLocations& out);

// Handles record `recordNumber` (read, with an $ATTRIBUTE_LIST) for `caller`
// with the arguments of buildRecordTree / addEntryRow: its row under `item`,
// or with `inPlace` for the worker its own row `item`, and its children.
// `name` is the name found before the list (used when the list names none);
// `entryName`, when known, the name the directory entry gives (see
// nameFactsFor).
void followAttributeList(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                         std::int64_t mftStart, std::int64_t recordNumber, int sectorsPerCluster, int expandAll,
                         int inPlace, const QString& targetPath, const QString& name, int depth,
                         ListingCaller caller, const QString* entryName = nullptr);

// The children of directory `directoryRecord` in the $INDEX_ALLOCATION piece
// held by extension record `extensionRecord` (`attributeId` -1: its first).
// Children are handed on as from the directory's own record, under `item`.
void listExtensionAllocation(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                             std::int64_t mftStart, std::int64_t extensionRecord, int sectorsPerCluster,
                             int expandAll, int inPlace, const QString& targetPath, const QString& name,
                             std::int64_t directoryRecord, int depth, int attributeId = -1);

// The same for an $INDEX_ROOT held by an extension record.
void listExtensionRoot(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                       std::int64_t mftStart, std::int64_t extensionRecord, int sectorsPerCluster, int expandAll,
                       int inPlace, const QString& targetPath, const QString& name, std::int64_t directoryRecord,
                       int depth, int attributeId = -1);

// The creation and last-access times of a file's row.
struct EntryTimes {
    std::uint64_t created = 0;
    std::uint64_t accessed = 0;
};

// A file whose $DATA is held by record `dataRecord`: outside copy mode with
// `inPlace` set, its row (name, size, the base record's number and, when
// given, its times) under `item`. The copy writes the data instead.
// `pieces`, when given, are all pieces of the $DATA (from the attribute
// list): the data is gathered from all of them, and the size and the data's
// kind come from the piece with lowest VCN 0.
void writeRecordData(RecoverySession& s, NodeId item, std::int64_t partitionStart, std::int64_t mftStart,
                     std::int64_t dataRecord, int sectorsPerCluster, int expandAll, int inPlace,
                     const QString& targetPath, const QString& name, std::int64_t baseRecord,
                     const EntryTimes* times = nullptr, const std::vector<ntfs::DataPiece>* pieces = nullptr);
