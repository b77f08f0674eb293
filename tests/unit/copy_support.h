#pragma once
// Helpers of the copy and size tests: a scanned fixture, ticking rows by
// path, reading what a copy wrote.

#include "scan_support.h"

#include "recovery/check_state.h"
#include "recovery/tree_click.h"

#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QTemporaryDir>

namespace copytest {

// The names the tree shows for a path of the fixture's mirror: the recycle
// bin under its Chinese name, recycled items under their former names.
inline QString shownPath(const QString& mirrorPath) {
    static const QHash<QString, QString> renamed = {
        {QStringLiteral("$RECYCLE.BIN"), QStringLiteral("回收站")},
        {QStringLiteral("$RA1B2C3.txt"), QStringLiteral("预算.txt")},
        {QStringLiteral("$RD4E5F6.docx"), QStringLiteral("Old report.docx")},
        {QStringLiteral("$RG7H8I9"), QStringLiteral("Old Folder")},
    };
    QStringList parts = mirrorPath.split(QLatin1Char('/'));
    for (QString& part : parts) part = renamed.value(part, part);
    return parts.join(QLatin1Char('/'));
}

// A fixture image scanned from its first disk-list row (its first partition).
struct Scanned : scantest::ImageSession {
    explicit Scanned(const QString& image) : ImageSession({image}) { scanDiskRow(s, 0); }

    // The row at `path` below the top level, loading folders on the way as
    // a double click would.
    scantest::Row row(const QString& path) {
        scantest::Row current = treetest::rootRow(s.tree);
        for (const QString& part : path.split(QLatin1Char('/'))) {
            if (current.parent() && scantest::cell(current, ColMark) == QLatin1String("N"))
                treeDoubleClicked(s, current);
            scantest::Row next;
            for (int r = 0; r < current.rowCount() && !next; ++r)
                if (current.child(r).text() == part) next = current.child(r);
            if (!next) {
                ADD_FAILURE() << "no row " << path.toStdString();
                return nullptr;
            }
            current = next;
        }
        return current;
    }

    // Ticks the row and everything below it, as a click on its box would.
    void tick(const QString& path) {
        const scantest::Row item = row(path);
        if (!item) return;
        tickRow(s, item);
    }

    void tickAll() {
        for (int r = 0; r < treetest::topRowCount(s.tree); ++r) {
            const WorkSlot::Hold busy(s.work);
            setCheckStateRecursive(s.tree, s.tree.child(kTreeRoot, r), true);
        }
        s.selectedBytes = 0;
    }
};

// A fresh folder for one copy; all of them go when the test program ends
// (copies of whole volumes are not left behind in the temporary folder).
inline QString scratchDir() {
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quorvane-copy-test-XXXXXX"));
    static int next = 0;
    const QString path = root.path() + QStringLiteral("/%1").arg(next++);
    QDir().mkpath(path);
    return path;
}

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing " + path.toUtf8() + ">");
    return f.readAll();
}

// Every file below `folder`, as paths relative to it.
inline QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The live files of a fixture's mirror (manifest kind "file").
inline QStringList liveFiles(const QString& image) {
    QStringList files;
    for (const auto& e : scantest::readManifest(image))
        if (e.kind == QLatin1String("file")) files << e.path;
    return files;
}

inline QString mirror(const QString& image) {
    QString base = image;
    base.chop(4);  // ".img"
    return base + QStringLiteral(".d/");
}

}  // namespace copytest
