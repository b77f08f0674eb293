// quorvane-cli: the window's engine without widgets, for scripts and tests.
#include "cli/command.h"
#include "core/headless_seam.h"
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
    std::fprintf(stderr, "usage: quorvane-cli COMMAND [ARGUMENTS]\n");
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

int main(int argc, char* argv[]) {
    // No display is needed: the tree model works offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString name = args.takeFirst();
    auto it = registry().constFind(name);
    if (it == registry().constEnd()) return usage();
    HeadlessSeam seam;
    RecoverySession session(seam);
    CliContext context{session, seam};
    const int status = it->command(context, args);
    std::fflush(stdout);
    return status;
}
