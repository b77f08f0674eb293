#pragma once
// Commands of quorvane-cli. Each command lives in a file of its own and
// registers itself, so adding one touches nothing else.

#include <QStringList>
#include <cstdint>

class RecoverySession;
class HeadlessSeam;

struct CliContext {
    RecoverySession& session;
    HeadlessSeam& seam;
};

// Returns the exit status: 0 success, 1 bad arguments or unopenable drive
// (after printing a one-line message to standard error), 2 done but not
// whole (a copy with files that did not come out whole, sectors that could
// not be read), 3 nothing found or written (the reason on standard error),
// 4 stopped by a signal before the end (what was done so far is kept).
using CliCommand = int (*)(CliContext& context, const QStringList& arguments);

struct CliRegistration {
    CliRegistration(const char* name, const char* usage, CliCommand command);
};

constexpr int kCliIncomplete = 2;
constexpr int kCliNothingFound = 3;
constexpr int kCliCancelled = 4;

// Prints one output line (fields already joined by tabs).
void cliPrint(const QString& line);
// Prints a one-line error and returns 1.
int cliFail(const QString& message);
// Says on standard error how many sectors could not be read.
void cliReportUnreadable(std::uint64_t sectors);
