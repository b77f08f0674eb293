#pragma once
// The eleven columns of the recovery tree and the texts a row shows in them.

#include "tree/node_store.h"

#include <QString>
#include <QStringList>

enum FileColumn {
    ColName = 0,
    ColSize = 1,
    ColState = 2,  // a deleted file's state: 完好, 部分覆盖, 已覆盖
    ColCreated = 3,
    ColFileSystem = 4,
    ColPartitionStart = 5,
    ColMftStart = 6,
    ColRecordNumber = 7,
    ColClusterSize = 8,
    ColMark = 9,
    ColAccessed = 10,
    ColumnCount = 11
};

// The header texts, in column order.
QStringList treeHeaderLabels();

// The text of a deleted file's state; empty for live files and folders.
QString fileStateText(FileState state);

// A volume row's mark: "删", "格", "修", "寻"; empty for None.
QString scanMarkText(ScanKind kind);
// The kind a mark stands for (scanMarkText back); None for any other text.
ScanKind scanKindOfMark(const QString& mark);

// The text row `id` shows in `column`, made from its numbers.
QString rowText(const NodeStore& store, NodeId id, int column);
