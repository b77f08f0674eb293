#pragma once
// The one reader of each kind of row content (ContentRef, tree/node_store.h).
//
// The copy, the preview and the size measurement ask this for what a ticked
// or clicked file row stands for, instead of telling the kinds apart
// themselves: a record is taken through a directory walk with the asker's
// own sink, a named stream is its attribute of the file's record, a find of
// the deep scan is its pieces on the drive. A new kind of row is a new kind
// of reference and one reader here; nothing that asks changes.

#include "carve/carved_file.h"
#include "recovery/extraction.h"
#include "scan/directory_walk.h"
#include "scan/session.h"

#include <QString>
#include <cstdint>
#include <memory>

// What the size measurement is told of content it does not walk.
class ContentTally {
public:
    virtual ~ContentTally() = default;
    // One file of `bytes` bytes.
    virtual void countFile(std::uint64_t bytes) = 0;
};

class RowContent {
public:
    virtual ~RowContent() = default;
    // Writes the content into `to`, in folder `place`. A record is walked
    // with `walkSink`, which takes what the walk meets into `to`.
    virtual void extract(ExtractionTarget& to, WalkSink& walkSink, const QString& place) const = 0;
    // Measures it: a record through a walk with `walkSink` (which counts what
    // it meets), anything else as one file told to `tally`.
    virtual void measure(WalkSink& walkSink, ContentTally& tally) const = 0;
    // The find behind the row, for the copy's report of finds; null for the
    // other kinds.
    virtual const CarvedFile* carvedFile() const { return nullptr; }
};

// The reader of file row `row`'s content on `volume` (the volume of its
// top-level row, which must outlive the reader); null when it has none a
// reader can reach: no reference, an MFT record of a volume that is not
// NTFS, a find that is not in the scan's list.
std::unique_ptr<RowContent> rowContent(RecoverySession& s, NodeId row, const Volume& volume);
