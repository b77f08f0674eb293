#pragma once
// The sector size a drive's partition table counts in.
//
// A block device reports its logical sector size, and that is what its
// table was written in — unless the drive was partitioned through another
// interface: a disk formatted behind a USB bridge that showed 4096-byte
// sectors, attached directly, reads through 512-byte sectors while its MBR
// or GPT still counts 4096-byte blocks. An image reports nothing. So the
// disk's own bytes decide when they can: a GPT header at the start of block
// 1 of one size and not the other, or MBR entries that point at boot
// sectors only when counted in 4096-byte blocks. A size set for the drive
// ("IMAGE@4096") goes before all of it.

#include "disk/sector_reader.h"

#include <cstdint>

struct DriveSectorSize {
    enum class Source {
        Reported,  // the system's logical sector size, and the table agrees
        Chosen,    // set for the drive
        Inferred,  // read from the table itself
        Assumed,   // nothing to go by: 512
    };
    std::uint32_t bytes = 512;
    Source source = Source::Assumed;
};

DriveSectorSize driveSectorSize(SectorReader& reader);
