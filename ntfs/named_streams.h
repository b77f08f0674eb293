#pragma once
// Named data streams: every $DATA (0x80) attribute of a file with a name of
// its own ("Zone.Identifier", "WofCompressedData", a stream a program wrote
// beside the file). The unnamed $DATA is the file's content; a named one is
// content of its own, as large as its own header says.
//
// The name is in UTF-16 at the attribute's name offset (header 0x0A), as
// many code units as the name length (0x09) says. A stream cut into pieces
// over several records carries its sizes in the piece that starts it
// (lowest VCN 0, or a resident value); only that piece stands for it here.

#include "ntfs/attribute.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace ntfs {

// The attribute's name; empty for an unnamed one or one whose name does not
// lie inside the record.
QString attributeName(const FixedUpView& record, std::int64_t offset);

struct NamedStream {
    QString name;
    std::int64_t offset = -1;  // of the attribute in the record
    std::uint64_t size = 0;    // bytes the stream holds
    std::uint16_t id = 0;      // the attribute's id in the record (header 0x0E)
};

// The named $DATA attributes of a record that start their streams, in the
// record's order. The walk looks at every attribute, the first one too (an
// extension record begins with whatever it holds), and ends on any bytes.
std::vector<NamedStream> namedDataStreams(const FixedUpView& record);

// The $DATA named `name` that starts its stream; -1 when there is none.
std::int64_t findNamedData(const FixedUpView& record, const QString& name);
// The named $DATA with attribute id `id` that starts its stream (a row of a
// stream stands for the attribute, whatever its name); -1 when there is none.
std::int64_t findNamedDataById(const FixedUpView& record, std::uint16_t id);

}  // namespace ntfs
