// quorvane-tree-bench: times the search filter and the column sort of the
// recovery tree (bench/filter-bench.sh runs it).
//
//   quorvane-tree-bench generated N     a node store of N rows made here
//   quorvane-tree-bench disk            the scan of disk-list row 0
//                                       (QUORVANE_DISKS), every folder listed
#include "core/headless_seam.h"
#include "recovery/tree_listing.h"
#include "scan/disk_refresh.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "tree/columns.h"
#include "tree/tree_filter.h"
#include "tree/tree_sort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>
#include <functional>

namespace {

// Folders of 40 files each, two levels deep, names of the usual kinds.
void generate(NodeStore& tree, int rows) {
    // The seed is fixed, so runs of one build draw the same names, sizes and times and their
    // timings can be compared.
    QRandomGenerator random(7);
    const char* stems[] = {"IMG_", "report ", "报告", "song-", "backup_", "notes", "data", "Budget "};
    const char* extensions[] = {".jpg", ".docx", ".xlsx", ".mp3", ".zip", ".txt", ".bin", ".pdf", ""};
    const NodeId volume = tree.appendTopLevel(topLevelRow(QStringLiteral("卷"), NodeKind::Volume), VolumeDescription());
    NodeId folder = volume;
    NodeId outer = volume;
    const std::uint64_t year2020 = dayStartTime(QDate(2020, 1, 1));
    // Times count 10,000,000 units to a second, so 1825 days come to 1,576,800,000,000,000. The
    // leading ULL keeps the product in 64 bits; 32 could not hold it.
    const std::uint64_t fiveYears = 5ULL * 365 * 86400 * 10000000ULL;
    // The count includes the root, which run() subtracts again, so the loop stops once N rows
    // stand below it. The volume is one of them, and a step that adds two folders can overshoot by
    // one.
    for (int i = 1; static_cast<int>(tree.nodeCount()) <= rows; ++i) {
        // Every 41st step opens a folder and the 40 between add files to the latest one; the first
        // 40 files lie straight in the volume.
        if (i % 41 == 0) {
            // Step 1025 is the first to add an outer folder, dir1025, with sub1025 inside; the 24
            // folders before it, sub41 to sub984, hang from the volume.
            if (i % (41 * 25) == 0) outer = tree.append(volume, folderRow(QStringLiteral("dir%1").arg(i), i, ListMark::Listed));
            folder = tree.append(outer, folderRow(QStringLiteral("sub%1").arg(i), i, ListMark::Listed));
            continue;
        }
        TreeNode row = fileRow(QString::fromUtf8(stems[random.bounded(8)]) + QString::number(i) +
                                   QString::fromUtf8(extensions[random.bounded(9)]),
                               i);
        row.size = random.bounded(1u << 30);
        row.set(TreeNode::ShowsSize);
        row.set(TreeNode::Checkable);
        // About a third of the files are deleted ones, with a state from 1 to 3 and no times. The
        // rest get times spread over the 1825 days, about a fifth of them in 2021.
        if (random.bounded(3) == 0) {
            row.set(TreeNode::Deleted);
            row.state = static_cast<FileState>(1 + random.bounded(3));
        } else {
            row.set(TreeNode::ShowsTimes);
            row.created = year2020 + static_cast<std::uint64_t>(random.generateDouble() * fiveYears);
            row.accessed = row.created;
        }
        tree.append(folder, std::move(row));
    }
}

double timeMs(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void run(NodeStore& tree) {
    std::printf("rows:                         %zu\n", tree.nodeCount() - 1);
    TreeFilter named, wildcard, kind, deleted, sized, dated, together;
    named.pattern = QStringLiteral("Report");
    wildcard.pattern = QStringLiteral("*2?.jpg");
    kind.kind = FileKind::Document;
    deleted.deletedOnly = true;
    deleted.intactOnly = true;
    sized.minSize = 1 << 20;
    sized.maxSize = 100 << 20;
    dated.from = dayStartTime(QDate(2021, 1, 1));
    dated.to = dayEndTime(QDate(2021, 12, 31));
    // Copied only after wildcard has its pattern, so this filter asks for pattern, type and size
    // at once.
    together = wildcard;
    together.kind = FileKind::Picture;
    together.maxSize = 500 << 20;
    const struct {
        const char* name;
        const TreeFilter& filter;
    } filters[] = {{"name \"Report\"", named},        {"name \"*2?.jpg\"", wildcard}, {"type 文档", kind},
                   {"deleted, intact", deleted},       {"size 1 MiB-100 MiB", sized},  {"dates 2021", dated},
                   {"wildcard, type, size", together}};
    for (const auto& f : filters) {
        std::size_t matches = 0;
        // The count is taken inside the timed call, so the time covers both the filtering and
        // matches().
        const double ms = timeMs([&] { matches = filterTree(tree, f.filter).matches(); });
        std::printf("filter %-22s %9.1f ms  %8zu files\n", f.name, ms, matches);
    }
    const struct {
        const char* name;
        int column;
        Qt::SortOrder order;
    } sorts[] = {{"name ascending", ColName, Qt::AscendingOrder},
                 {"name descending", ColName, Qt::DescendingOrder},
                 {"size ascending", ColSize, Qt::AscendingOrder},
                 {"last access descending", ColAccessed, Qt::DescendingOrder},
                 {"state ascending", ColState, Qt::AscendingOrder}};
    // The sorts share one tree, so each is handed whatever order the one before it left.
    for (const auto& s : sorts)
        std::printf("sort %-24s %9.1f ms\n", s.name, timeMs([&] { sortTree(tree, s.column, s.order); }));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // value(0) gives an empty text when there is no argument, so a bare call falls through to the
    // usage line.
    if (args.value(0) == QLatin1String("generated")) {
        NodeStore tree;
        const double ms = timeMs([&] { generate(tree, args.value(1, QStringLiteral("1000000")).toInt()); });
        std::printf("store made in %.0f ms\n", ms);
        run(tree);
        return 0;
    }
    if (args.value(0) == QLatin1String("disk")) {
        HeadlessSeam seam;
        RecoverySession s(seam);
        refreshDiskList(s);
        const double scan = timeMs([&] { scanDiskRow(s, 0); });
        // Listing every folder first, timed apart from the scan, lets run() work on the full tree
        // instead of only the folders loaded so far.
        const double listing = timeMs([&] { expandAllFolders(s); });
        std::printf("scan %.0f ms, every folder listed in %.0f ms\n", scan, listing);
        run(s.tree);
        return 0;
    }
    std::fprintf(stderr, "usage: quorvane-tree-bench generated N | disk\n");
    return 1;
}
