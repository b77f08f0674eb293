// quorvane-cli image ROW FILE [--map MAPFILE]: the whole drive of a
// physical-disk row, or the partition of a partition row, into an image
// file, readable areas first; the rescue map (FILE.map unless named) lets
// an interrupted run go on, as long as FILE is still the image it
// describes (else FILE is made afresh, said on standard error). Ctrl-C
// stops it with the map saved.
#include "cli/cli_session.h"
#include "cli/command.h"
#include "core/headless_seam.h"
#include "recovery/disk_image.h"
#include "scan/disk_refresh.h"
#include "scan/session.h"

namespace {

int run(CliContext& context, const QStringList& arguments) {
    QStringList positional;
    QString mapPath;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--map")) {
            if (i + 1 >= arguments.size()) return cliUsage(QStringLiteral("--map needs a file"));
            mapPath = arguments.at(++i);
        } else {
            positional << arguments.at(i);
        }
    }
    if (positional.size() != 2) return cliUsage(QStringLiteral("usage: image ROW FILE [--map MAPFILE]"));
    int row = -1;
    if (const int status = diskRowForCli(context, positional.at(0), row)) return status;
    RecoverySession& s = context.session;

    const std::string commandLine = ("quorvane-cli image " + positional.join(QLatin1Char(' ')) +
                                     (mapPath.isEmpty() ? QString() : QStringLiteral(" --map ") + mapPath))
                                        .toStdString();
    const DiskImageOutcome outcome = createDiskImage(s, row, positional.at(1), mapPath, commandLine);
    if (!outcome.openProblem.isEmpty()) return cliFail(outcome.openProblem);
    if (!outcome.ran) return cliFail(QStringLiteral("row %1 cannot be imaged").arg(row));
    const ImagingOutcome& r = outcome.imaging;
    // The map found beside FILE did not describe it: the image was made
    // afresh. Worth knowing, not a failure; the status is the imaging's.
    if (!r.notice.isEmpty()) cliProblem(r.notice);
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

int imageCommand(CliContext& context, const QStringList& arguments) {
    return cliWork(context, WorkKind::Imaging, run, arguments);
}

const CliRegistration registration("image", "image ROW FILE [--map MAPFILE]", imageCommand);

}  // namespace
