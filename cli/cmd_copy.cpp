// quorvane-cli copy ROW DEST [PATH...] [FILTER...]: scan a disk-list row, tick
// the rows at the paths (every top-level row when none is given; with filter
// options only the matching files below them), copy them to DEST as
// the copy action would, and print one line per file written: its path in
// DEST and its size in bytes. Files that did not come out whole are listed on
// standard error, and the exit status is then 2. Stopped by a signal, the
// copy keeps the files written whole and removes the one it was writing.
#include "cli/cli_session.h"
#include "cli/command.h"
#include "cli/filter_options.h"

namespace {

int run(CliContext& context, const QStringList& given) {
    QStringList arguments = given;
    TreeFilter filter;
    const QString bad = takeFilterOptions(arguments, filter);
    if (!bad.isEmpty()) return cliUsage(bad);
    if (arguments.size() < 2) return cliUsage(QStringLiteral("usage: copy ROW DEST [PATH...] %1").arg(kFilterUsage));
    QString destination;
    if (const int status = destinationFolderForCli(arguments.at(1), destination)) return status;
    if (const int status = scanRowForCli(context, arguments.at(0))) return status;
    VisibleRows shown;
    const bool filtered = applyCliFilter(context, filter, shown);
    const QString missing = tickPaths(context, arguments.mid(2), filtered ? &shown : nullptr);
    if (!missing.isEmpty()) return cliFail(QStringLiteral("no row \"%1\" in the tree").arg(missing));
    if (filtered && shown.matches() == 0) {
        cliFail(QStringLiteral("no file matches the filter"));
        return kCliNothingFound;
    }

    return copyTickedForCli(context, destination);
}

int copyCommand(CliContext& context, const QStringList& arguments) {
    return cliWork(context, WorkKind::Copy, run, arguments);
}

const CliRegistration registration("copy", "copy ROW DEST [PATH...] [FILTER...]", copyCommand);

}  // namespace
