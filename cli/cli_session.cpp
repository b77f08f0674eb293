/*
 * Takes a command from its row argument to files in a destination folder. The row text is resolved
 * against a freshly refreshed disk list, that row is scanned into the session's tree, paths are
 * matched to nodes of the tree and ticked, and the copy works from those ticks. The steps share
 * the one RecoverySession in the context, so ticking needs a finished scan and copying needs the
 * ticks. Steps with an exit status return 0 to go on, or a status whose reason is already printed;
 * tickPaths answers with text instead.
 */
#include "cli/cli_session.h"

#include "core/headless_seam.h"
#include "disk/disk_row.h"
#include "disk/platform.h"
#include "recovery/check_state.h"
#include "recovery/copy_out.h"
#include "tree/columns.h"
#include "recovery/tree_click.h"
#include "scan/disk_refresh.h"
#include "scan/scan_driver.h"
#include "scan/session.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The rows named `name` below `parent`, loading `parent` first when its
// children are not in the tree yet.
QList<NodeId> childrenNamed(RecoverySession& s, NodeId parent, const QString& name) {
    // A reference, not a copy, so children that the double click loads are seen by the loop below.
    const NodeStore& tree = s.tree;
    if (parent != kTreeRoot && tree.node(parent).mark == ListMark::Unlisted) treeDoubleClicked(s, parent);
    QList<NodeId> found;
    for (int r = 0; r < tree.childCount(parent); ++r) {
        const NodeId child = tree.child(parent, r);
        if (tree.node(child).name == name) found << child;
    }
    return found;
}

// Ticks every file the filter shows at or below `row`.
void tickShownFiles(RecoverySession& s, const VisibleRows& shown, NodeId row) {
    // A hidden row ends the walk at once, so nothing below it is ticked.
    if (!shown.visible(row)) return;
    std::vector<NodeId> pending{row};
    while (!pending.empty()) {
        const NodeId node = pending.back();
        pending.pop_back();
        // Folders are walked but not ticked: a ticked folder takes in everything below it,
        // including files the filter hides.
        if (s.tree.node(node).kind == NodeKind::File) tickRow(s, node);
        for (const NodeId child : shown.children(node)) pending.push_back(child);
    }
}

void tick(RecoverySession& s, NodeId row, const VisibleRows* shown) {
    if (shown)
        tickShownFiles(s, *shown, row);
    else
        tickRow(s, row);
}

}  // namespace

int refreshDiskListForCli(CliContext& context, RefreshOutcome* outcome) {
    const RefreshOutcome list = refreshDiskList(context.session);
    if (outcome) *outcome = list;
    // The status from cliFail is dropped, so one unopened drive does not keep the next from being
    // named.
    for (const auto& [drive, error] : list.unopenedDrives)
        cliFail(QStringLiteral("cannot open %1 (drive %2): %3")
                    .arg(QString::fromStdString(platform::drivePath(drive)))
                    .arg(drive)
                    .arg(QString::fromStdString(platform::describeOpenError(drive, error))));
    // With two unopened drives this gives 2 when the variable is set and 0 when it is not, though
    // both were named above.
    return qEnvironmentVariableIsSet("QUORVANE_DISKS") ? list.unopenedDrives.size() : 0;
}

namespace {

// The N-th row the lost-partition search of row `drive` adds to the list.
int foundRowForCli(CliContext& context, int drive, int n, int& row) {
    RecoverySession& s = context.session;
    // The caller has only ruled out negative rows, so the upper bound is checked here, before the
    // row is read.
    if (drive >= s.diskRows.size() || s.diskRows.at(drive).isVolume())
        return cliFail(QStringLiteral("row %1 is no physical-drive row: only the search of a drive finds rows").arg(drive));
    const int before = s.diskRows.size();
    const ScanOutcome search = scanDiskRow(s, drive);
    if (!search.driveOpened) return cliFail(QStringLiteral("cannot open the drive of row %1").arg(drive));
    if (search.stopped) return cliStopped(QStringLiteral("the search"));
    if (n < 1 || before + n > s.diskRows.size())
        return cliFail(QStringLiteral("the search of row %1 added %2 rows to the list, no row %3")
                           .arg(drive)
                           .arg(s.diskRows.size() - before)
                           .arg(n));
    // New rows are taken to follow the old ones. With 5 rows before and 2 added, n = 1 gives row 5
    // and n = 2 gives row 6, while n = 3 was refused above because 5 + 3 > 7.
    row = before + n - 1;
    return 0;
}

}  // namespace

int diskRowForCli(CliContext& context, const QString& rowArgument, int& row) {
    const QStringList found = rowArgument.split(QLatin1Char(':'));
    // Only exactly two parts count as ROW:N; text such as "1:2:3" falls through to the plain
    // number parse, which refuses it.
    if (found.size() == 2) {
        bool driveOk = false, nOk = false;
        const int drive = found.at(0).toInt(&driveOk), n = found.at(1).toInt(&nOk);
        if (!driveOk || !nOk || drive < 0 || n < 1)
            return cliUsage(QStringLiteral("ROW:N needs a row number and a count from 1 (got \"%1\")").arg(rowArgument));
        if (refreshDiskListForCli(context) > 0) return kCliError;
        return foundRowForCli(context, drive, n, row);
    }
    bool ok = false;
    row = rowArgument.toInt(&ok);
    if (!ok || row < 0)
        return cliUsage(QStringLiteral("ROW must be a disk-list row number (got \"%1\")").arg(rowArgument));
    // The text is parsed before this point, so a malformed argument fails without any drive being
    // opened.
    if (refreshDiskListForCli(context) > 0) return kCliError;
    const int rows = context.session.diskRows.size();
    if (rows == 0) return cliFail(QStringLiteral("no drive or disk image could be read: the disk list is empty"));
    if (row >= rows) return cliFail(QStringLiteral("no disk-list row %1 (the list has %2 rows)").arg(row).arg(rows));
    return 0;
}

