#pragma once
// The check boxes of the recovery tree. Ticking a folder ticks everything
// below it; every change climbs to the volume row so that a parent shows
// checked, unchecked or partially checked as its children say.
//
// Check states are read from the item's check-state role as numbers:
// 0 unchecked, 1 partially checked, 2 checked. Rows that may show the middle
// state (volumes, folders) carry Qt::ItemIsUserTristate.

#include <QModelIndex>

class QStandardItem;
class RecoverySession;

// The handler of the model's itemChanged. Returns at once while
// `session.idle` is 0 (a long operation runs, or this handler itself is
// changing items). Any change of a tick clears the last computed size and
// the status text.
void onModelItemChanged(RecoverySession& session, QStandardItem* item);

// Connects the model's itemChanged to onModelItemChanged for the life of the
// session's model.
void connectCheckBoxLogic(RecoverySession& session);

// Ticks (2) or unticks (0) `item` and every row below it: children first, in
// row order, then the item itself. Rows without a check box are passed over.
void setCheckStateRecursive(QStandardItem* item, bool checked);

// The state the parent of `item` should show given `item` and its siblings:
// 1 as soon as one is partially checked or both checked and unchecked ones
// are seen, else 2 when none is unchecked, else 0. Without a parent, the
// item's own state.
int aggregateSiblingState(QStandardItem* item);

// From `item` up to its top-level row, gives each parent the state its
// children call for. A parent without the middle state keeps its state
// where the children are mixed.
void updateAncestorCheckStates(QStandardItem* item);

// The column-0 index of the top-level row (the volume row) above `index`;
// invalid for an invalid index.
QModelIndex topLevelIndex(const QModelIndex& index);
