// quorvane-cli scan ROW [--expand]: the scan of a disk-list row, as a double
// click on it would do, then the recovery tree one row per line.
#include "cli/command.h"
#include "core/headless_seam.h"
#include "disk/platform.h"
#include "recovery/tree_listing.h"
#include "scan/disk_refresh.h"
#include "scan/scan_driver.h"
#include "scan/session.h"

namespace {

int scanCommand(CliContext& context, const QStringList& arguments) {
    bool expand = false;
    QStringList positional;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--expand"))
            expand = true;
        else
            positional << argument;
    }
    if (positional.size() != 1) return cliFail(QStringLiteral("usage: scan ROW [--expand]"));
    bool ok = false;
    const int row = positional.first().toInt(&ok);
    if (!ok || row < 0) return cliFail(QStringLiteral("ROW must be a disk-list row number (got \"%1\")").arg(positional.first()));

    RecoverySession& s = context.session;
    refreshDiskList(s);
    if (context.seam.status() == kRefreshPermissionDenied) return cliFail(kRefreshPermissionDenied);
    if (row >= context.seam.diskRows.size())
        return cliFail(QStringLiteral("no disk-list row %1 (the list has %2 rows)").arg(row).arg(context.seam.diskRows.size()));

    scanDiskRow(s, row);
    if (!s.reader.isOpen())
        return cliFail(QStringLiteral("cannot open drive %1 of row %2 (%3)")
                           .arg(s.currentDiskNumber)
                           .arg(row)
                           .arg(QString::fromStdString(platform::drivePath(s.currentDiskNumber))));
    if (expand) expandAllFolders(s);
    for (const QString& line : treeLines(s)) cliPrint(line);
    return 0;
}

const CliRegistration registration("scan", "scan ROW [--expand]", scanCommand);

}  // namespace
