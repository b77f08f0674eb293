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
#include "core/headless_seam.h"
#include "recovery/copy_out.h"
#include "scan/session.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QString relative(const QString& path, const QString& destination) {
    return path.startsWith(destination) ? path.mid(destination.size()) : path;
}

void printError(const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }

int copyCommand(CliContext& context, const QStringList& given) {
    QStringList arguments = given;
    TreeFilter filter;
    const QString bad = takeFilterOptions(arguments, filter);
    if (!bad.isEmpty()) return cliUsage(bad);
    if (arguments.size() < 2) return cliUsage(QStringLiteral("usage: copy ROW DEST [PATH...] %1").arg(kFilterUsage));
    const QString destination = QDir(arguments.at(1)).absolutePath();
    errno = 0;
    if (!QDir().mkpath(destination) || !QFileInfo(destination).isDir()) {
        const QString reason = QFileInfo::exists(destination) && !QFileInfo(destination).isDir()
                                   ? QStringLiteral("it is not a folder")
                                   : QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES));
        return cliFail(QStringLiteral("cannot use \"%1\" as destination folder (%2)").arg(arguments.at(1), reason));
    }
    if (const int status = scanRowForCli(context, arguments.at(0))) return status;
    VisibleRows shown;
    const bool filtered = applyCliFilter(context, filter, shown);
    const QString missing = tickPaths(context, arguments.mid(2), filtered ? &shown : nullptr);
    if (!missing.isEmpty()) return cliFail(QStringLiteral("no row \"%1\" in the tree").arg(missing));
    if (filtered && shown.matches() == 0) {
        cliFail(QStringLiteral("no file matches the filter"));
        return kCliNothingFound;
    }

    RecoverySession& s = context.session;
    HeadlessSeam& seam = context.seam;
    seam.dialogAnswers = QStringList{destination};
    const CopyOutcome outcome = ergodicAllItemCopy(s);
    if (outcome.result == CopyOutcome::Result::Refused) return cliFail(outcome.status);
    if (outcome.filesWritten == 0 && outcome.problems == 0 && !outcome.stopped) {
        cliFail(outcome.status);
        return kCliNothingFound;
    }

    const QString prefix = destination.endsWith(QLatin1Char('/')) ? destination : destination + QLatin1Char('/');
    for (const auto& file : outcome.account.written)
        cliPrint(relative(file.path, prefix) + QLatin1Char('\t') + QString::number(file.bytes));
    for (const auto& problem : outcome.account.problems) printError(relative(problem.path, prefix) + QLatin1Char('\t') + problem.reason);
    if (outcome.stopped) return cliStopped(QStringLiteral("the copy"));
    if (outcome.problems == 0) return 0;
    printError(outcome.status);
    return kCliIncomplete;
}

const CliRegistration registration("copy", "copy ROW DEST [PATH...] [FILTER...]", copyCommand);

}  // namespace
