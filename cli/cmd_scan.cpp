// quorvane-cli scan ROW [--expand] [FILTER...]: the scan of a disk-list row,
// as a double click on it would do, then the recovery tree one row per line;
// with filter options (cli/filter_options.h) only the matching files and the
// folders on their paths, every folder looked into.
#include "cli/command.h"
#include "cli/cli_session.h"
#include "cli/filter_options.h"
#include "recovery/tree_listing.h"
#include "scan/session.h"

namespace {

int run(CliContext& context, const QStringList& given) {
    bool expand = false;
    QStringList positional;
    QStringList arguments = given;
    TreeFilter filter;
    const QString bad = takeFilterOptions(arguments, filter);
    if (!bad.isEmpty()) return cliUsage(bad);
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--expand"))
            expand = true;
        else
            positional << argument;
    }
    if (positional.size() != 1) return cliUsage(QStringLiteral("usage: scan ROW [--expand] %1").arg(kFilterUsage));
    QString problem;
    bool stopped = false;
    if (const int status = scanRowForCli(context, positional.first(), &problem, &stopped)) return status;
    RecoverySession& s = context.session;
    // A stopped scan prints the rows it made; loading folders would only
    // mark them loaded without their rows.
    if (expand && !stopped) expandAllFolders(s);
    VisibleRows shown;
    const bool filtered = applyCliFilter(context, filter, shown, !stopped);
    forEachTreeLine(s, cliPrint, filtered ? &shown : nullptr);
    if (stopped) return cliStopped(QStringLiteral("the scan"));
    if (filtered && shown.matches() == 0 && problem.isEmpty()) problem = QStringLiteral("no file matches the filter");
    if (problem.isEmpty()) return 0;
    cliFail(problem);
    return kCliNothingFound;
}

int scanCommand(CliContext& context, const QStringList& arguments) {
    return cliWork(context, WorkKind::Scan, run, arguments);
}

const CliRegistration registration("scan", "scan ROW [--expand] [--name PATTERN] [--type TYPE] [--deleted] "
                                              "[--intact] [--min-size SIZE] [--max-size SIZE] [--from DAY] [--to DAY]",
                                   scanCommand);

}  // namespace
