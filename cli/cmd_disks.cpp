// quorvane-cli disks: the disk-list rows, one per line, as the window shows them.
#include "cli/command.h"
#include "core/headless_seam.h"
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
    for (const QString& row : context.seam.diskRows) cliPrint(withoutTrailingSpaces(row));
    return 0;
}

const CliRegistration registration("disks", "disks", disksCommand);

}  // namespace
