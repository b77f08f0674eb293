#pragma once
// A file the deep scan found by its content: no record names it, so it is
// where its bytes are, one piece or several (a file put together from
// fragments), with how its format's check judged it.

#include <QString>
#include <QVector>
#include <cstdint>

struct CarvedPiece {
    std::uint64_t offset = 0;  // byte offset on the drive
    std::uint64_t bytes = 0;
};

struct CarvedFile {
    QString type;       // the format's group: "JPEG", "PNG", "ZIP", ...
    QString extension;  // by content: "jpg", "docx", ...
    QVector<CarvedPiece> pieces;  // in file order; their bytes add up to `size`
    std::uint64_t size = 0;
    bool partial = false;  // its structure did not check whole (kept only when asked)
    // Its format was judged by sizes alone (plain pixels, PCM samples): had
    // it been in pieces, other bytes could lie amid it unseen.
    bool unverified = false;
    QString checkedBy;     // how it was checked, for the report

    // Byte offset of its first byte on the drive.
    std::uint64_t offset() const { return pieces.isEmpty() ? 0 : pieces.first().offset; }
    // "jpg_123456789.jpg"-style name: type and drive offset, unique on a drive.
    QString name() const;
};
