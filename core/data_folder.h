#pragma once
// The data folder: where a click in the tree leaves the data of the file to
// preview ("temp" for pictures, "temp3" for texts) and where the stand-by
// picture "temp2" lies. Paths use Qt's separators, valid on every platform.

#include <QString>

// Makes the data folder ready and remembers it for the functions below.
// It is `applicationFolder`/data; when that cannot be created or written
// (an installed program in a read-only folder), the per-user data folder of
// the platform instead, so that the preview still works. Creates the empty
// scratch files "temp" and "temp3" when missing (existing ones keep their
// data) and copies `standbySource` to "temp2" when that is missing.
// Returns the folder in use. A folder that cannot be made ready anywhere is
// not reported: the application folder's one is kept and previews stay empty.
QString prepareDataFolder(const QString& applicationFolder, const QString& standbySource);

// The folder made ready last; before any preparation, the application
// folder's "data" (prepared on first use, without a stand-by picture).
QString dataFolder();

QString pictureScratchPath();  // "temp": data of the last previewed picture
QString textScratchPath();     // "temp3": data of the last previewed text
QString standbyPicturePath();  // "temp2": background and stand-by picture

// Copies the stand-by picture over `target` (which must not exist) and makes
// the copy writable, so that the next preview can delete and replace it.
bool copyStandbyPicture(const QString& target);
