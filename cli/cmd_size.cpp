// quorvane-cli size ROW [PATH...]: scan a disk-list row, tick the rows at the
// paths (every top-level row when none is given) and print the result text
// of the selected-size computation.
#include "cli/cli_session.h"
#include "cli/command.h"
#include "core/headless_seam.h"
#include "recovery/selected_size.h"
#include "scan/session.h"

namespace {

int run(CliContext& context, const QStringList& arguments) {
    if (arguments.isEmpty()) return cliUsage(QStringLiteral("usage: size ROW [PATH...]"));
    if (const int status = scanRowForCli(context, arguments.at(0))) return status;
    const QString missing = tickPaths(context, arguments.mid(1));
    if (!missing.isEmpty()) return cliFail(QStringLiteral("no row \"%1\" in the tree").arg(missing));
    const SizeOutcome outcome = SelectedFileSize(context.session);
    cliPrint(outcome.measured ? outcome.status : context.seam.status());
    return 0;
}

int sizeCommand(CliContext& context, const QStringList& arguments) {
    return cliWork(context, WorkKind::Size, run, arguments);
}

const CliRegistration registration("size", "size ROW [PATH...]", sizeCommand);

}  // namespace
