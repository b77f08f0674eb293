#pragma once
// The check boxes of the recovery tree. Ticking a folder ticks everything
// below it; every change climbs to the volume row so that a parent shows
// checked, unchecked or partially checked as its children say.
//
// Rows that may show the middle state (volumes, folders) are tri-state.

#include "tree/node_store.h"
#include "tree/tree_filter.h"

class RecoverySession;

// What follows a tick the user gave to `node` through the view. Returns at
// once while the session's work slot is held (a long operation runs, or
// this handler itself is changing ticks). Any change of a tick clears the last computed
// size and the status text.
void onRowCheckToggled(RecoverySession& session, NodeId node);

// Connects the model's checkToggled to onRowCheckToggled for the life of the
// session's model.
void connectCheckBoxLogic(RecoverySession& session);

// Ticks (checked) or unticks `node` and every row below it: children first,
// in row order, then the row itself. Rows without a check box are passed over.
void setCheckStateRecursive(NodeStore& tree, NodeId node, bool checked);

// The same under a search: only `node` and the rows below it that `shown`
// holds are ticked or unticked; every folder among them then shows the state
// its children (hidden ones too) call for.
void setShownCheckStateRecursive(NodeStore& tree, const VisibleRows& shown, NodeId node, bool checked);

// The state the parent of `node` should show given `node` and its siblings:
// partly checked as soon as one is, or both checked and unchecked ones are
// seen, else checked when none is unchecked, else unchecked. For a top-level
// row, its own state.
Qt::CheckState aggregateSiblingState(const NodeStore& tree, NodeId node);

// From `node` up to its top-level row, gives each parent the state its
// children call for. A parent without the middle state keeps its state
// where the children are mixed.
void updateAncestorCheckStates(NodeStore& tree, NodeId node);

// Ticks a row with everything below it and gives the rows above it their
// states, as a click on its box does, without the handler running for each
// row changed.
void tickRow(RecoverySession& session, NodeId node);
