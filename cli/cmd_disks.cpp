// quorvane-cli disks: the disk-list rows, one per line, as the window shows them.
#include "cli/command.h"
#include "core/headless_seam.h"
#include "disk/platform.h"
#include "scan/disk_refresh.h"
#include "scan/session.h"

namespace {

QString withoutTrailingSpaces(QString text) {
    int end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' ')) --end;
    text.truncate(end);
    return text;
}

int disksCommand(CliContext& context, const QStringList& arguments) {
    if (!arguments.isEmpty())
        return cliFail(QStringLiteral("disks takes no arguments (got \"%1\")").arg(arguments.first()));
    const RefreshOutcome list = refreshDiskList(context.session);
    if (list.permissionDenied()) return cliFail(list.status);
    // An image whose map is broken is not in the list; say why it is missing.
    for (int n : list.badMapDrives)
        cliFail(QStringLiteral("drive %1 left out (%2: %3)")
                    .arg(n)
                    .arg(QString::fromStdString(platform::drivePath(n)))
                    .arg(QString::fromStdString(platform::describeOpenError(n, platform::OpenError::BadMap))));
    for (const QString& row : context.seam.diskRows) cliPrint(withoutTrailingSpaces(row));
    if (list.unreadableSectors > 0) {
        cliReportUnreadable(list.unreadableSectors);
        return kCliIncomplete;
    }
    return 0;
}

const CliRegistration registration("disks", "disks", disksCommand);

}  // namespace
