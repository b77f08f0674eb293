/*
 * Turns names from the disk into folders and files, trying the safe name first and then numbered
 * variants while the name is taken. makeCopyFolder writes to the account itself and returns a path
 * ending in a slash, ready to be the parent of the next call, as paths are joined by plain
 * concatenation. createCopyFile leaves the account alone and only adds to `notes`, in the form
 * recordCopiedFile takes.
 */
#include "recovery/copy_account.h"

#include "recovery/safe_name.h"

namespace {

// A folder with this many entries of one name is not worth another try.
constexpr int kMaxVariants = 9999;

// Called only when `used` differs from `wanted`, so reaching the last line means the name was fit
// for use but taken.
QString renamedNote(const QString& wanted, const QString& safe, const QString& used) {
    if (safe != wanted && used == safe)
        return QStringLiteral("名称含不能用作文件名的字符，另存为“%1”").arg(used);
    if (safe != wanted) return QStringLiteral("名称含不能用作文件名的字符且同名已存在，另存为“%1”").arg(used);
    return QStringLiteral("同名的文件已存在，另存为“%1”").arg(used);
}

}  // namespace

QString makeCopyFolder(CopyAccount& account, const QString& parent, const QString& name) {
    const QString safe = safeName(name);
    QString error;
    for (int n = 1; n <= kMaxVariants; ++n) {
        const QString candidate = n == 1 ? safe : nameVariant(safe, n);
        const QString path = parent + candidate;
        if (makeFolder(path, &error)) {
            ++account.folders;
            if (candidate != name)
                account.problems.append({path + QLatin1Char('/'), renamedNote(name, safe, candidate)});
            return path + QLatin1Char('/');
        }
        // Only a name taken by something other than a folder earns a variant.
        if (!pathTaken(path)) break;
    }
    const QString meant = parent + safe + QLatin1Char('/');
    account.problems.append({meant, error});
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
        // Another name helps only against a taken one. On other failures the loop ends before the
        // reset, so out.error() still holds the reason.
        if (!out.existsAlready()) break;
        out.reset();
    }
    path = folder + safe;
    notes << out.error();
    return false;
}

void recordCopiedFile(CopyAccount& account, const QString& path, bool written, std::uint64_t bytes,
                      const QStringList& notes) {
    // The two entries are independent: a file written under another name gets both.
    if (written) account.written.append({path, bytes});
    if (!notes.isEmpty()) account.problems.append({path, notes.join(QStringLiteral("；"))});
}

void noteUnreadableRecord(CopyAccount& account, const QString& folder, std::int64_t recordNumber) {
    // Counting the attempt also tells Copy::fileRow that the row was dealt with, so it adds no
    // second problem.
    ++account.attempts;
    account.problems.append({folder + QStringLiteral("（MFT记录%1）").arg(recordNumber),
                           QStringLiteral("MFT记录无法读取，未能复制")});
}
