#pragma once
// The ten columns of the recovery tree and the texts a row shows in them.

#include "tree/node_store.h"

#include <QString>
#include <QStringList>

enum FileColumn {
    ColName = 0,
    ColSize = 1,
    ColCreated = 2,
    ColFileSystem = 3,
    ColPartitionStart = 4,
    ColMftStart = 5,
    ColRecordNumber = 6,
    ColClusterSize = 7,
    ColMark = 8,
    ColAccessed = 9,
    ColumnCount = 10
};

// The header texts, in column order.
QStringList treeHeaderLabels();

// The text row `id` shows in `column`, made from its numbers.
QString rowText(const NodeStore& store, NodeId id, int column);

// The two top-level branches of the deleted-file pass, recognised by name.
inline QString deletedFilesBranchName() { return QStringLiteral("删除过的文件"); }
inline QString lostPathBranchName() { return QStringLiteral("丢失路径的目录"); }