int scanRowForCli(CliContext& context, const QString& rowArgument, QString* problem, bool* stopped) {
    int row = -1;
    if (const int status = diskRowForCli(context, rowArgument, row)) return status;
    RecoverySession& s = context.session;
    // Counted after diskRowForCli, so rows that a ROW:N search has already added are not reported
    // again. With 4 rows listed, the first one this scan adds is r = 4 and is printed with number
    // 1.
    const int listed = s.diskRows.size();
    const ScanOutcome scan = scanDiskRow(s, row);
    // The rows the search of a drive added, as the next command names them.
    for (int r = listed; r < s.diskRows.size(); ++r)
        cliProblem(QStringLiteral("row %1:%2: %3").arg(row).arg(r - listed + 1).arg(diskRowText(s.diskRows.at(r))));
    if (!scan.driveOpened)
        return cliFail(QStringLiteral("cannot open %1 (drive %2 of row %3): %4")
                           .arg(QString::fromStdString(platform::drivePath(scan.diskNumber)))
                           .arg(scan.diskNumber)
                           .arg(row)
                           .arg(QString::fromStdString(platform::describeOpenError(scan.diskNumber, scan.openError))));
    // A secret that opens nothing is an error of what was given, not a
    // volume with nothing in it.
    if (scan.wrongSecret) return cliFail(scan.problem);
    // How an encrypted volume was opened (decrypted, protection suspended,
    // encrypted only part way) is worth knowing beside the tree.
    if (!scan.note.isEmpty() && scan.problem.isEmpty()) cliProblem(scan.note);
    // Tested before the problem text, so a stopped scan leaves `problem` untouched. `*stopped` is
    // only ever set to true here; the caller must start it at false.
    if (scan.stopped) {
        if (!stopped) return cliStopped(QStringLiteral("the scan"));
        *stopped = true;
        return 0;
    }
    // With `problem` given, the result is 0 even for a scan that shows nothing, so the caller has
    // to test the text.
    if (problem) {
        *problem = scan.problem;
    } else if (!scan.problem.isEmpty()) {
        cliFail(scan.problem);
        return kCliNothingFound;
    }
    return 0;
}

QString tickPaths(CliContext& context, const QStringList& paths, const VisibleRows* shown) {
    RecoverySession& s = context.session;
    if (paths.isEmpty()) {
        for (int r = 0; r < s.tree.childCount(kTreeRoot); ++r) tick(s, s.tree.child(kTreeRoot, r), shown);
        return QString();
    }
    for (const QString& path : paths) {
        // Holds every node matching the names read so far. For "a/b" with two top-level rows "a",
        // it goes from the root to both of them, then to each "b" below either.
        QList<NodeId> level{kTreeRoot};
        for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            QList<NodeId> next;
            for (const NodeId parent : level) next << childrenNamed(s, parent, name);
            level = next;
        }
        // A path without names, such as "/", leaves the root in `level`; it is turned down here
        // instead of ticking the whole tree. Ticks from earlier paths stay.
        if (level.isEmpty() || level.contains(kTreeRoot)) return path;
        for (const NodeId item : level) tick(s, item, shown);
    }
    return QString();
}

namespace {

QString relativeTo(const QString& path, const QString& destination) {
    return path.startsWith(destination) ? path.mid(destination.size()) : path;
}

// The temporary from toUtf8 lives until the full expression ends, so the pointer is valid
// throughout the fprintf call.
void printErrorLine(const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }

}  // namespace

int destinationFolderForCli(const QString& given, QString& folder) {
    folder = QDir(given).absolutePath();
    // Cleared so that an error left by an earlier call is not given as the reason; if it is still
    // 0 after a failure, EACCES stands in.
    errno = 0;
    if (QDir().mkpath(folder) && QFileInfo(folder).isDir()) return 0;
    const QString reason = QFileInfo::exists(folder) && !QFileInfo(folder).isDir()
                               ? QStringLiteral("it is not a folder")
                               : QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES));
    return cliFail(QStringLiteral("cannot use \"%1\" as destination folder (%2)").arg(given, reason));
}

int copyTickedForCli(CliContext& context, const QString& destination) {
    // The copy action takes its folder from a dialog, so the answer is put in place before the
    // call, replacing any earlier answers.
    context.seam.dialogAnswers = QStringList{destination};
    const CopyOutcome outcome = ergodicAllItemCopy(context.session);
    if (outcome.result == CopyOutcome::Result::Refused) return cliFail(outcome.status);
    // A copy stopped before its first file is kept out of this case, so it ends with the stopped
    // status below.
    if (outcome.filesWritten == 0 && outcome.problems == 0 && !outcome.stopped) {
        cliFail(outcome.status);
        return kCliNothingFound;
    }
    // The closing slash keeps "/out" from matching "/out2/x", and leaves the printed paths without
    // a leading slash.
    const QString prefix = destination.endsWith(QLatin1Char('/')) ? destination : destination + QLatin1Char('/');
    for (const auto& file : outcome.account.written)
        cliPrint(relativeTo(file.path, prefix) + QLatin1Char('\t') + QString::number(file.bytes));
    for (const auto& problem : outcome.account.problems)
        printErrorLine(relativeTo(problem.path, prefix) + QLatin1Char('\t') + problem.reason);
    // Comes after both listings, so files finished before the stop are still printed, and it takes
    // precedence over the incomplete status.
    if (outcome.stopped) return cliStopped(QStringLiteral("the copy"));
    if (outcome.problems == 0) return 0;
    printErrorLine(outcome.status);
    return kCliIncomplete;
}

