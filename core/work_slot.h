#pragma once
// One piece of work at a time. All work enters through one door
// (scan/work_door.h), which holds the session's work slot for the whole run
// and refuses other work asked for meanwhile (a click or a key the event
// loop lets through), naming the work that runs. The size measurement can
// be told to stop through the slot; that wish lasts until the work that
// holds the slot ends.

// What holds the slot. A refusal names it ("正在复制，请等待完成或取消").
enum class WorkKind {
    Ticks,       // the check-box handler, or ticks the program gives
    DiskList,    // refreshing the disk list
    OpenImage,   // opening disk images (menu or drop)
    Scan,        // the scan of a disk-list row
    DeepScan,    // the deep scan of a disk-list row by file content
    Imaging,     // a disk image made of a disk-list row
    FolderLoad,  // a folder's rows loaded (double click in the tree)
    Preview,     // a file read for the preview (click in the tree)
    Search,      // the search of the tree, with the listing of its folders
    Size,        // the size of the ticked items
    Copy,        // the copy of the ticked items
    RecordOpen,  // a scan record read and its tree rebuilt
    RecordSave,  // the scan saved as a record
};

class WorkSlot {
public:
    bool idle() const { return !busy_; }
    // The work holding the slot, as its outermost hold named it; only
    // meaningful while the slot is not idle.
    WorkKind running() const { return running_; }

    // Asks the size measurement under way to stop ("终止计算文件大小").
    void stopSize() { stopSize_ = true; }
    bool sizeStopRequested() const { return stopSize_; }

    // Holds the slot until it goes out of scope, on every way out. A hold
    // taken inside another (a handler the work itself calls) gives it back
    // as it found it, and the work keeps its name; the outermost one also
    // forgets a stop. A hold that names no work changes ticks.
    class Hold {
    public:
        explicit Hold(WorkSlot& slot, WorkKind kind = WorkKind::Ticks)
            : slot_(slot), wasBusy_(slot.busy_), wasRunning_(slot.running_) {
            if (!wasBusy_) {
                slot_.stopSize_ = false;
                slot_.running_ = kind;
            }
            slot_.busy_ = true;
        }
        ~Hold() {
            slot_.busy_ = wasBusy_;
            slot_.running_ = wasRunning_;
            if (!wasBusy_) slot_.stopSize_ = false;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        WorkSlot& slot_;
        bool wasBusy_;
        WorkKind wasRunning_;
    };

private:
    bool busy_ = false;
    bool stopSize_ = false;
    WorkKind running_ = WorkKind::Ticks;
};
