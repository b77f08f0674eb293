#pragma once
// Commands of quorvane-cli. Each command lives in a file of its own and
// registers itself, so adding one touches nothing else.

#include "core/work_slot.h"

#include <QStringList>
#include <cstdint>

class RecoverySession;
class HeadlessSeam;

struct CliContext {
    RecoverySession& session;
    HeadlessSeam& seam;
};

// Returns the exit status (README.md, "Exit status"):
constexpr int kCliError = 1;         // a drive, image or file that cannot be used, named with the reason
constexpr int kCliIncomplete = 2;    // done, but not whole (files not whole, sectors not read)
constexpr int kCliNothingFound = 3;  // nothing found or written (the reason on standard error)
constexpr int kCliCancelled = 4;     // stopped by SIGINT or SIGTERM; what was done so far is kept
constexpr int kCliUsage = 64;        // the command line itself is wrong (as sysexits' EX_USAGE)
using CliCommand = int (*)(CliContext& context, const QStringList& arguments);

// Runs `command` through the work door (scan/work_door.h) as `kind`, the one
// way in that the window's slots take too, and returns its exit status. A
// command's steps (the scan before a copy, the folders loaded on the way to
// a path) run inside its one hold.
int cliWork(CliContext& context, WorkKind kind, CliCommand command, const QStringList& arguments);

struct CliRegistration {
    CliRegistration(const char* name, const char* usage, CliCommand command);
};

// Prints one output line (fields already joined by tabs).
void cliPrint(const QString& line);
// Prints a one-line error and returns kCliError.
int cliFail(const QString& message);
// Prints the same line for a problem the command gets past.
void cliProblem(const QString& message);
// Prints a one-line complaint about the command line and where help is,
// and returns kCliUsage.
int cliUsage(const QString& message);
// Says on standard error how many sectors could not be read.
void cliReportUnreadable(std::uint64_t sectors);
// Says on standard error that the work was stopped by a signal, and
// returns kCliCancelled.
int cliStopped(const QString& what);
