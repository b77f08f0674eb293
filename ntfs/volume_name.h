#pragma once
// The volume name of an NTFS volume: the $VOLUME_NAME attribute (0x60) of
// $Volume, MFT record 3, as UTF-16 text of the attribute's value length.
//
// The disk list reads only the record's first sector, so only that sector's
// fixup applies; it follows the record's own array offset (0x04) rather than
// the usual 0x30.

#include "core/byte_view.h"

#include <QString>

namespace ntfs {

// The name from the first sector of record 3 as read (the walk goes no
// further than its first 512 bytes). False when the bytes are no FILE
// record numbered 3 (u16 at 0x2C) or no $VOLUME_NAME is found after the
// first attribute; true with the name, which may be empty, otherwise. The
// name ends at its first NUL character.
bool readVolumeName(const ByteView& firstSector, QString& name);

}  // namespace ntfs
