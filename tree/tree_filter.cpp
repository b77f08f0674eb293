/*
 * Decides which rows of the recovery tree a filtered view shows. filterTree folds the pattern once
 * into a NamePattern, runs fileMatches over the nodes from last to first, marks the ancestors of
 * each match, and then numbers the marked rows in a VisibleRows. Letter case is handled by
 * foldLatin on both sides of a comparison: the pattern is folded when it is built, the name while
 * it is compared. A VisibleRows is a snapshot, so it has to be built again after the store gains,
 * loses or reorders rows.
 */
#include "tree/tree_filter.h"

#include <QDateTime>
#include <QSet>

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;
// The tree reads its clock at UTC + 8 hours (core/time_text.h).
constexpr int kTreeClockOffsetSeconds = 8 * 3600;

// The entries must be lower-case Latin text, because extensionOf folds what is looked up here. An
// upper-case entry would never be found.
QSet<QString> extensions(std::initializer_list<const char*> list) {
    QSet<QString> set;
    for (const char* e : list) set.insert(QString::fromLatin1(e));
    return set;
}

// The set is built on the first call and then shared, so classifying many files costs lookups but
// no rebuilding.
const QSet<QString>& pictureExtensions() {
    static const QSet<QString> set = extensions({"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "webp",
                                                 "heic", "heif", "ico", "svg", "psd", "raw", "cr2", "cr3", "nef",
                                                 "arw", "dng", "orf", "rw2", "jfif", "emf", "wmf"});
    return set;
}
const QSet<QString>& documentExtensions() {
    static const QSet<QString> set =
        extensions({"doc", "docx", "docm", "dot", "dotx", "xls", "xlsx", "xlsm", "xlsb", "csv", "ppt", "pptx",
                    "pps", "ppsx", "pdf", "txt", "rtf", "odt", "ods", "odp", "wps", "et", "dps", "md", "htm",
                    "html", "xml", "json", "epub", "chm", "log", "ini", "vsd", "vsdx", "pub", "one", "xps"});
    return set;
}
const QSet<QString>& mediaExtensions() {
    static const QSet<QString> set =
        extensions({"mp3", "wav", "flac", "aac", "m4a", "wma", "ogg", "oga", "opus", "ape", "amr", "mid", "midi",
                    "mp4", "m4v", "mkv", "avi", "mov", "wmv", "flv", "f4v", "rm", "rmvb", "3gp", "mpg", "mpeg",
                    "ts", "mts", "m2ts", "vob", "webm", "asf"});
    return set;
}
const QSet<QString>& archiveExtensions() {
    static const QSet<QString> set = extensions({"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "tbz2", "xz", "txz",
                                                 "zst", "lz", "lzma", "cab", "iso", "arj", "lzh", "z", "zipx"});
    return set;
}

// The extension of `name` in lower-case Latin letters, without the dot.
QString extensionOf(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or with nothing after its last dot, has no extension. "a.tar.GZ" gives
    // "gz", and ".log" gives "log".
    if (dot < 0 || dot == name.size() - 1) return QString();
    QString ext = name.mid(dot + 1);
    for (QChar& c : ext) c = foldLatin(c);
    return ext;
}

// Wildcard match of `name` against the folded `pattern`: the usual walk that
// remembers the last "*" and tries it one character further on a mismatch,
// so that it takes at most |pattern| × |name| steps.
bool wildcardMatch(const QString& pattern, const QString& name) {
    const int p = pattern.size(), n = name.size();
    int i = 0, j = 0, star = -1, resume = 0;
    while (j < n) {
        // `pattern` must arrive folded, since the name alone is folded here. A "?" consumes
        // exactly one character, whatever it is.
        if (i < p && (pattern[i] == QLatin1Char('?') || pattern[i] == foldLatin(name[j]))) {
            ++i;
            ++j;
        } else if (i < p && pattern[i] == QLatin1Char('*')) {
            // The star first stands for nothing: the pattern moves past it while the name stays,
            // and `resume` remembers where its run began.
            star = i++;
            resume = j;
        } else if (star >= 0) {
            // The last star takes in one more character and the rest is tried again. With "*.jp?"
            // and "a.b.jpg", the "." at 1 matches but "j" fails on "b", so the walk restarts at 2,
            // then at 3, where ".jpg" fits to the end.
            i = star + 1;
            j = ++resume;
        } else {
            return false;
        }
    }
    while (i < p && pattern[i] == QLatin1Char('*')) ++i;
    // With the name used up, trailing stars may stand for nothing, but any other pattern character
    // left over means no match.
    return i == p;
}

