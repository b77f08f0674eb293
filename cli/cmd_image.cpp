// quorvane-cli image ROW FILE [--map MAPFILE]: the whole drive of a
// physical-disk row, or the partition of a partition row, into an image
// file, readable areas first; the rescue map (FILE.map unless named) lets
// an interrupted run go on. Ctrl-C stops it with the map saved.
#include "cli/command.h"
#include "core/headless_seam.h"
#include "recovery/disk_image.h"
#include "scan/disk_refresh.h"
#include "scan/session.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) { stopRequested = 1; }

int imageCommand(CliContext& context, const QStringList& arguments) {
    QStringList positional;
    QString mapPath;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--map")) {
            if (i + 1 >= arguments.size()) return cliFail(QStringLiteral("--map needs a file"));
            mapPath = arguments.at(++i);
        } else {
            positional << arguments.at(i);
        }
    }
    if (positional.size() != 2) return cliFail(QStringLiteral("usage: image ROW FILE [--map MAPFILE]"));
    bool ok = false;
    const int row = positional.at(0).toInt(&ok);
    if (!ok || row < 0)
        return cliFail(QStringLiteral("ROW must be a disk-list row number (got \"%1\")").arg(positional.at(0)));
    RecoverySession& s = context.session;
    const RefreshOutcome list = refreshDiskList(s);
    if (list.permissionDenied()) return cliFail(list.status);
    if (row >= list.rows)
        return cliFail(QStringLiteral("no disk-list row %1 (the list has %2 rows)").arg(row).arg(list.rows));

    stopRequested = 0;
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    context.seam.shouldCancel = [] { return stopRequested != 0; };
    const std::string commandLine = ("quorvane-cli image " + positional.join(QLatin1Char(' ')) +
                                     (mapPath.isEmpty() ? QString() : QStringLiteral(" --map ") + mapPath))
                                        .toStdString();
    const DiskImageOutcome outcome = createDiskImage(s, row, positional.at(1), mapPath, commandLine);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!outcome.openProblem.isEmpty()) return cliFail(outcome.openProblem);
    if (!outcome.ran) return cliFail(QStringLiteral("row %1 cannot be imaged").arg(row));
    const ImagingOutcome& r = outcome.imaging;
    switch (r.result) {
    case ImagingOutcome::Result::Refused:
    case ImagingOutcome::Result::Failed:
        return cliFail(r.message);
    case ImagingOutcome::Result::Cancelled:
        cliFail(r.message);
        return kCliCancelled;
    case ImagingOutcome::Result::Incomplete:
        cliPrint(r.message);
        return kCliIncomplete;
    case ImagingOutcome::Result::Done:
        break;
    }
    cliPrint(r.message);
    return 0;
}

const CliRegistration registration("image", "image ROW FILE [--map MAPFILE]", imageCommand);

}  // namespace
