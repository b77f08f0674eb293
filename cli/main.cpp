// quorvane-cli: the window's engine without widgets, for scripts and tests.
#include "cli/command.h"
#include "core/headless_seam.h"
#include "disk/sector_reader.h"
#include "scan/session.h"

#include <QGuiApplication>
#include <QMap>
#include <cstdio>

namespace {
struct Entry {
    const char* usage;
    CliCommand command;
};
QMap<QString, Entry>& registry() {
    static QMap<QString, Entry> commands;
    return commands;
}
int usage() {
    std::fprintf(stderr, "usage: quorvane-cli [--retries N] COMMAND [ARGUMENTS]\n");
    for (const auto& e : registry()) std::fprintf(stderr, "  quorvane-cli %s\n", e.usage);
    return 1;
}
}  // namespace

CliRegistration::CliRegistration(const char* name, const char* usage, CliCommand command) {
    registry().insert(QString::fromUtf8(name), Entry{usage, command});
}

void cliPrint(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

int cliFail(const QString& message) {
    // What was printed before the failure comes first, also through a pipe.
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane-cli: %s\n", message.toUtf8().constData());
    return 1;
}

void cliReportUnreadable(std::uint64_t sectors) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane-cli: %llu sectors could not be read; zeros stand in their place\n",
                 static_cast<unsigned long long>(sectors));
}

int main(int argc, char* argv[]) {
    // No display is needed: the tree model works offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // --retries N: how often a sector that fails is tried again.
    const int retriesAt = args.indexOf(QStringLiteral("--retries"));
    if (retriesAt >= 0) {
        bool ok = false;
        const int retries = retriesAt + 1 < args.size() ? args.at(retriesAt + 1).toInt(&ok) : -1;
        if (!ok || retries < 0) return cliFail(QStringLiteral("--retries takes a number of tries (0 or more)"));
        SectorReader::setRetries(retries);
        args.erase(args.begin() + retriesAt, args.begin() + retriesAt + 2);
    }
    if (args.isEmpty()) return usage();
    const QString name = args.takeFirst();
    auto it = registry().constFind(name);
    if (it == registry().constEnd()) return usage();
    HeadlessSeam seam;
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
    return status;
}
