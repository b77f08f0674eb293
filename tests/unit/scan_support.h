#pragma once
// Helpers of the scan tests: the fixture's manifest, rows by path, a scan of
// a disk image in a session of the test's own.

#include "core/headless_seam.h"
#include "tree/columns.h"
#include "scan/disk_refresh.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "support/test_support.h"
#include "unit/tree_rows.h"

#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QTextStream>
#include <QVector>
#include <gtest/gtest.h>

namespace scantest {

using treetest::Row;

// One line of a fixture's manifest.tsv: what the fixture wrote.
struct ManifestEntry {
    QString path;
    std::uint64_t size = 0;
    QString kind;  // file, dir, deleted-file, deleted-dir
    std::int64_t record = -1;
};

inline QVector<ManifestEntry> readManifest(const QString& image) {
    QVector<ManifestEntry> entries;
    for (const QStringList& f : testsupport::tsvRowsBeside(image, QStringLiteral("manifest.tsv")))
        if (f.size() >= 4) entries.append({f[0], f[1].toULongLong(), f[2], f[3].toLongLong()});
    return entries;
}

inline QString cell(const Row& item, int column) { return item.cell(column); }

inline QStringList childNames(const Row& item) {
    QStringList names;
    for (int r = 0; item && r < item.rowCount(); ++r) names << item.child(r).text();
    return names;
}

inline QSet<QString> asSet(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

// The row reached from `from` by the names of `path` ('/'-separated).
inline Row rowAt(const Row& from, const QString& path) {
    Row current = from;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        Row next;
        for (int r = 0; current && r < current.rowCount() && !next; ++r)
            if (current.child(r).text() == part) next = current.child(r);
        if (!next) return nullptr;
        current = next;
    }
    return current;
}

// The names the tree shows for the names the `populated` scenarios wrote:
// the recycle bin under its Chinese name, recycled items under the names
// their companions keep.
inline QString populatedShownPath(const QString& manifestPath) {
    static const QHash<QString, QString> renamed = {
        {QStringLiteral("$RECYCLE.BIN"), QStringLiteral("回收站")},
        {QStringLiteral("$RA1B2C3.txt"), QStringLiteral("预算.txt")},          // companion version 2
        {QStringLiteral("$RD4E5F6.docx"), QStringLiteral("Old report.docx")},  // companion version 1
        {QStringLiteral("$RG7H8I9"), QStringLiteral("Old Folder")},            // a recycled folder
    };
    QStringList parts = manifestPath.split(QLatin1Char('/'));
    for (QString& part : parts) part = renamed.value(part, part);
    return parts.join(QLatin1Char('/'));
}

inline bool isLive(const ManifestEntry& e) { return e.kind == QLatin1String("file") || e.kind == QLatin1String("dir"); }

// A copy of `image` in a folder of its own with `patches` (image byte
// offset, bytes) written over it: a damaged volume made from a sound one.
inline QString patchedCopy(const QString& image, const QVector<QPair<qint64, QByteArray>>& patches) {
    const QString copy = testsupport::makeTempDir() + QStringLiteral("/patched.img");
    if (!QFile::copy(image, copy)) {
        ADD_FAILURE() << "cannot copy " << image.toStdString();
        return QString();
    }
    QFile file(copy);
    if (!file.open(QIODevice::ReadWrite)) return QString();
    for (const auto& patch : patches) {
        file.seek(patch.first);
        file.write(patch.second);
    }
    return copy;
}

inline QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// The MFT map and the volume of top-level row `row`, as its description keeps them.
inline RunList mftMapOf(const RecoverySession& s, int row = 0) {
    return s.tree.volumeOf(s.tree.child(kTreeRoot, row)).mftMap;
}
inline Volume volumeOf(RecoverySession& s, int row = 0) { return s.volumeOfRow(s.tree.child(kTreeRoot, row)); }

// A session over the disk list of `images` (drive 0, 1, ... in order).
class ImageSession {
public:
    explicit ImageSession(const QStringList& images) {
        qputenv("QUORVANE_DISKS", images.join(QLatin1Char(':')).toLocal8Bit());
        refreshDiskList(s);
    }
    HeadlessSeam seam;
    RecoverySession s{seam};

    Row volume(int row = 0) const { return treetest::topRow(s.tree, row); }
    // The disk list shows every volume first: the first drive's row comes
    // after this many.
    int volumeRows() const {
        int n = 0;
        for (const DiskRow& row : s.diskRows) n += row.isVolume() ? 1 : 0;
        return n;
    }
};

}  // namespace scantest
