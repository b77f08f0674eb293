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

// The times a recovered file or folder is given, as NTFS keeps them (100 ns
// units since 1601-01-01 UTC); 0 leaves that time as it is.
struct RecoveredTimes {
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
};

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
    // Times finish() gives the file once its bytes are written.
    void setTimes(const RecoveredTimes& times) { times_ = times; }
    // Gives the file its final size (covering a trailing run of zeros) and
    // its times, and closes it. False when anything on the way failed; a
    // time the destination cannot keep is no failure.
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
    RecoveredTimes times_;
};

// Creates a folder `path` or accepts an existing real folder there (not a link).
// False when neither; `error` says why.
bool makeFolder(const QString& path, QString* error = nullptr);

// Gives the folder at `path` (not a link there) its times, after everything
// in it has been written: each file written into it sets its modification
// time again. False when the destination would not take them, which the
// copy does not count as a problem.
bool setFolderTimes(const QString& path, const RecoveredTimes& times);

// True when something (a file, folder or link) already has this path.
bool pathTaken(const QString& path);
