#pragma once
// Records whose attributes are spread over extension records.
//
// A file or directory with many attributes (many names, a badly fragmented
// file or index) keeps some of them in extension records and lists where each
// one lives in its $ATTRIBUTE_LIST (ntfs/attribute_list.h). Such records get
// the same rows and listings as any other record, from wherever their
// $FILE_NAME, $DATA and index attributes are: this reads where they are.

#include "ntfs/data_pieces.h"
#include "ntfs/mft_record.h"
#include "volume/record_names.h"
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

// A file whose $DATA an attribute list places in extension records.
struct ListedFile {
    std::int64_t baseRecord = -1;
    std::int64_t dataRecord = -1;  // holder of the $DATA piece that starts the file
    QString name;
    const std::vector<ntfs::DataPiece>* pieces = nullptr;
};

// A record whose attributes an attribute list spreads, read with its list.
struct ListedRecord {
    MftRecord base;
    int flags = -1;
    NameFacts facts;  // from the $FILE_NAME the list leads to
    AttributeLocations located;

    // Its file: the base record, the holder of its $DATA, every piece.
    ListedFile file(std::int64_t recordNumber, const QString& shownName) const;
};

// Reads the list of record `recordNumber`, already read and checked as
// `base`, and where its attributes are. `entryName`, when known, is the name
// the directory entry gives (see nameFactsFor). False when the record has no
// list or its list holds nothing.
bool readListedRecord(const Volume& volume, std::int64_t recordNumber, const MftRecord& base,
                      const QString* entryName, ListedRecord& out);

// The attribute of `type` with attribute id `id` (any id when -1), looking
// at every attribute of the record, the first one too: an extension record
// has no $STANDARD_INFORMATION in front.
std::int64_t findListedAttribute(const FixedUpView& record, std::uint32_t type, int id);

// The size a listed file's row shows, from the piece of its $DATA that starts
// the file. False when the record holding it cannot be read or has no $DATA.
bool listedFileSize(const Volume& volume, const ListedFile& file, std::uint64_t& size);
