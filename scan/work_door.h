#pragma once
// The one way in for work. Every slot of the window that starts work (a
// scan, a copy, a search, a folder load, a preview, ...) and every command
// of quorvane-cli runs its work through runWork, which holds the session's
// work slot for the whole run. Work lets the event loop run (progress, the
// stop button), so a click or a key can arrive while it runs; its request
// comes to this door too and finds the slot taken: nothing of it runs, and
// the status text says which work runs. The engine's operations themselves
// do not look at the slot: a guard in each of them was one more to forget,
// and work calls other work inside it (the copy measures the size first,
// the search loads folders).
//
// Inside the work, the check-box handler still takes a hold of its own and
// returns at once, as it does while any work runs (recovery/check_state.h).

#include "core/work_slot.h"

#include <QString>
#include <functional>

class RecoverySession;

// Runs `work` holding the work slot as `kind` until it returns (also when it
// throws). While other work holds the slot, `work` does not run: the
// status text becomes busyText() of the running work, and false is returned.
bool runWork(RecoverySession& s, WorkKind kind, const std::function<void()>& work);

// What a request refused while `running` runs is told:
// "正在复制，请等待完成或取消", and the like for each kind of work.
QString busyText(WorkKind running);
