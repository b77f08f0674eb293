/*
 * Creates the folders and files of a copy and books the outcome in the session's lists. Both
 * creators try the safe name first and then numbered variants, going on only while the name is
 * what stands in the way. makeCopyFolder books its own problems, whereas createCopyFile hands its
 * reasons back in `notes` for the caller to enter.
 */
#include "recovery/copy_account.h"

#include "recovery/safe_name.h"

namespace {

// A folder with this many entries of one name is not worth another try.
constexpr int kMaxVariants = 9999;

QString renamedNote(const QString& wanted, const QString& safe, const QString& used) {
    // If the safe name differs and was used as it is, only the characters were at fault; if a
    // variant of it was used, the name was taken as well.
    if (safe != wanted && used == safe)
        return QStringLiteral("名称含不能用作文件名的字符，另存为“%1”").arg(used);
    if (safe != wanted) return QStringLiteral("名称含不能用作文件名的字符且同名已存在，另存为“%1”").arg(used);
    return QStringLiteral("同名的文件已存在，另存为“%1”").arg(used);
}

}  // namespace

void resetCopyAccount(RecoverySession& s) {
    s.copiedFiles.clear();
    s.copyProblems.clear();
    s.copyNotes.clear();
    s.copyAttempts = 0;
}

QString makeCopyFolder(RecoverySession& s, const QString& parent, const QString& name) {
    const QString safe = safeName(name);
    QString error;
    for (int n = 1; n <= kMaxVariants; ++n) {
        const QString candidate = n == 1 ? safe : nameVariant(safe, n);
        const QString path = parent + candidate;
        if (makeFolder(path, &error)) {
            if (candidate != name)
                s.copyProblems.append({path + QLatin1Char('/'), renamedNote(name, safe, candidate)});
            return path + QLatin1Char('/');
        }
        // Only a name taken by something other than a folder earns a variant.
        if (!pathTaken(path)) break;
    }
    // The plain safe name is reported, not the last variant tried, together with the error of the
    // last attempt.
    const QString meant = parent + safe + QLatin1Char('/');
    s.copyProblems.append({meant, error});
    return meant;
}

bool createCopyFile(const QString& folder, const QString& name, RecoveredFile& out, QString& path,
                    QStringList& notes) {
    const QString safe = safeName(name);
    for (int n = 1; n <= kMaxVariants; ++n) {
        const QString candidate = n == 1 ? safe : nameVariant(safe, n);
        path = folder + candidate;
        if (out.create(path)) {
            if (candidate != name) notes << renamedNote(name, safe, candidate);
            return true;
        }
        // Any failure other than a taken name would meet the next variant too.
        if (!out.existsAlready()) break;
        out.reset();
    }
    path = folder + safe;
    notes << out.error();
    return false;
}

void recordCopiedFile(RecoverySession& s, const QString& path, bool written, std::uint64_t bytes,
                      const QStringList& notes) {
    // A file written under another name enters both lists.
    if (written) s.copiedFiles.append({path, bytes});
    if (!notes.isEmpty()) s.copyProblems.append({path, notes.join(QStringLiteral("；"))});
}

void noteUnreadableRecord(RecoverySession& s, const QString& folder, std::int64_t recordNumber) {
    // ergodicItemCopy compares this counter before and after a row; counting here keeps it from
    // booking a second problem for the same record.
    ++s.copyAttempts;
    s.copyProblems.append({folder + QStringLiteral("（MFT记录%1）").arg(recordNumber),
                           QStringLiteral("MFT记录无法读取，未能复制")});
}
