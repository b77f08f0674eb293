// Finding files in the recovery tree and sorting it, on node stores made
// here: name patterns, file types, deleted and intact files, size and date
// ranges; the folders on the paths of what matches; ticks and the current
// row kept across filter changes and sorts; a stable sort with folders first.

#include "tree/columns.h"
#include "tree/tree_filter.h"
#include "tree/tree_model.h"
#include "tree/tree_sort.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDate>
#include <QPersistentModelIndex>
#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// QCoreApplication keeps references to argc and argv, so both are static and outlive the call. The
// application is static too, because a process may hold only one; the tests that build a TreeModel
// call this first and share it.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tree_filter_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct FileSpec {
    const char* path;  // "Folder/Sub/name"
    std::uint64_t size;
    bool deleted;
    FileState state;
    const char* day;  // creation day "yyyy-MM-dd" at UTC + 8, or "" for no times
};

// One volume row and the folders and files of `files`, in that order.
class Store {
public:
    // The volume row has to exist before the first add, which starts its walk down the path from
    // `volume`.
    explicit Store(const std::vector<FileSpec>& files) {
        volume = tree.appendTopLevel(topLevelRow(QStringLiteral("卷 (C:)"), NodeKind::Volume), VolumeDescription());
        for (const FileSpec& f : files) add(f);
    }
    // Appends one file below the volume, making the folders of its path that are not there yet,
    // and returns its id. The path is also noted in `paths`, so a test can get back from a path to
    // the node.
    NodeId add(const FileSpec& f) {
        const QStringList parts = QString::fromUtf8(f.path).split(QLatin1Char('/'));
        NodeId parent = volume;
        // Stops before the last part, which is the file's name: "Docs/Old/x" goes through Docs and
        // Old. A path without a slash puts the file right under the volume.
        for (int i = 0; i + 1 < parts.size(); ++i) parent = folder(parent, parts[i]);
        TreeNode row = fileRow(parts.last(), 100);
        row.size = f.size;
        // A size of 0 is stored but not marked as shown. Such a row sorts as one without a value,
        // yet still passes a filter that sets only a largest size.
        row.set(TreeNode::ShowsSize, f.size != 0);
        row.set(TreeNode::Checkable);
        row.set(TreeNode::Deleted, f.deleted);
        row.state = f.state;
        if (*f.day) {
            row.set(TreeNode::ShowsTimes);
            // The added offset moves the time past the start of the day, so the row does not lie
            // exactly on the bound that dayStartTime gives a date filter.
            row.created = dayStartTime(QDate::fromString(QString::fromLatin1(f.day), Qt::ISODate)) + 36000000000ULL;
            row.accessed = row.created;
        }
        const NodeId id = tree.append(parent, row);
        paths.insert(id, QString::fromUtf8(f.path));
        return id;
    }
    // Reuses a child directory of exactly this name, case included, so files with a common path
    // share one folder node. The check of the kind keeps a file of the same name from being taken
    // as the parent.
    NodeId folder(NodeId parent, const QString& name) {
        for (const NodeId child : tree.children(parent))
            if (tree.node(child).name == name && tree.node(child).kind == NodeKind::Directory) return child;
        TreeNode row = folderRow(name, 200, ListMark::Listed);
        row.set(TreeNode::Checkable);
        row.set(TreeNode::Tristate);
        return tree.append(parent, row);
    }
    // The paths of the files `rows` shows, and of the folders, with a "/" at the end.
    QSet<QString> shown(const VisibleRows& rows) const {
        QSet<QString> out;
        // Paths still to be walked, each with the text that goes before its children's names. The
        // volume starts with an empty prefix, so its own name is in no path, just as in FileSpec.
        std::vector<std::pair<NodeId, QString>> pending{{volume, QString()}};
        if (!rows.visible(volume)) return out;
        while (!pending.empty()) {
            // Taken as a copy: pop_back and the later push_back would leave a reference into the
            // vector dangling.
            const auto [id, prefix] = pending.back();
            pending.pop_back();
            for (const NodeId child : rows.children(id)) {
                const QString path = prefix + tree.node(child).name;
                if (tree.node(child).kind == NodeKind::File)
                    out.insert(path);
                else
                    out.insert(path + QLatin1Char('/'));
                // Files are pushed as well as folders. A file has no children in these stores, so
                // taking it off again adds nothing.
                pending.push_back({child, path + QLatin1Char('/')});
            }
        }
        return out;
    }

    NodeStore tree;
    NodeId volume = kNoNode;
    // Full path of each file that add() appended; folders are not in it. Tests search it backwards
    // with key(), which needs the paths to be unique.
    QHash<NodeId, QString> paths;
};

