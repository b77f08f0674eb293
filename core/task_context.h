#pragma once
// What a long task needs of the person's side and nothing more: whether it
// was asked to stop, and the seam for its progress bar and for turns of the
// event loop (each loop keeps an EventPump of its own, so that its first
// turn comes at once).
//
// Scans, searches, passes over the MFT and sweeps over sectors take this
// instead of the whole session, so their signatures say they touch no tree,
// no disk list and no copy account.

#include "core/event_pump.h"
#include "core/user_seam.h"

class TaskContext {
public:
    explicit TaskContext(UserSeam& ui) : ui(ui) {}

    UserSeam& ui;

    // True when the person asked the running task to stop ("取消", or a
    // signal to the command-line companion): long loops end early and keep
    // what they made. While `finishingAfterStop` is set, a task completes a
    // short last step whose result would otherwise be lost (the rows of the
    // partitions a stopped search found).
    bool stopRequested() const { return !finishingAfterStop && ui.cancelRequested(); }
    bool finishingAfterStop = false;
};
