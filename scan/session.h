#pragma once
// The state of one recovery session: the open drive, the disk list, the
// recovery tree (whose top-level rows describe their volumes, MFT maps
// included) and what the scan learnt beside the rows; a copy keeps its own
// account.
// The window owns one; the command-line companion and the tests make their
// own. Operations of the engine take it by reference.

#include "core/preview_state.h"
#include "core/task_context.h"
#include "core/work_slot.h"
#include "core/user_seam.h"
#include "disk/partition_entry.h"
#include "disk/sector_reader.h"
#include "ntfs/data_run.h"
#include "disk/disk_row.h"
#include "scan/scan_state.h"
#include "scan/walk_context.h"
#include "tree/node_store.h"
#include "tree/tree_model.h"
#include "volume/cluster_bitmap.h"
#include "volume/shadow_copy.h"
#include "volume/volume.h"

#include <QList>
#include <QString>
#include <QVector>
#include <cstdint>
#include <map>
#include <memory>

class RecoverySession {
public:
    explicit RecoverySession(UserSeam& seam);
    ~RecoverySession();
    RecoverySession(const RecoverySession&) = delete;
    RecoverySession& operator=(const RecoverySession&) = delete;

    UserSeam& ui;
    // Stop, progress and event-loop turns of the task under way: what long
    // work below the session takes instead of the session itself.
    TaskContext task;
    bool stopRequested() const { return task.stopRequested(); }
    SectorReader reader;  // holds `driveHandle`

    // The recovery tree, and the model the view sees over it.
    NodeStore tree;
    std::unique_ptr<TreeModel> model;

    // What the scan learnt about the volumes beside the rows.
    ScanState scan;

    // Removes every row, and with them what the scan learnt.
    void resetTree();

    // The one way a volume is made: its sectors from the source `volume`
    // names, laid out as it says. Every row's volume, and every volume a
    // scan tries before its row says where it lies, comes from here.
    Volume openVolume(const VolumeDescription& volume);
    // True when the open drive is a decrypted BitLocker volume.
    bool readsDecryptedVolume() const;
    // What a directory walk over `volume` uses of the session.
    WalkContext walkContext(const Volume& volume) { return {volume, task, scan, tree}; }
    // The volume a row belongs to, as its volume row (NodeStore::volumeRowOf) describes it.
    Volume volumeOfRow(NodeId row) { return openVolume(tree.volumeOf(tree.volumeRowOf(row))); }

    // The shadow copies of the volume at `place` of the open drive are what
    // ShadowCopy volumes read (the readers made before are dropped).
    void setShadowVolume(ShadowVolumePlace place);
    // The reader of snapshot `index` of that volume, made the first time it
    // is asked for; null with why in `problem` when it cannot be read.
    SectorReader* shadowReader(int index, QString* problem = nullptr);

    // The cluster bitmap of `volume` (see ScanState), kept until the tree is reset.
    ClusterBitmap& clusterBitmap(const Volume& volume) { return scan.clusterBitmap(volume); }


    // One piece of work at a time, and the size measurement's stop.
    WorkSlot work;
    std::uint64_t selectedBytes = 0;
    int selectedCount = 0;

    // Disk list: its rows in the order it shows them (every volume, then
    // every drive), and the letters the mounted-devices table gave.
    QList<DiskRow> diskRows;
    QString usedDriveLetters;
    int currentDiskNumber = -1;
    // The snapshot of that drive's volume the tree was read from (its
    // shadow-copy row's index), -1 for the drive as it is.
    int currentShadowCopy = -1;
    QString sourceDriveLetter;  // of the row scanned: "C:", or empty
    // Device or image path of the drive being recovered; the copy and record
    // guards refuse destinations on it.
    std::string sourceDrivePath;

    // The file row clicked last, for the preview.
    PreviewSelection preview;

    // The status text the first search over the whole tree replaced, given
    // back when the search is cleared (recovery/tree_search.h).
    QString statusBeforeSearch;

private:
    struct ShadowCopies {
        std::shared_ptr<platform::SectorSource> drive;
        ShadowVolumePlace place;
        std::map<int, std::unique_ptr<SectorReader>> readers;
        std::map<int, QString> problems;
    };
    ShadowCopies shadows_;
    // What a volume whose source cannot be had reads from: nothing.
    SectorReader noSource_;
};
