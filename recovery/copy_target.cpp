/*
 * Feeds the copy's account and the dialog's bars while the extraction code works through a file.
 * pathFor comes first; data read from clusters then goes through clustersBegin, clustersProgress
 * and clustersEnd, other content through one closing call. The overall bar is derived from
 * account_.bytesCopied, in whole MiB.
 */
#include "recovery/copy_target.h"

#include "core/size_text.h"
#include "recovery/safe_name.h"
#include "scan/session.h"

namespace {

constexpr std::uint64_t kMiB = 1ULL << 20;

}  // namespace

// Counts the attempt here because the extraction asks for a file's path once, before opening it;
// create may still change that path.
QString CopyTarget::pathFor(const QString& folder, const QString& name) {
    ++account_.attempts;
    return folder + safeName(name);
}

bool CopyTarget::create(RecoveredFile& out, const QString& folder, const QString& name, QString& path,
                        QStringList& notes) {
    return createCopyFile(folder, name, out, path, notes);
}

void CopyTarget::account(const QString& path, bool written, std::uint64_t bytes, const QStringList& notes) {
    recordCopiedFile(account_, path, written, bytes, notes);
}

void CopyTarget::note(const QString& path, const QString& text) {
    ++account_.attempts;  // met and accounted for, though nothing is written
    account_.notes.append({path, text});
}

bool CopyTarget::stopRequested() const { return s_.stopRequested(); }

void CopyTarget::clustersBegin(const QString& name, std::uint64_t size) {
    stepsShown_ = 0;
    s_.ui.setStatus(name);
    s_.ui.setFileSize(formatByteSize(size));
    s_.ui.setFileName(name);
    if (size > kMiB) {
        s_.ui.startFile(static_cast<int>(size / kMiB));
        // Base for this file's progress: bytesCopied does not grow until clustersEnd.
        account_.copiedMiB = account_.bytesCopied / kMiB;
        s_.ui.setTotalValue(static_cast<int>(account_.copiedMiB));
    }
    s_.ui.processEvents();
}

void CopyTarget::clustersProgress(std::uint64_t done) {
    // With copiedMiB at 10 and 3.5 MiB done, the file bar shows 3 and the overall bar 13.
    if (done / kMiB != stepsShown_) {
        stepsShown_ = done / kMiB;
        s_.ui.setFileValue(static_cast<int>(stepsShown_));
        s_.ui.setTotalValue(static_cast<int>(account_.copiedMiB + stepsShown_));
    }
    s_.ui.processEvents();
}

void CopyTarget::clustersEnd(std::uint64_t size) {
    // A large file moved the overall bar as it went; a small one moves it now.
    if (size <= kMiB) {
        account_.copiedMiB = account_.bytesCopied / kMiB;
        s_.ui.setTotalValue(static_cast<int>(account_.copiedMiB));
    }
    // Adds the nominal size, even if less was written; a stopped file never gets here.
    account_.bytesCopied += size;
}

void CopyTarget::residentWritten(std::uint64_t size) {
    account_.bytesCopied += size;
    s_.ui.setFileSize(formatByteSize(size));
    s_.ui.processEvents();
}

void CopyTarget::decompressedWritten(std::uint64_t size) { account_.bytesCopied += size; }
