/*
 * Formats the skipped-sectors note; zero still gives text, so callers must test first.
 */
#include "scan/unreadable_note.h"

QString unreadableSectorsNote(std::uint64_t sectors) {
    return QStringLiteral("（有%1个扇区无法读取，已跳过）").arg(sectors);
}
