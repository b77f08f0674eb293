#pragma once
// Sorting the recovery tree by a column, as a click on its header asks:
// below every top-level row, each folder's rows are put in order, folders
// before files, by the column's value (names without regard to the case of
// Latin letters, sizes and times as numbers, states from "完好" to "已覆盖").
// Rows without a value in the column come last, in either order, and rows
// of equal value keep the order they had (the sort is stable), so that
// sorting by one column and then another sorts by both.
//
// The top-level rows (volumes and the deleted-file branches) stay where the
// scan put them. Rows are only moved: ticks and node numbers stay.

#include "tree/node_store.h"

#include <Qt>

void sortTree(NodeStore& tree, int column, Qt::SortOrder order);
