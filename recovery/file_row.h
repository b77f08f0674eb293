#pragma once
// Rows of the recovery tree: ten display-text cells, check box in column 0.

#include <QList>
#include <QStandardItem>
#include <QString>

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

// The two top-level branches of the deleted-file pass, recognised by name.
inline QString deletedFilesBranchName() { return QStringLiteral("删除过的文件"); }
inline QString lostPathBranchName() { return QStringLiteral("丢失路径的目录"); }