const std::vector<FileSpec> kFiles = {
    {"Docs/Annual Report.docx", 30000, false, FileState::None, "2024-03-01"},
    {"Docs/report-draft.TXT", 1200, true, FileState::Intact, ""},
    {"Docs/Old/报告2019.xlsx", 80000, true, FileState::Overwritten, ""},
    {"Photos/IMG_0001.JPG", 2500000, false, FileState::None, "2024-05-20"},
    {"Photos/a.jpg.txt", 10, false, FileState::None, "2024-05-21"},
    {"Photos/Été.png", 4096, true, FileState::PartlyOverwritten, ""},
    {"Music/song.mp3", 5000000, true, FileState::Intact, ""},
    {"Music/clip.MKV", 900000000, false, FileState::None, "2023-12-31"},
    {"Backup/site.tar.gz", 700000, true, FileState::Unknown, ""},
    {"Backup/x.7z", 0, false, FileState::None, "2024-01-01"},
    {"Misc/README", 512, false, FileState::None, "2024-03-02"},
    {"Misc/b.txt", 1, true, FileState::Intact, ""},
};

QSet<QString> set(std::initializer_list<const char*> list) {
    QSet<QString> s;
    for (const char* e : list) s.insert(QString::fromUtf8(e));
    return s;
}

TEST(TreeFilter, EachConditionFindsItsFilesWithTheFoldersOnTheirPaths) {
    const Store store(kFiles);
    TreeFilter pattern;
    // Gives a filter with this one condition and the defaults for the rest, so a wrong result
    // points at the pattern alone.
    const auto named = [](const char* p) {
        TreeFilter f;
        f.pattern = QString::fromUtf8(p);
        return f;
    };
    const auto kind = [](FileKind k) {
        TreeFilter f;
        f.kind = k;
        return f;
    };
    TreeFilter deleted, intact, sized, sizedDown, dated, combined;
    deleted.deletedOnly = true;
    intact.intactOnly = true;
    // Both bounds are sizes of real rows, Été.png with 4096 and 报告2019.xlsx with 80000, so an
    // exclusive comparison at either end would lose a file.
    sized.minSize = 4096;
    sized.maxSize = 80000;
    sizedDown.maxSize = 10;
    // The two expected files were created on the first and on the last day of the range. Rows
    // without times must not match.
    dated.from = dayStartTime(QDate(2024, 3, 1));
    dated.to = dayEndTime(QDate(2024, 3, 2));
    // Each condition is needed: the pattern also fits report-draft.TXT, which 1000 bytes rules
    // out, and a.jpg.txt, which is not deleted. Only b.txt passes all three.
    combined.pattern = QStringLiteral("*.t?t");
    combined.deletedOnly = true;
    combined.maxSize = 1000;
    const struct {
        const char* name;
        TreeFilter filter;
        QSet<QString> files;
    } cases[] = {
        {"plain text anywhere, Latin case ignored", named("REPORT"),
         set({"Docs/Annual Report.docx", "Docs/report-draft.TXT"})},
        {"wildcards cover the whole name", named("*.jpg"), set({"Photos/IMG_0001.JPG"})},
        {"? stands for one character", named("?.txt"), set({"Misc/b.txt"})},
        {"Chinese text", named("报告"), set({"Docs/Old/报告2019.xlsx"})},
        {"Latin letters beyond ASCII", named("éTÉ"), set({"Photos/Été.png"})},
        {"a star alone matches every file", named("*"), QSet<QString>(store.paths.begin(), store.paths.end())},
        {"nothing", named("no such name"), {}},
        {"图片", kind(FileKind::Picture), set({"Photos/IMG_0001.JPG", "Photos/Été.png"})},
        {"文档", kind(FileKind::Document),
         set({"Docs/Annual Report.docx", "Docs/report-draft.TXT", "Docs/Old/报告2019.xlsx", "Photos/a.jpg.txt",
              "Misc/b.txt"})},
        {"音视频", kind(FileKind::Media), set({"Music/song.mp3", "Music/clip.MKV"})},
        {"压缩包", kind(FileKind::Archive), set({"Backup/site.tar.gz", "Backup/x.7z"})},
        {"其他", kind(FileKind::Other), set({"Misc/README"})},
        {"deleted only", deleted,
         set({"Docs/report-draft.TXT", "Docs/Old/报告2019.xlsx", "Photos/Été.png", "Music/song.mp3",
              "Backup/site.tar.gz", "Misc/b.txt"})},
        {"intact only", intact, set({"Docs/report-draft.TXT", "Music/song.mp3", "Misc/b.txt"})},
        {"size range, both ends inclusive", sized,
         set({"Docs/Annual Report.docx", "Docs/Old/报告2019.xlsx", "Photos/Été.png"})},
        {"size up to, empty files included", sizedDown, set({"Photos/a.jpg.txt", "Backup/x.7z", "Misc/b.txt"})},
        {"date range on the times rows hold", dated, set({"Docs/Annual Report.docx", "Misc/README"})},
        {"conditions together", combined, set({"Misc/b.txt"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VisibleRows rows = filterTree(store.tree, c.filter);
        QSet<QString> files, folders;
        // The slash that shown() puts after folders is what tells the two kinds apart here.
        for (const QString& path : store.shown(rows)) (path.endsWith(QLatin1Char('/')) ? folders : files).insert(path);
        EXPECT_EQ(files, c.files);
        // The count is of matching files only; the folders shown on their paths do not add to it.
        EXPECT_EQ(rows.matches(), static_cast<std::size_t>(c.files.size()));
        // Exactly the folders on the paths of the matches.
        QSet<QString> wanted;
        for (const QString& file : c.files) {
            const QStringList parts = file.split(QLatin1Char('/'));
            // Builds each leading part of the path: "Docs/Old/报告2019.xlsx" gives "Docs/" for i = 1
            // and "Docs/Old/" for i = 2.
            for (int i = 1; i < parts.size(); ++i) wanted.insert(QStringList(parts.mid(0, i)).join(QLatin1Char('/')) + QLatin1Char('/'));
        }
        EXPECT_EQ(folders, wanted);
        // Without a match even the volume row goes, so the view is empty.
        EXPECT_EQ(rows.visible(store.volume), !c.files.isEmpty());
    }
}

// Over a large random tree the filter shows a file exactly when it matches
// and a folder exactly when something below it does, in the store's order.
TEST(TreeFilter, ShowsExactlyTheMatchesAndTheirAncestorsInStoreOrder) {
    // The fixed seed gives the same tree on each run, so a failure can be repeated.
    QRandomGenerator random(20);
    Store store({});
    // Starts with the volume, so there is a parent for the first row. New folders join the list
    // and can become parents themselves, which makes the tree deep as well as wide.
    std::vector<NodeId> folders{store.volume};
    const char* names[] = {"a.jpg", "B.JPG", "c.txt", "data.bin", "报告.docx", "x.zip", "song.mp3", "noext"};
    for (int i = 0; i < 20000; ++i) {
        const NodeId parent = folders[random.bounded(static_cast<int>(folders.size()))];
        if (random.bounded(6) == 0) {
            folders.push_back(store.folder(parent, QStringLiteral("d%1").arg(i)));
            continue;
        }
        // The number in front makes names unique and leaves the ending alone: 17 and "a.jpg" give
        // "17a.jpg", which "*.jpg" still matches.
        TreeNode row = fileRow(QString::number(i) + QString::fromUtf8(names[random.bounded(8)]), i);
        row.size = random.bounded(100000);
        row.set(TreeNode::ShowsSize);
        row.set(TreeNode::Deleted, random.bounded(2) == 0);
        // bounded(3) gives 0 to 2, so deleted rows get the state values 1 to 3; rows that are not
        // deleted get None.
        row.state = row.has(TreeNode::Deleted) ? static_cast<FileState>(1 + random.bounded(3)) : FileState::None;
        store.tree.append(parent, row);
    }
    TreeFilter filter;
    filter.pattern = QStringLiteral("*.jpg");
    filter.intactOnly = true;
    filter.maxSize = 60000;
    const VisibleRows rows = filterTree(store.tree, filter);
    const NamePattern pattern(filter.pattern);
    // Works out the expected answer straight from the definition, going down the whole subtree for
    // each node asked about. It is a std::function because the lambda calls itself.
    std::function<bool(NodeId)> holdsMatch = [&](NodeId id) {
        const TreeNode& n = store.tree.node(id);
        if (n.kind == NodeKind::File) return fileMatches(n, filter, pattern);
        bool any = false;
        for (const NodeId c : store.tree.children(id)) any = holdsMatch(c) || any;
        return any;
    };
    std::size_t matched = 0;
    for (NodeId id = 1; id < store.tree.nodeCount(); ++id) {
        // An assertion that stops the test, since one fault in the filter could otherwise report
        // thousands of nodes.
        ASSERT_EQ(rows.visible(id), holdsMatch(id)) << id;
        if (store.tree.node(id).kind == NodeKind::File && rows.visible(id)) ++matched;
    }
    EXPECT_EQ(rows.matches(), matched);
    // Guards against a pass on an almost empty result. About 16,700 files times 2/8 names, 1/2
    // deleted, 1/3 intact and 0.6 by size makes roughly 400 matches.
    EXPECT_GT(matched, 100u);
    for (NodeId id = 0; id < store.tree.nodeCount(); ++id) {
        const std::vector<NodeId>& shown = rows.children(id);
        // Store rows must rise strictly, though with gaps: visible children at store rows 0, 2 and
        // 5 are in order, and the next check wants them numbered 0, 1 and 2.
        for (std::size_t k = 1; k < shown.size(); ++k) EXPECT_LT(store.tree.row(shown[k - 1]), store.tree.row(shown[k]));
        for (std::size_t k = 0; k < shown.size(); ++k) EXPECT_EQ(rows.row(shown[k]), static_cast<int>(k));
    }
}

TEST(TreeFilter, TheModelKeepsTicksAndShowsTheWholeTreeWhenCleared) {
    application();
    Store store(kFiles);
    TreeModel model(store.tree, nullptr);
    // Attached before the first change, so it watches every signal that follows and aborts the run
    // at the first one that breaks the model rules.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const NodeId song = store.paths.key(QStringLiteral("Music/song.mp3"));
    const NodeId readme = store.paths.key(QStringLiteral("Misc/README"));
    // A tick given before the search, and one given through the filtered view.
    model.setData(model.indexOf(readme), Qt::Checked, Qt::CheckStateRole);
    TreeFilter filter;
    filter.deletedOnly = true;
    model.setFilter(filter);
    EXPECT_FALSE(model.indexOf(readme).isValid());
    const QModelIndex shownSong = model.indexOf(song);
    ASSERT_TRUE(shownSong.isValid());
    EXPECT_EQ(model.data(shownSong).toString(), QStringLiteral("song.mp3"));
    EXPECT_EQ(model.data(model.indexOf(song, ColState)).toString(), QStringLiteral("完好"));
    EXPECT_TRUE(model.setData(shownSong, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model.rowCount(), 1);
    // Each of the five folders holds at least one of the six deleted files, so none drops out.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 5);  // Docs, Photos, Music, Backup, Misc
    EXPECT_EQ(model.matchCount(), 6u);
    // Another search, then none.
    filter.pattern = QStringLiteral("*.mp3");
    // deletedOnly is still set in `filter`, so this search asks for both conditions.
    model.setFilter(filter);
    EXPECT_EQ(model.matchCount(), 1u);
    // A default filter has no condition, and the model then counts as not filtered.
    model.setFilter(TreeFilter());
    EXPECT_FALSE(model.filtered());
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 5);
    // Docs is reached as the parent of one of its files. Its three rows are the two files and the
    // folder Old.
    EXPECT_EQ(model.rowCount(model.indexOf(store.paths.key(QStringLiteral("Docs/Annual Report.docx"))).parent()), 3);
    // Read from the store and not through the model, to show that the tick made in the filtered
    // view reached the node itself.
    EXPECT_EQ(store.tree.node(song).check(), Qt::Checked);
    EXPECT_EQ(store.tree.node(readme).check(), Qt::Checked);
    EXPECT_EQ(model.data(model.indexOf(readme), Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST(TreeFilter, RowsAddedUnderAFilterStayHiddenUntilTheNextSearch) {
    application();
    Store store(kFiles);
    TreeModel model(store.tree, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    TreeFilter filter;
    filter.pattern = QStringLiteral("new");
    model.setFilter(filter);
    // No name contains "new" yet, so not even the volume is shown.
    EXPECT_EQ(model.rowCount(), 0);
    // Misc exists already, so this appends just the file. Its name fits the pattern, but the
    // result of the last search stands.
    const NodeId added = store.add({"Misc/new.txt", 5, false, FileState::None, ""});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.indexOf(added).isValid());
    // The same filter again must search anew; skipping it as unchanged would keep the new file
    // hidden.
    model.setFilter(filter);
    EXPECT_TRUE(model.indexOf(added).isValid());
    // Emptying the store drops the filter.
    bool told = false;
    QObject::connect(&model, &TreeModel::filterCleared, [&] { told = true; });
    // After this the ids in `store` no longer name nodes, so only the model's own state is
    // checked.
    store.tree.clear();
    EXPECT_TRUE(told);
    EXPECT_FALSE(model.filtered());
}

// The order of a folder's rows after a click on each header, ascending and
// descending: folders first, rows without a value last, equal values in the
// order they had.
TEST(TreeSort, EachColumnSortsFoldersFirstStablyWithRowsWithoutAValueLast) {
    const std::vector<FileSpec> files = {
        {"F/b.txt", 2048, true, FileState::Overwritten, ""},
        {"F/A.txt", 100, false, FileState::None, "2024-01-02"},
        {"F/c.txt", 0, true, FileState::Intact, ""},
        {"F/Zeta/in.txt", 1, false, FileState::None, ""},
        {"F/d.txt", 100, true, FileState::PartlyOverwritten, "2023-01-01"},
        {"F/alpha/in.txt", 1, false, FileState::None, ""},
        {"F/e.txt", 10000000000ULL, true, FileState::Intact, "2024-01-01"},
    };
    const struct {
        int column;
        Qt::SortOrder order;
        // Descending is not ascending reversed: rows without a value stay at the end and ties keep
        // their order. Folders have no value outside the name column, so Zeta stays before alpha
        // there in both directions.
        QStringList names;
    } cases[] = {
        {ColName, Qt::AscendingOrder, {"alpha", "Zeta", "A.txt", "b.txt", "c.txt", "d.txt", "e.txt"}},
        {ColName, Qt::DescendingOrder, {"Zeta", "alpha", "e.txt", "d.txt", "c.txt", "b.txt", "A.txt"}},
        // 100 bytes twice: A before d as they stood; c has no size.
        {ColSize, Qt::AscendingOrder, {"Zeta", "alpha", "A.txt", "d.txt", "b.txt", "e.txt", "c.txt"}},
        {ColSize, Qt::DescendingOrder, {"Zeta", "alpha", "e.txt", "b.txt", "A.txt", "d.txt", "c.txt"}},
        {ColState, Qt::AscendingOrder, {"Zeta", "alpha", "c.txt", "e.txt", "d.txt", "b.txt", "A.txt"}},
        {ColCreated, Qt::AscendingOrder, {"Zeta", "alpha", "d.txt", "e.txt", "A.txt", "b.txt", "c.txt"}},
        {ColAccessed, Qt::DescendingOrder, {"Zeta", "alpha", "A.txt", "e.txt", "d.txt", "b.txt", "c.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("column %1, %2").arg(c.column).arg(c.order).toStdString());
        // A new store for each case, so that ties are judged against the order of `files` and not
        // against what the previous sort left.
        Store store(files);
        const NodeId f = store.tree.child(store.volume, 0);
        sortTree(store.tree, c.column, c.order);
        QStringList got;
        for (const NodeId id : store.tree.children(f)) got << store.tree.node(id).name;
        EXPECT_EQ(got, c.names);
        // The row number a node reports must follow the sort, or it would disagree with its place
        // among the children.
        for (int r = 0; r < store.tree.childCount(f); ++r) EXPECT_EQ(store.tree.row(store.tree.child(f, r)), r);
    }
}

TEST(TreeSort, AHeaderClickKeepsTicksAndTheCurrentRowAlsoUnderAFilter) {
    application();
    Store store(kFiles);
    TreeModel model(store.tree, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const NodeId mkv = store.paths.key(QStringLiteral("Music/clip.MKV"));
    const NodeId mp3 = store.paths.key(QStringLiteral("Music/song.mp3"));
    model.setData(model.indexOf(mkv), Qt::Checked, Qt::CheckStateRole);
    TreeFilter filter;
    filter.kind = FileKind::Media;
    model.setFilter(filter);
    // A persistent index follows its row only if the model updates it when rows move, which is
    // what the checks after each sort test.
    const QPersistentModelIndex current = model.indexOf(mp3);
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(current.row(), 0);
    model.sort(ColSize, Qt::AscendingOrder);
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(model.nodeOf(current), mp3);
    // Ascending leaves the two rows as they were, 5000000 bytes before 900000000; descending then
    // moves the song to row 1.
    EXPECT_EQ(current.row(), 0);
    model.sort(ColSize, Qt::DescendingOrder);
    EXPECT_EQ(model.nodeOf(current), mp3);
    EXPECT_EQ(current.row(), 1);
    EXPECT_EQ(model.data(model.indexOf(mkv), Qt::CheckStateRole).toInt(), Qt::Checked);
    model.clearFilter();
    // The store's own order is the sorted one: the filter only hides rows.
    EXPECT_EQ(store.tree.row(mkv), 0);
    EXPECT_EQ(store.tree.node(mkv).check(), Qt::Checked);
}

}  // namespace
