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
    if (positional.size() != 1) return cliUsage(QStringLiteral("usage: scan ROW [--expand]"));
    QString problem;
    bool stopped = false;
    if (const int status = scanRowForCli(context, positional.first(), &problem, &stopped)) return status;
    RecoverySession& s = context.session;
    // A stopped scan prints the rows it made; loading folders would only
    // mark them loaded without their rows.
    if (expand && !stopped) expandAllFolders(s);
    forEachTreeLine(s, cliPrint);
    if (stopped) return cliStopped(QStringLiteral("the scan"));
    if (problem.isEmpty()) return 0;
    cliFail(problem);
    return kCliNothingFound;
}

const CliRegistration registration("scan", "scan ROW [--expand]", scanCommand);

}  // namespace