bool containsFolded(const QString& pattern, const QString& name) {
    const int p = pattern.size(), n = name.size();
    // A pattern longer than the name skips the loop and gives false.
    for (int start = 0; start + p <= n; ++start) {
        int k = 0;
        while (k < p && pattern[k] == foldLatin(name[start + k])) ++k;
        if (k == p) return true;
    }
    return false;
}

// Both bounds are inclusive, and a missing one leaves its side open.
bool inRange(std::uint64_t value, const std::optional<std::uint64_t>& low, const std::optional<std::uint64_t>& high) {
    return (!low || value >= *low) && (!high || value <= *high);
}

}  // namespace

QChar foldLatin(QChar c) {
    const ushort u = c.unicode();
    if (u < 0x80) return (u >= 'A' && u <= 'Z') ? QChar(static_cast<ushort>(u + 32)) : c;
    // Letters of other scripts, such as Greek or Cyrillic, keep their case. One code unit gives
    // one code unit, so folding never changes a string's length or positions.
    if (c.script() != QChar::Script_Latin) return c;
    return c.toLower();
}

QString fileKindText(FileKind kind) {
    switch (kind) {
    case FileKind::All: return QStringLiteral("全部");
    case FileKind::Picture: return QStringLiteral("图片");
    case FileKind::Document: return QStringLiteral("文档");
    case FileKind::Media: return QStringLiteral("音视频");
    case FileKind::Archive: return QStringLiteral("压缩包");
    case FileKind::Other: return QStringLiteral("其他");
    }
    // Reached for a value outside the enumeration; the result is a null string.
    return QString();
}

FileKind fileKindOf(const QString& name) {
    const QString ext = extensionOf(name);
    // Files without an extension count as Other, as do those whose extension is in none of the
    // sets.
    if (ext.isEmpty()) return FileKind::Other;
    if (pictureExtensions().contains(ext)) return FileKind::Picture;
    if (documentExtensions().contains(ext)) return FileKind::Document;
    if (mediaExtensions().contains(ext)) return FileKind::Media;
    if (archiveExtensions().contains(ext)) return FileKind::Archive;
    return FileKind::Other;
}

NamePattern::NamePattern(const QString& pattern) {
    pattern_ = pattern;
    for (QChar& c : pattern_) c = foldLatin(c);
    wildcards_ = pattern_.contains(QLatin1Char('*')) || pattern_.contains(QLatin1Char('?'));
}

// An empty pattern sets no condition. Without wildcards "port" finds "Report.doc"; with them the
// whole name must fit, so "port*" does not.
bool NamePattern::matches(const QString& name) const {
    if (pattern_.isEmpty()) return true;
    return wildcards_ ? wildcardMatch(pattern_, name) : containsFolded(pattern_, name);
}

bool TreeFilter::active() const {
    // The optional bounds are tested for presence, not value: a minimum size of 0 still makes the
    // filter active.
    return !pattern.isEmpty() || kind != FileKind::All || deletedOnly || intactOnly || minSize || maxSize || from ||
           to;
}

std::uint64_t dayStartTime(const QDate& day) {
    const QDateTime start(day, QTime(0, 0), Qt::OffsetFromUTC, kTreeClockOffsetSeconds);
    const qint64 ms = start.toMSecsSinceEpoch();
    // The sum is made in signed arithmetic because days before 1970 have negative milliseconds.
    // For 1970-01-01 the day starts 8 hours before the Unix epoch: -28800000 ms becomes
    // -288000000000 intervals, giving 116444448000000000.
    return static_cast<std::uint64_t>(ms * 10000 + static_cast<qint64>(kUnixEpochInFileTime));
}

