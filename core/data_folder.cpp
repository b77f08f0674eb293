/*
 * Picks one writable folder for the preview files, remembers it and builds the paths inside it.
 * prepareDataFolder tries the folder beside the application, then the per-user one, with makeReady
 * as the test for both. The choice is kept in a single static string, which dataFolder fills on
 * first use and the path functions read through it.
 */
#include "core/data_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString& chosenFolder() {
    static QString folder;
    return folder;
}

QString inFolder(const QString& folder, const char* name) {
    return QDir(folder).filePath(QLatin1String(name));
}

// Copies keep the source's permissions, and a resource is read-only: the
// copies must stay replaceable by the next preview.
bool copyWritable(const QString& source, const QString& target) {
    // QFile::copy refuses an existing target, so nothing is ever overwritten here.
    if (!QFile::copy(source, target)) return false;
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return true;
}

bool ensureScratchFile(const QString& path) {
    const QFileInfo info(path);
    // Leaving early for an existing file keeps its data, as opening it WriteOnly below would
    // truncate it. A directory of that name counts as a failure.
    if (info.exists()) return info.isFile() && info.isWritable();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.close();
    return true;
}

// True when `folder` exists (or was made) as a writable folder holding both
// scratch files.
bool makeReady(const QString& folder, const QString& standbySource) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isWritable()) return false;
    if (!ensureScratchFile(inFolder(folder, "temp")) || !ensureScratchFile(inFolder(folder, "temp3")))
        return false;
    const QString standby = inFolder(folder, "temp2");
    // The result is ignored on purpose of readiness: a folder without the stand-by picture still
    // counts as ready.
    if (!standbySource.isEmpty() && !QFileInfo::exists(standby)) copyWritable(standbySource, standby);
    return true;
}

}  // namespace

QString prepareDataFolder(const QString& applicationFolder, const QString& standbySource) {
    const QString beside = QDir(applicationFolder).filePath(QStringLiteral("data"));
    QString chosen = beside;
    // `chosen` already holds the application's folder, so that one stays in use when both attempts
    // fail.
    if (!makeReady(beside, standbySource)) {
        const QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (makeReady(perUser, standbySource)) chosen = perUser;
    }
    chosenFolder() = QDir::cleanPath(chosen);
    return chosenFolder();
}

QString dataFolder() {
    // Empty means that no preparation has run yet; prepareDataFolder stores a non-empty path even
    // on failure, so this happens at most once.
    if (chosenFolder().isEmpty()) prepareDataFolder(QCoreApplication::applicationDirPath(), QString());
    return chosenFolder();
}

QString pictureScratchPath() { return inFolder(dataFolder(), "temp"); }
QString textScratchPath() { return inFolder(dataFolder(), "temp3"); }
QString standbyPicturePath() { return inFolder(dataFolder(), "temp2"); }

bool copyStandbyPicture(const QString& target) { return copyWritable(standbyPicturePath(), target); }
