#pragma once
// One piece of work at a time. The window's handlers and the engine's long
// operations hold the session's work slot while they run, so that a click
// or a second command that the event loop lets through meanwhile finds it
// taken and does nothing. The size measurement can be told to stop
// through it; that wish lasts until the work that holds the slot ends.

class WorkSlot {
public:
    bool idle() const { return !busy_; }

    // Asks the size measurement under way to stop ("终止计算文件大小").
    void stopSize() { stopSize_ = true; }
    bool sizeStopRequested() const { return stopSize_; }

    // Holds the slot until it goes out of scope, on every way out. A hold
    // taken inside another (a handler the work itself calls) gives it back
    // as it found it; the outermost one also forgets a stop.
    class Hold {
    public:
        explicit Hold(WorkSlot& slot) : slot_(slot), wasBusy_(slot.busy_) {
            if (!wasBusy_) slot_.stopSize_ = false;
            slot_.busy_ = true;
        }
        ~Hold() {
            slot_.busy_ = wasBusy_;
            if (!wasBusy_) slot_.stopSize_ = false;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        WorkSlot& slot_;
        bool wasBusy_;
    };

private:
    bool busy_ = false;
    bool stopSize_ = false;
};
