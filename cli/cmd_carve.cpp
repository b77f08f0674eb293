// quorvane-cli carve ROW DEST [--types LIST] [--all-clusters] [--keep-partial]:
// deep-scan a disk-list row for files by their content, as "按文件内容深度扫描"
// would, then copy every file found to DEST as the window's copy of the
// ticked branch does (DEST/<row>/按内容找到的文件/<TYPE>/<name>) and print one
// line per file written: its path in DEST and its size in bytes. The copy
// report in DEST lists each find with its offset, its pieces and how it was
// checked; files that did not come out whole are also listed on standard
// error, and the exit status is then 2.
#include "cli/cli_session.h"
#include "cli/command.h"
#include "core/headless_seam.h"
#include "disk/platform.h"
#include "recovery/check_state.h"
#include "recovery/destination_guard.h"
#include "scan/deep_scan_driver.h"
#include "scan/session.h"

#include <QDir>

namespace {

const char* const kUsage = "carve ROW DEST [--types LIST] [--all-clusters] [--keep-partial]";

// Takes the options out of `arguments`; returns what is wrong with them, or
// an empty text.
QString takeCarveOptions(QStringList& arguments, DeepScanRowOptions& options) {
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--all-clusters")) {
            options.allClusters = true;
        } else if (a == QLatin1String("--keep-partial")) {
            options.keepPartial = true;
        } else if (a == QLatin1String("--types")) {
            if (i + 1 >= arguments.size()) return QStringLiteral("--types takes a list of types, e.g. JPEG,PNG,pdf");
            for (const QString& type : arguments.at(++i).split(QLatin1Char(','), Qt::SkipEmptyParts))
                options.types.insert(type.trimmed());
            if (options.types.isEmpty()) return QStringLiteral("--types takes a list of types, e.g. JPEG,PNG,pdf");
        } else if (a.startsWith(QLatin1String("--"))) {
            return QStringLiteral("unknown option \"%1\" for carve").arg(a);
        } else {
            rest << a;
        }
    }
    arguments = rest;
    return QString();
}

int run(CliContext& context, const QStringList& given) {
    QStringList arguments = given;
    DeepScanRowOptions options;
    const QString bad = takeCarveOptions(arguments, options);
    if (!bad.isEmpty()) return cliUsage(bad);
    if (arguments.size() != 2) return cliUsage(QStringLiteral("usage: %1").arg(QString::fromLatin1(kUsage)));
    int row = -1;
    if (const int status = diskRowForCli(context, arguments.at(0), row)) return status;
    RecoverySession& s = context.session;

    // Refused before anything is made there: even the folder would be
    // written onto the drive being recovered.
    const QString destination = QDir(arguments.at(1)).absolutePath();
    const int disk = s.diskRows.at(row).diskNumber;
    if (destinationOnSourceDrive(destination, platform::drivePath(disk)))
        return cliFail(QStringLiteral("恢复的数据不能直接保存到原盘,请将数据保存到其它盘"));
    QString folder;
    if (const int status = destinationFolderForCli(arguments.at(1), folder)) return status;

    const DeepScanRowOutcome scan = deepScanDiskRow(s, row, options);
    if (!scan.driveOpened)
        return cliFail(QStringLiteral("cannot open %1 (drive %2 of row %3): %4")
                           .arg(QString::fromStdString(platform::drivePath(disk)))
                           .arg(disk)
                           .arg(row)
                           .arg(QString::fromStdString(platform::describeOpenError(disk, scan.openError))));
    if (scan.stopped) {
        // How far the sweep had come, for a person (or a script) deciding
        // whether to run it again with more time.
        const HeadlessSeam& seam = context.seam;
        const int span = seam.scanMaximum - seam.scanMinimum;
        if (span <= 0) return cliStopped(QStringLiteral("the deep scan"));
        const double share = 100.0 * (seam.scanValue - seam.scanMinimum) / span;
        return cliStopped(QStringLiteral("the deep scan, at %1% of its area,").arg(share, 0, 'f', 1));
    }
    if (scan.branch == kNoNode) {
        cliFail(scan.problem);
        return kCliNothingFound;
    }

    tickRow(s, scan.branch);
    return copyTickedForCli(context, folder);
}

int carveCommand(CliContext& context, const QStringList& arguments) {
    return cliWork(context, WorkKind::DeepScan, run, arguments);
}

const CliRegistration registration("carve", kUsage, carveCommand);

}  // namespace
