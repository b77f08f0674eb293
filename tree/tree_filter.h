#pragma once
// Finding files in the recovery tree: a name pattern, a file type, deleted
// or intact files only, a size range and a date range. The filter is pure:
// it reads the node store and gives the rows a filtered view shows — the
// files that match and the folders on their paths — so that the window's
// model and the command-line companion show the very same rows.
//
// Only file rows match; a folder is shown when it holds a match, and top-
// level rows likewise.

#include "tree/node_store.h"

#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// The file types the filter offers, judged by the name's extension.
enum class FileKind : std::uint8_t { All, Picture, Document, Media, Archive, Other };

// "全部", "图片", "文档", "音视频", "压缩包", "其他", in FileKind order.
QString fileKindText(FileKind kind);
constexpr int kFileKindCount = 6;
// The kind a file named `name` is (never All).
FileKind fileKindOf(const QString& name);

// A name pattern: plain text matches anywhere in the name; with "*" (any
// run of characters) or "?" (one character) the pattern covers the whole
// name. Latin letters match in either case.
class NamePattern {
public:
    NamePattern() = default;
    explicit NamePattern(const QString& pattern);
    bool empty() const { return pattern_.isEmpty(); }
    bool matches(const QString& name) const;

private:
    QString pattern_;  // case-folded
    bool wildcards_ = false;
};

// Upper-case Latin letters become lower-case ones; everything else stays.
QChar foldLatin(QChar c);

struct TreeFilter {
    QString pattern;
    FileKind kind = FileKind::All;
    bool deletedOnly = false;
    bool intactOnly = false;  // deleted files whose state is "完好"
    std::optional<std::uint64_t> minSize;  // bytes, inclusive
    std::optional<std::uint64_t> maxSize;
    // NTFS times, inclusive: a file matches when its creation or last-access
    // time lies in the range. Files without times do not match a range.
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> to;

    // True when any condition is set: an inactive filter shows the whole tree.
    bool active() const;
};

// The NTFS times of the first and the last instant of `day`, as the tree's
// clock reads days (UTC + 8 hours).
std::uint64_t dayStartTime(const QDate& day);
std::uint64_t dayEndTime(const QDate& day);

// The rows a filtered view shows.
class VisibleRows {
public:
    bool visible(NodeId id) const { return id < rowOf_.size() && rowOf_[id] != kNoNode; }
    int row(NodeId id) const { return static_cast<int>(rowOf_[id]); }
    int childCount(NodeId id) const;
    NodeId child(NodeId id, int row) const;
    const std::vector<NodeId>& children(NodeId id) const;
    // Files that matched.
    std::size_t matches() const { return matches_; }

private:
    friend VisibleRows filterTree(const NodeStore& tree, const TreeFilter& filter);
    std::vector<std::uint32_t> rowOf_;  // per node: its row among the shown children, kNoNode when hidden
    std::unordered_map<NodeId, std::vector<NodeId>> children_;
    std::size_t matches_ = 0;
};

// True when `row` is a file that `filter` finds (its pattern compiled as `name`).
bool fileMatches(const TreeNode& row, const TreeFilter& filter, const NamePattern& name);

// The rows of `tree` that `filter` shows, in the store's order.
VisibleRows filterTree(const NodeStore& tree, const TreeFilter& filter);
