#pragma once
// Records whose attributes are spread over extension records.
//
// A file or directory with many attributes (many names, a badly fragmented
// file or index) keeps some of them in extension records and lists where each
// one lives in its $ATTRIBUTE_LIST (ntfs/attribute_list.h). The walk hands
// such records here; they get the same rows and listings as any other record,
// from wherever their $FILE_NAME, $DATA and index attributes are.

#include "ntfs/data_pieces.h"
#include "scan/directory_walk.h"
#include "volume/volume.h"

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

// An $ATTRIBUTE_LIST that comes before the $FILE_NAME (within `maxSteps`
// attributes after the first): the record's attributes are spread over
// extension records and the list is where to find them.
bool hasAttributeList(const FixedUpView& record, int maxSteps);

// Reads the list of the base record at `listOffset` (its fixed-up view),
// resident or in clusters of its own. False when it holds no entry.
bool readAttributeList(const Volume& volume, const FixedUpView& record, std::int64_t listOffset,
                       AttributeLocations& out);

// Handles record `recordNumber` (read, with an $ATTRIBUTE_LIST) for `caller`:
// for the walk, its file handed to the sink or its directory listed from
// every index piece; for an entry row, its row under `at.row`. `name` is the
// name found before the list (used when the list names none); `entryName`,
// when known, the name the directory entry gives (see nameFactsFor).
void followAttributeList(DirectoryWalk& walk, const WalkPlace& at, std::int64_t recordNumber, bool inPlace,
                         const QString& name, int depth, ListingCaller caller, const QString* entryName = nullptr);

// The size a listed file's row shows, from the piece of its $DATA that starts
// the file. False when the record holding it cannot be read or has no $DATA.
bool listedFileSize(const Volume& volume, const ListedFile& file, std::uint64_t& size);
