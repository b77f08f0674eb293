// quorvane-cli scan ROW [--expand]: the scan of a disk-list row, as a double
// click on it would do, then the recovery tree one row per line.
#include "cli/command.h"
#include "cli/cli_session.h"
#include "recovery/tree_listing.h"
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
    QString problem;
    if (const int status = scanRowForCli(context, positional.first(), &problem)) return status;
    RecoverySession& s = context.session;
    if (expand) expandAllFolders(s);
    forEachTreeLine(s, cliPrint);
    if (problem.isEmpty()) return 0;
    cliFail(problem);
    return kCliNothingFound;
}

const CliRegistration registration("scan", "scan ROW [--expand]", scanCommand);

}  // namespace
