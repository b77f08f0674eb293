#pragma once
// The search of a whole physical disk for NTFS partitions that its partition
// table no longer lists (its passes: volume/partition_search.h), and the rows
// of what it finds: every partition found gets a volume row "恢复的分区N"
// marked "寻" with its root directory; partitions whose root lists nothing
// are dropped again and their number goes to the next one. A BitLocker
// volume found gets a row of the disk list instead ("BitLocker 已加密").

#include "scan/session.h"
#include "volume/partition_search.h"

#include <QString>

PartitionSearch partitionSearchOf(RecoverySession& s);

// The whole search and the tree building for disk `diskNumber`, whose drive is
// open in s.reader. Fills s.scan.listedPartitions, s.scan.foundPartitions and the tree.
void searchLostPartitions(RecoverySession& s, int diskNumber);

extern const QString kLostSearchStarted;   // "正在寻找丢失的分区"
extern const QString kLostSearchFinished;  // "构建目录树完毕，请勾选需要恢复的数据，右击复制出来。"
// "正在构建分区N的目录树"
QString buildingPartitionTreeText(int number);
// "恢复的分区N"
QString recoveredPartitionName(int number);
// What the search says of the N BitLocker volumes it found and put in the
// disk list (their trees need the secret, asked for when that row is scanned).
QString foundEncryptedText(int count);
