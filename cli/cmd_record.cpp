// quorvane-cli record save ROW FILE: the scan of a disk-list row, saved as a
// scan record, as the record button on the tree tab would save it; prints
// one line per volume the file holds: name, partition start, MFT offset,
// sectors per cluster, mark, number of MFT extents.
// quorvane-cli record load FILE [--expand] [FILTER...]: the tree rebuilt
// from a scan record, as the record button on the disk tab would rebuild it,
// printed as `scan` prints it (filter options as `scan` takes them).
#include "cli/cli_session.h"
#include "cli/command.h"
#include "cli/filter_options.h"
#include "core/headless_seam.h"
#include "disk/platform.h"
#include "records/scan_record.h"
#include "recovery/tree_listing.h"
#include "tree/columns.h"
#include "scan/session.h"

#include <cstdio>

namespace {

int saveCommand(CliContext& context, const QStringList& arguments) {
    if (arguments.size() != 2) return cliUsage(QStringLiteral("usage: record save ROW FILE"));
    const QString& fileName = arguments.at(1);
    if (const int status = scanRowForCli(context, arguments.at(0))) return status;

    // FILE is written as given, without the extension the window's dialog
    // adds to a bare name: a script names its own files.
    RecoverySession& s = context.session;
    const RecordSaveResult saved = saveScanRecordTo(s, fileName);
    const QString& message = saved.message;
    switch (saved.outcome) {
    case RecordSaveOutcome::Refused:
        return cliFail(message);
    case RecordSaveOutcome::WriteFailed:
        return cliFail(QStringLiteral("cannot write %1: %2").arg(fileName, message));
    case RecordSaveOutcome::NothingToSave:
    case RecordSaveOutcome::Cancelled:
        return cliFail(QStringLiteral("the scan of row %1 left no volume row to save").arg(arguments.at(0)));
    case RecordSaveOutcome::Saved:
        break;
    }
    // What the file holds, read back as a load would read it.
    for (const QString& text : readTextFile(fileName).split(QLatin1Char('\n'))) {
        const std::optional<ScanRecordLine> line = parseScanRecordLine(text);
        if (!line) continue;
        cliPrint(QStringList{line->name, QString::number(line->partitionStart), QString::number(line->mftOffset),
                             QString::number(line->sectorsPerCluster), scanMarkText(line->scanKind),
                             QString::number(line->extents.size())}
                     .join(QLatin1Char('\t')));
    }
    return 0;
}

int loadCommand(CliContext& context, const QStringList& given) {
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
    if (positional.size() != 1)
        return cliUsage(QStringLiteral("usage: record load FILE [--expand] %1").arg(kFilterUsage));
    const QString& fileName = positional.first();

    RecoverySession& s = context.session;
    context.seam.dialogAnswers = QStringList{fileName};
    const RecordLoadOutcome outcome = openScanRecord(s);
    if (outcome.unreadable)
        return cliFail(QStringLiteral("cannot read %1 (%2)").arg(fileName, outcome.unreadableReason));
    if (outcome.diskNotListed) return cliFail(diskNotListedText(outcome.unopenableDisk));
    if (outcome.unopenableDisk >= 0)
        return cliFail(QStringLiteral("cannot open drive %1 named in %2 (%3: %4)")
                           .arg(outcome.unopenableDisk)
                           .arg(fileName)
                           .arg(QString::fromStdString(platform::drivePath(outcome.unopenableDisk)))
                           .arg(QString::fromStdString(
                               platform::describeOpenError(outcome.unopenableDisk, outcome.openError))));
    if (outcome.stopped && outcome.volumeRows == 0) return cliStopped(QStringLiteral("the load"));
    if (outcome.volumeRows == 0)
        return cliFail(QStringLiteral("%1 holds no usable volume line (%2 skipped as malformed or not fitting the "
                                      "drive, %3 repeating a volume merged)")
                           .arg(fileName)
                           .arg(outcome.skippedLines)
                           .arg(outcome.mergedLines));
    if (expand && !outcome.stopped) expandAllFolders(s);
    // A stopped load is searched as far as it got: no folder is loaded more.
    VisibleRows shown;
    const bool filtered = applyCliFilter(context, filter, shown, !outcome.stopped);
    forEachTreeLine(s, cliPrint, filtered ? &shown : nullptr);
    if (outcome.stopped) return cliStopped(QStringLiteral("the load"));
    // Lines that were not used are told, not dropped without a word.
    if (outcome.skippedLines > 0 || outcome.mergedLines > 0)
        std::fprintf(stderr, "%s\n",
                     QStringLiteral("quorvane-cli: %1: %2 line(s) skipped as malformed or not fitting the drive, "
                                    "%3 line(s) repeating a volume merged")
                         .arg(fileName)
                         .arg(outcome.skippedLines)
                         .arg(outcome.mergedLines)
                         .toUtf8()
                         .constData());
    if (filtered && shown.matches() == 0) {
        cliFail(QStringLiteral("no file matches the filter"));
        return kCliNothingFound;
    }
    return 0;
}

int recordCommand(CliContext& context, const QStringList& arguments) {
    const QString action = arguments.value(0);
    if (action == QLatin1String("save")) return cliWork(context, WorkKind::RecordSave, saveCommand, arguments.mid(1));
    if (action == QLatin1String("load")) return cliWork(context, WorkKind::RecordOpen, loadCommand, arguments.mid(1));
    return cliUsage(QStringLiteral("usage: record save ROW FILE | record load FILE [--expand] [FILTER...]"));
}

const CliRegistration registration("record", "record save ROW FILE | record load FILE [--expand] [FILTER...]",
                                   recordCommand);

}  // namespace
