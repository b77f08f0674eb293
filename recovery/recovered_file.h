#pragma once
// A new file on the destination, written front to back.
//
// Recovered files are created exclusively: an existing file, or a link that
// points anywhere, is never opened, so nothing that was there before is
// overwritten or reached through. Errors are kept, not thrown: the copy goes
// on and reports each file that did not come out whole.

#include <QString>
#include <cstddef>
#include <cstdint>

class RecoveredFile {
public:
    RecoveredFile() = default;
    ~RecoveredFile();
    RecoveredFile(const RecoveredFile&) = delete;
    RecoveredFile& operator=(const RecoveredFile&) = delete;

    // Creates `path`; false when it exists already (existsAlready()) or cannot
    // be created (error()).
    bool create(const QString& path);

    // Appends bytes. After the first failure nothing more is written.
    bool write(const void* data, std::size_t count);
    // Appends `count` zero bytes without writing them (a hole where the file
    // system has them, zeros everywhere).
    bool skipZeros(std::uint64_t count);
    // Gives the file its final size (covering a trailing run of zeros) and
    // closes it. False when anything on the way failed.
    bool finish();

    // Closes a file still open and forgets every error (another try).
    void reset();

    bool isOpen() const { return fd_ >= 0; }
    bool failed() const { return !error_.isEmpty(); }
    bool existsAlready() const { return exists_; }
    // The first error, in words for the report.
    QString error() const { return error_; }
    std::uint64_t size() const { return position_; }

private:
    void fail(const QString& what, int err);

    int fd_ = -1;
    bool exists_ = false;
    std::uint64_t position_ = 0;
    QString error_;
};

// Creates a folder `path` or accepts an existing real folder there (not a link).
// False when neither; `error` says why.
bool makeFolder(const QString& path, QString* error = nullptr);

// True when something (a file, folder or link) already has this path.
bool pathTaken(const QString& path);
