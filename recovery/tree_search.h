#pragma once
// A search of the recovery tree, as the search bar asks for it: every folder
// the search needs is listed first (recovery/tree_listing.h), then the model
// shows only the matching files and the folders on their paths. An inactive
// filter shows the whole tree again; ticks stay as they were either way.
//
// The status bar says what a search found ("找到N个文件"); clearing the
// search gives back the status the first search over the whole tree
// replaced. A tree reset (a new scan) drops the search with its filter: its
// own status stays, and a later clearing gives back nothing.

#include "scan/session.h"
#include "tree/tree_filter.h"

#include <QString>
#include <cstddef>

struct SearchOutcome {
    bool filtered = false;     // the tree shows a filter's rows
    bool listedAll = true;     // every folder was looked into (not stopped)
    std::size_t matches = 0;   // files found
    QString text;              // what the bar says about it
};

SearchOutcome searchTree(RecoverySession& s, const TreeFilter& filter);
