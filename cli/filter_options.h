#pragma once
// The search options `scan`, `record load` and `copy` share: the filter of
// the window's search bar, given on the command line.
//
//   --name PATTERN       plain text anywhere in the name, or * and ? wildcards
//   --type TYPE          全部 图片 文档 音视频 压缩包 其他
//                        (or all, picture, document, media, archive, other)
//   --deleted            deleted files only
//   --intact             deleted files whose clusters are all still free
//   --min-size SIZE      bytes, or with K, M, G (1024-based)
//   --max-size SIZE
//   --from YYYY-MM-DD    creation or last access on or after that day
//   --to YYYY-MM-DD      ... on or before that day (days at UTC + 8 hours)

#include "cli/command.h"
#include "tree/tree_filter.h"

#include <QString>
#include <QStringList>

constexpr const char* kFilterUsage =
    "[--name PATTERN] [--type TYPE] [--deleted] [--intact] [--min-size SIZE] [--max-size SIZE] "
    "[--from YYYY-MM-DD] [--to YYYY-MM-DD]";

// Takes the filter options out of `arguments`, leaving the others in order.
// Returns what is wrong with an option (empty when nothing is).
QString takeFilterOptions(QStringList& arguments, TreeFilter& filter);

// Loads every folder the filter has to look into (unless `listFolders` is
// false: a stopped task loads nothing more) and gives the rows it shows.
// Nothing to do for an inactive filter (false).
bool applyCliFilter(CliContext& context, const TreeFilter& filter, VisibleRows& shown, bool listFolders = true);
