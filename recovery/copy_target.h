#pragma once
// The copy's extraction target: each file goes under its folder of the
// destination with its recorded times, a name already taken gets a free
// variant, and everything about it (written, renamed, not whole, not
// written, a link) goes into the copy's account. The copy dialog's bars
// follow the bytes written, and the person's "取消" stops it.

#include "recovery/copy_account.h"
#include "recovery/extraction.h"

class RecoverySession;

class CopyTarget : public ExtractionTarget {
public:
    CopyTarget(RecoverySession& s, CopyAccount& account) : s_(s), account_(account) {}

    QString pathFor(const QString& folder, const QString& name) override;
    bool create(RecoveredFile& out, const QString& folder, const QString& name, QString& path,
                QStringList& notes) override;
    std::uint64_t limit(std::uint64_t /*size*/) const override { return UINT64_MAX; }
    bool keepsTimes() const override { return true; }
    bool tellsProblems() const override { return true; }
    void account(const QString& path, bool written, std::uint64_t bytes, const QStringList& notes) override;
    void note(const QString& path, const QString& text) override;
    bool stopRequested() const override;

    void clustersBegin(const QString& name, std::uint64_t size) override;
    void clustersProgress(std::uint64_t done) override;
    void clustersEnd(std::uint64_t size) override;
    void residentWritten(std::uint64_t size) override;
    void decompressedWritten(std::uint64_t size) override;

private:
    RecoverySession& s_;
    CopyAccount& account_;
    std::uint64_t stepsShown_ = 0;  // whole MiB of the current file the file bar shows
};
