// quorvane-cli disks: the disk-list rows, one per line, as the window shows them.
#include "cli/cli_session.h"
#include "cli/command.h"
#include "core/headless_seam.h"
#include "disk/platform.h"
#include "scan/disk_refresh.h"
#include "disk/disk_row.h"
#include "scan/session.h"

namespace {

QString withoutTrailingSpaces(QString text) {
    int end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' ')) --end;
    text.truncate(end);
    return text;
}

int run(CliContext& context, const QStringList& arguments) {
    if (!arguments.isEmpty())
        return cliUsage(QStringLiteral("disks takes no arguments (got \"%1\")").arg(arguments.first()));
    // A drive that cannot be opened has no rows: it is named, with why, and
    // the rows of the others are still listed.
    RefreshOutcome list;
    refreshDiskListForCli(context, &list);
    for (const DiskRow& row : context.session.diskRows) cliPrint(withoutTrailingSpaces(diskRowText(row)));
    if (!list.unopenedDrives.isEmpty()) return kCliError;
    if (list.unreadableSectors > 0) {
        cliReportUnreadable(list.unreadableSectors);
        return kCliIncomplete;
    }
    return 0;
}

int disksCommand(CliContext& context, const QStringList& arguments) {
    return cliWork(context, WorkKind::DiskList, run, arguments);
}

const CliRegistration registration("disks", "disks", disksCommand);

}  // namespace
