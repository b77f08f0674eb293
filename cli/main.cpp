// quorvane-cli: the window's engine without widgets, for scripts and tests.
#include "cli/command.h"
#include "cli/volume_secret.h"
#include "core/headless_seam.h"
#include "disk/sector_reader.h"
#include "scan/session.h"
#include "scan/work_door.h"

#include <QCoreApplication>
#include <QMap>
#include <csignal>
#include <cstdio>

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

namespace {

struct Entry {
    const char* usage;
    CliCommand command;
};
QMap<QString, Entry>& registry() {
    static QMap<QString, Entry> commands;
    return commands;
}

// SIGINT and SIGTERM ask the running task to stop; it ends at its next
// check (well within a second) and keeps what it has done. The handler
// goes at once: a second Ctrl-C ends the program outright.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void requestStop(int signal) { stopSignal = signal; }

void stopOnSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void printHelp(std::FILE* to) {
    std::fprintf(to,
                 "usage: quorvane-cli [--retries N] COMMAND [ARGUMENTS]\n"
                 "       quorvane-cli --help | --version\n\n"
                 "Reads NTFS volumes on the drives and images of QUORVANE_DISKS (paths separated\n"
                 "by ':'; without it, the machine's whole-disk block devices) strictly read-only.\n\n"
                 "commands:\n");
    for (const auto& e : registry()) std::fprintf(to, "  quorvane-cli %s\n", e.usage);
    std::fprintf(to,
                 "\noptions:\n"
                 "  --retries N   tries of a sector that fails, after the first (default 1)\n"
                 "  -h, --help    this text\n"
                 "  --version     the version\n\n"
                 "ROW is a row of the disk list (quorvane-cli disks); R:N is the N-th row the\n"
                 "search of physical-drive row R adds to it (a BitLocker volume it found).\n\n"
                 "A BitLocker volume opens with the secret in QUORVANE_BITLOCKER_PASSWORD,\n"
                 "QUORVANE_BITLOCKER_RECOVERY (the 48-digit recovery key) or QUORVANE_BITLOCKER_KEY\n"
                 "(a .BEK startup key file), else typed at a prompt on a terminal; a secret that\n"
                 "opens nothing ends with exit status 1.\n\n"
                 "exit status: 0 done; 1 error; 2 done, but not whole; 3 nothing found or written;\n"
                 "4 stopped by SIGINT or SIGTERM; 64 wrong command line.\n");
}

}  // namespace

CliRegistration::CliRegistration(const char* name, const char* usage, CliCommand command) {
    registry().insert(QString::fromUtf8(name), Entry{usage, command});
}

int cliWork(CliContext& context, WorkKind kind, CliCommand command, const QStringList& arguments) {
    // One command runs in a process: the door never finds other work here.
    int status = kCliError;
    runWork(context.session, kind, [&] { status = command(context, arguments); });
    return status;
}

void cliPrint(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

void cliProblem(const QString& message) {
    // What was printed before the problem comes first, also through a pipe.
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane-cli: %s\n", message.toUtf8().constData());
}

int cliFail(const QString& message) {
    cliProblem(message);
    return kCliError;
}

int cliUsage(const QString& message) {
    cliFail(message);
    std::fprintf(stderr, "Try 'quorvane-cli --help' for more information.\n");
    return kCliUsage;
}

int cliStopped(const QString& what) {
    cliFail(QStringLiteral("%1 stopped by %2; what was done so far is kept")
                .arg(what, stopSignal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")));
    return kCliCancelled;
}

void cliReportUnreadable(std::uint64_t sectors) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane-cli: %llu sectors could not be read; zeros stand in their place\n",
                 static_cast<unsigned long long>(sectors));
}

int main(int argc, char* argv[]) {
    stopOnSignals();
    // No display and no Qt Gui: the tree model and the engine need only Qt
    // Core, and a platform plugin would only talk on standard error.
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Asked for anywhere on the line, as other tools take them.
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        printHelp(stdout);
        return 0;
    }
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("quorvane-cli %s\n", QUORVANE_VERSION);
        return 0;
    }
    // --retries N: how often a sector that fails is tried again.
    const int retriesAt = args.indexOf(QStringLiteral("--retries"));
    if (retriesAt >= 0) {
        bool ok = false;
        const int retries = retriesAt + 1 < args.size() ? args.at(retriesAt + 1).toInt(&ok) : -1;
        if (!ok || retries < 0) return cliUsage(QStringLiteral("--retries takes a number of tries (0 or more)"));
        SectorReader::setRetries(retries);
        args.erase(args.begin() + retriesAt, args.begin() + retriesAt + 2);
    }
    if (args.isEmpty()) {
        printHelp(stderr);
        return kCliUsage;
    }
    const QString name = args.takeFirst();
    auto it = registry().constFind(name);
    if (it == registry().constEnd()) return cliUsage(QStringLiteral("unknown command \"%1\"").arg(name));
    HeadlessSeam seam;
    seam.shouldCancel = [] { return stopSignal != 0; };
    seam.volumeSecret = cliVolumeSecret;
    RecoverySession session(seam);
    CliContext context{session, seam};
    int status = it->command(context, args);
    std::fflush(stdout);
    // Sectors that could not be read make any result incomplete: say how
    // many, and let scripts see it in the exit status.
    if (const std::uint64_t sectors = session.reader.unreadableSeen()) {
        cliReportUnreadable(sectors);
        if (status == 0) status = kCliIncomplete;
    }
    // A stop outranks what the command made of the part it did.
    if (stopSignal != 0 && status != kCliCancelled && status != kCliUsage) status = cliStopped(name);
    return status;
}
