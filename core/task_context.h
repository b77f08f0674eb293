#pragma once
// What a long task needs of the person's side and nothing more: whether it
// was asked to stop, a progress bar to move, and turns of the event loop.
//
// Scans, searches, passes over the MFT and sweeps over sectors take this
// instead of the whole session, so their signatures say they touch no tree,
// no disk list and no copy account.

#include "core/event_pump.h"
#include "core/user_seam.h"

class TaskContext {
public:
    explicit TaskContext(UserSeam& ui) : ui(ui), pump_(ui) {}

    UserSeam& ui;

    // True when the person asked the running task to stop ("取消", or a
    // signal to the command-line companion): long loops end early and keep
    // what they made. While `finishingAfterStop` is set, a task completes a
    // short last step whose result would otherwise be lost (the rows of the
    // partitions a stopped search found).
    bool stopRequested() const { return !finishingAfterStop && ui.cancelRequested(); }
    bool finishingAfterStop = false;

    // Lets the event loop run when a few milliseconds have passed since it
    // last ran; true when it ran (the moment to move a bar and ask for a stop).
    bool pump() { return pump_.maybeRun(); }

private:
    EventPump pump_;
};
