#pragma once
// The other half of a directory listing: which records the MFT says lie in
// each directory, by the parent references of their $FILE_NAME attributes.
//
// A directory is listed from its index. When some of that index cannot be
// read (an INDX block unreadable or damaged, runs that lead nowhere, the
// root's own record unreadable) the children it named would vanish; every
// record keeps its parent's number, so they are found again from the MFT.
// The map takes one pass over a volume's MFT and is built only when a walk
// meets such an index, once per volume for the rest of the scan.

#include "ntfs/data_run.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class Volume;
struct MftRecord;

// Directory record → the in-use records that name it as their parent. Eight
// bytes a name: a volume of millions of records keeps it in tens of MiB. The
// names themselves are read again from the records when they are listed.
class ParentMap {
public:
    // Notes that record `child` has a name in directory `parent`.
    void add(std::uint32_t parent, std::uint32_t child) { links_.push_back({parent, child}); }
    // Orders the links and drops repeats; called once, after the last add.
    void seal();

    // The records that name `parent` as their directory, ascending, each once.
    std::vector<std::uint32_t> childrenOf(std::int64_t parent) const;
    std::size_t size() const { return links_.size(); }

private:
    struct Link {
        std::uint32_t parent;
        std::uint32_t child;
    };
    std::vector<Link> links_;
};

// The parent maps a scan has built, one per volume (a volume known by where
// it starts and its MFT map), and the directories whose lost index blocks
// have been counted. Emptied when the tree is, so that a new scan or a
// drive opened anew never sees the maps of the one before.
class ParentMaps {
public:
    std::shared_ptr<const ParentMap> find(const Volume& volume) const;
    void store(const Volume& volume, std::shared_ptr<const ParentMap> map);
    // True the first time directory `record` of `volume` is named: its lost
    // blocks are counted once, however often the directory is walked.
    bool firstDamageOf(const Volume& volume, std::int64_t record);
    // How many maps were built since the last clear.
    int built() const { return built_; }
    void clear();

private:
    struct Entry {
        std::int64_t partitionStart = 0;
        RunList mftMap;
        std::shared_ptr<const ParentMap> map;
        std::set<std::int64_t> damagedDirectories;
    };
    Entry& entryFor(const Volume& volume);

    std::vector<Entry> entries_;
    int built_ = 0;
};

// Notes every long name of `record`, read at place `number` of its MFT, in
// `map`: an in-use record that passes the full check (its own number), a
// name under the record an extension record belongs to. Anything else is
// passed over.
void mapRecordNames(ParentMap& map, const MftRecord& record, std::int64_t number);

// The name under which record `child` lies in directory `directory`: its
// first long (Win32 or POSIX) name whose parent reference names that
// directory, with sequence number `directorySequence` (-1 when it is not
// known), from the record itself or from the extension records its
// attribute list names. False when the record cannot be read, is not an
// in-use base record, or has no such name.
bool nameInDirectory(const Volume& volume, std::int64_t child, std::int64_t directory, int directorySequence,
                     QString& name);