// One 100-ns interval before the next day starts, so that inclusive ranges of neighbouring days
// neither overlap nor leave a gap.
std::uint64_t dayEndTime(const QDate& day) { return dayStartTime(day.addDays(1)) - 1; }

int VisibleRows::childCount(NodeId id) const {
    const auto it = children_.find(id);
    // filterTree makes no entry for a node without shown children, so a missing entry means zero.
    return it == children_.end() ? 0 : static_cast<int>(it->second.size());
}

NodeId VisibleRows::child(NodeId id, int row) const {
    const auto it = children_.find(id);
    // A row out of range gives kNoNode rather than an access past the end; TreeModel::index relies
    // on this.
    if (it == children_.end() || row < 0 || static_cast<std::size_t>(row) >= it->second.size()) return kNoNode;
    return it->second[static_cast<std::size_t>(row)];
}

const std::vector<NodeId>& VisibleRows::children(NodeId id) const {
    // One shared empty list, so that a reference can be returned for nodes without an entry.
    static const std::vector<NodeId> none;
    const auto it = children_.find(id);
    return it == children_.end() ? none : it->second;
}

// All conditions must hold together. The pattern is taken from `name`, not from filter.pattern, so
// the caller must build one from the other.
bool fileMatches(const TreeNode& row, const TreeFilter& filter, const NamePattern& name) {
    if (row.kind != NodeKind::File) return false;
    if (filter.deletedOnly && !row.has(TreeNode::Deleted)) return false;
    if (filter.intactOnly && row.state != FileState::Intact) return false;
    if ((filter.minSize || filter.maxSize) && !inRange(row.size, filter.minSize, filter.maxSize)) return false;
    if (filter.from || filter.to) {
        if (!row.has(TreeNode::ShowsTimes)) return false;
        // One of the two times inside the range is enough; the file fails when both lie outside.
        if (!inRange(row.created, filter.from, filter.to) && !inRange(row.accessed, filter.from, filter.to))
            return false;
    }
    if (filter.kind != FileKind::All && fileKindOf(row.name) != filter.kind) return false;
    return name.matches(row.name);
}

VisibleRows filterTree(const NodeStore& tree, const TreeFilter& filter) {
    VisibleRows rows;
    const std::size_t count = tree.nodeCount();
    const NamePattern name(filter.pattern);
    // A child is always made after its parent, so one sweep from the last
    // node back marks every row that holds a match before its parent is met.
    std::vector<std::uint8_t> shown(count, 0);
    // The index runs from count - 1 down to 1. If file 9 lies in folder 4 under row 1, then 9
    // marks 4, 4 marks 1, and 1 marks its own parent, all in this one pass.
    for (std::size_t i = count; i-- > 1;) {
        const TreeNode& node = tree.node(static_cast<NodeId>(i));
        if (node.parent == kNoNode) continue;  // a removed top-level row
        if (!shown[i] && fileMatches(node, filter, name)) {
            shown[i] = 1;
            ++rows.matches_;
        }
        if (shown[i]) shown[node.parent] = 1;
    }
    rows.rowOf_.assign(count, kNoNode);
    // The root counts as visible even when nothing matched. This needs a store that holds at least
    // its root.
    rows.rowOf_[kTreeRoot] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!shown[i] && i != kTreeRoot) continue;
        std::vector<NodeId> kept;
        for (const NodeId child : tree.children(static_cast<NodeId>(i))) {
            if (!shown[child]) continue;
            // The row is the number of siblings kept so far: if the second and fourth of four
            // children are shown, they get rows 0 and 1. rowOf_ and children_ must agree, or the
            // model's indexes would point at the wrong nodes.
            rows.rowOf_[child] = static_cast<std::uint32_t>(kept.size());
            kept.push_back(child);
        }
        if (!kept.empty()) rows.children_.emplace(static_cast<NodeId>(i), std::move(kept));
    }
    return rows;
}
