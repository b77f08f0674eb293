#include "container/container_sources.h"

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace container {
namespace {

using platform::ContainerFormat;
using platform::ContainerOpening;
using platform::OpenError;

// A chain of parents deeper than this is a loop or a made-up one.
constexpr int kDeepestParentChain = 16;
// One call into a library reads at most this much: a large read of a
// sparse disk otherwise stands for one large allocation inside it.
constexpr std::size_t kLargestLibraryRead = 4u << 20;

// The most telling line of a library's error: its first, the innermost
// cause ("libvhdi_file_open_read: invalid file signature" rather than the
// "unable to open file" every caller adds on top).
template <typename Error, typename Sprint, typename Free>
std::string errorText(Error* error, Sprint sprint, Free freeError) {
    if (!error) return "the library gave no reason";
    std::vector<char> text(4096, '\0');
    const int written = sprint(error, text.data(), text.size() - 1);
    freeError(&error);
    std::string all = written > 0 ? std::string(text.data()) : std::string();
    const std::size_t end = all.find('\n');
    std::string line = all.substr(0, end);
    while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line.empty() ? "the library gave no reason" : line;
}

#define LIB_ERROR(lib, e) errorText(e, lib##_error_sprint, lib##_error_free)

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file a container names, looked for beside the container: `name` is the
// last part of what it says, `path` where that is. An empty `name` (the
// container names "..", ".", or a folder) is no file.
struct NamedPart {
    std::string name;
    std::string path;
};
NamedPart besideContainer(const std::string& container, const std::string& named) {
    const std::size_t slash = named.find_last_of("/\\");
    NamedPart part;
    part.name = slash == std::string::npos ? named : named.substr(slash + 1);
    // A drive-letter name ("C:base.vhd") keeps only what follows the colon.
    const std::size_t colon = part.name.find(':');
    if (colon != std::string::npos) part.name = part.name.substr(colon + 1);
    if (part.name == "." || part.name == "..") part.name.clear();
    if (!part.name.empty()) part.path = folderOf(container) + "/" + part.name;
    return part;
}

ContainerOpening missing(const std::string& name) {
    ContainerOpening result;
    result.error = OpenError::MissingPart;
    result.problem = name;
    return result;
}

ContainerOpening damaged(std::string why) {
    ContainerOpening result;
    result.error = OpenError::DamagedContainer;
    result.problem = std::move(why);
    return result;
}

// What every library source shares: the lock, the disk's size, reads cut
// to the library's largest and checked against the disk's end.
class LibrarySource : public platform::SectorSource {
public:
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > size_ || count > size_ - offset) return false;
        auto* out = static_cast<char*>(buffer);
        std::lock_guard<std::mutex> hold(lock_);
        while (count > 0) {
            const std::size_t take = std::min(count, kLargestLibraryRead);
            if (!readLocked(offset, out, take)) return false;
            out += take;
            offset += take;
            count -= take;
        }
        return true;
    }
    std::uint64_t sizeBytes() const override { return size_; }
    std::string path() const override { return path_; }

protected:
    LibrarySource(std::string path) : path_(std::move(path)) {}
    // Reads all of `count` bytes at `offset` (inside the disk), under the lock.
    virtual bool readLocked(std::uint64_t offset, char* out, std::size_t count) = 0;

    std::string path_;
    std::uint64_t size_ = 0;
    std::mutex lock_;
};

// Reads through a library's read-at-offset call until all bytes are in.
template <typename Handle, typename Read, typename Error>
bool readAll(Handle* handle, Read read, Error** error, std::uint64_t offset, char* out, std::size_t count) {
    while (count > 0) {
        const ssize_t n = read(handle, out, count, static_cast<off64_t>(offset), error);
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------- EWF

class EwfSource : public LibrarySource {
public:
    explicit EwfSource(std::string path) : LibrarySource(std::move(path)) {}
    ~EwfSource() override {
        if (handle_) {
            libewf_handle_close(handle_, nullptr);
            libewf_handle_free(&handle_, nullptr);
        }
    }

    ContainerOpening open(std::unique_ptr<EwfSource> self) {
        libewf_error_t* error = nullptr;
        char** names = nullptr;
        int count = 0;
        if (libewf_glob(path_.c_str(), path_.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1)
            return damaged(LIB_ERROR(libewf, error));
        std::vector<std::string> segments(names, names + count);
        libewf_glob_free(names, count, nullptr);
        if (libewf_handle_initialize(&handle_, &error) != 1) return damaged(LIB_ERROR(libewf, error));
        std::vector<char*> list;
        for (std::string& s : segments) list.push_back(&s[0]);
        if (libewf_handle_open(handle_, list.data(), static_cast<int>(list.size()), LIBEWF_OPEN_READ, &error) != 1) {
            // The segments come by name from the first; one that is not
            // there is the one after the last that was found.
            const std::string why = LIB_ERROR(libewf, error);
            if (why.find("missing") != std::string::npos || why.find("segment") != std::string::npos)
                return missing(nextSegmentName(segments.back()));
            return damaged(why);
        }
        // The library opens a set that ends early all the same and reads
        // its missing chunks as zeros: the last segment found tells whether
        // the next one is missing or this one was cut short.
        if (libewf_handle_segment_files_corrupted(handle_, nullptr) == 1) {
            const std::string last = segments.back();
            const std::string name = last.substr(last.find_last_of('/') + 1);
            switch (segmentEnd(last)) {
            case SegmentEnd::Next: return missing(nextSegmentName(last));
            case SegmentEnd::CutShort: return damaged(name + " is cut short: its sections run past its end");
            case SegmentEnd::Done: return damaged(name + " does not hold together");
            }
        }
        size64_t media = 0;
        if (libewf_handle_get_media_size(handle_, &media, &error) != 1) return damaged(LIB_ERROR(libewf, error));
        size_ = media;
        ContainerOpening result;
        result.disk = std::move(self);
        return result;
    }

protected:
    bool readLocked(std::uint64_t offset, char* out, std::size_t count) override {
        libewf_error_t* error = nullptr;
        const bool read = readAll(handle_, libewf_handle_read_random, &error, offset, out, count);
        if (error) libewf_error_free(&error);
        if (!read) return false;
        noteChecksumErrors();
        const std::uint64_t first = offset / sectorBytes_;
        const std::uint64_t last = (offset + count - 1) / sectorBytes_;
        for (const auto& bad : badSectors_)
            if (bad.first <= last && first < bad.first + bad.second) return false;
        return true;
    }

private:
    // The chunks whose checksum the library found wrong so far, as sector
    // ranges: it hands their bytes out all the same, and we do not.
    void noteChecksumErrors() {
        std::uint32_t errors = 0;
        if (libewf_handle_get_number_of_checksum_errors(handle_, &errors, nullptr) != 1) return;
        if (sectorBytes_ == 0) {
            std::uint32_t bytes = 0;
            sectorBytes_ = libewf_handle_get_bytes_per_sector(handle_, &bytes, nullptr) == 1 && bytes ? bytes : 512;
        }
        for (std::uint32_t i = static_cast<std::uint32_t>(badSectors_.size()); i < errors; ++i) {
            std::uint64_t start = 0, sectors = 0;
            if (libewf_handle_get_checksum_error(handle_, i, &start, &sectors, nullptr) == 1)
                badSectors_.emplace_back(start, std::max<std::uint64_t>(sectors, 1));
            else
                badSectors_.emplace_back(0, 0);
        }
    }

    // How a segment file's chain of sections ends: in "next" (another
    // segment follows), "done" (the last one), or past the file's end. Only
    // the 76-byte section descriptors are read, each at the offset the one
    // before names, which must lie further on.
    enum class SegmentEnd { Next, Done, CutShort };
    static SegmentEnd segmentEnd(const std::string& segment) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(segment.c_str(), "rb"), &std::fclose);
        if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return SegmentEnd::CutShort;
        const long end = std::ftell(file.get());
        if (end < 0) return SegmentEnd::CutShort;
        constexpr std::uint64_t kFileHeader = 13, kDescriptor = 76;
        std::uint64_t at = kFileHeader;
        for (int sections = 0; sections < 1000000; ++sections) {
            unsigned char d[kDescriptor];
            if (at + kDescriptor > static_cast<std::uint64_t>(end) ||
                std::fseek(file.get(), static_cast<long>(at), SEEK_SET) != 0 ||
                std::fread(d, 1, sizeof d, file.get()) != sizeof d)
                return SegmentEnd::CutShort;
            std::uint64_t next = 0;
            for (int i = 7; i >= 0; --i) next = (next << 8) | d[16 + i];
            const std::string type(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 16));
            if (type == "next") return SegmentEnd::Next;
            if (type == "done") return SegmentEnd::Done;
            if (next <= at || next > static_cast<std::uint64_t>(end)) return SegmentEnd::CutShort;
            at = next;
        }
        return SegmentEnd::CutShort;
    }

    // NAME.E01 -> NAME.E02 ... NAME.E99 -> NAME.EAA, as the segment names run.
    static std::string nextSegmentName(const std::string& segment) {
        const std::size_t slash = segment.find_last_of('/');
        std::string name = slash == std::string::npos ? segment : segment.substr(slash + 1);
        if (name.size() < 3) return name;
        std::string ext = name.substr(name.size() - 2);
        const bool upper = name[name.size() - 3] >= 'A' && name[name.size() - 3] <= 'Z';
        if (std::isdigit(static_cast<unsigned char>(ext[0])) && std::isdigit(static_cast<unsigned char>(ext[1]))) {
            const int n = (ext[0] - '0') * 10 + (ext[1] - '0') + 1;
            ext = n > 99 ? (upper ? "AA" : "aa") : std::string{char('0' + n / 10), char('0' + n % 10)};
        } else {
            const char top = upper ? 'Z' : 'z', bottom = upper ? 'A' : 'a';
            if (ext[1] != top) {
                ++ext[1];
            } else {
                ext[1] = bottom;
                ++ext[0];
            }
        }
        return name.substr(0, name.size() - 2) + ext;
    }

    libewf_handle_t* handle_ = nullptr;
    std::uint32_t sectorBytes_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> badSectors_;
};

// ---------------------------------------------------------------- VHD, VHDX

// One VHD or VHDX file and the parents it reads through.
class VhdiSource : public LibrarySource {
public:
    explicit VhdiSource(std::string path) : LibrarySource(std::move(path)) {}
    ~VhdiSource() override {
        // Children before their parents: each reads through the next.
        for (libvhdi_file_t*& file : files_) {
            libvhdi_file_close(file, nullptr);
            libvhdi_file_free(&file, nullptr);
        }
    }

    ContainerOpening open(std::unique_ptr<VhdiSource> self) {
        std::string current = path_;
        for (int depth = 0;; ++depth) {
            if (depth > kDeepestParentChain) return damaged("its chain of parent files does not end");
            libvhdi_error_t* error = nullptr;
            libvhdi_file_t* file = nullptr;
            if (libvhdi_file_initialize(&file, &error) != 1) return damaged(LIB_ERROR(libvhdi, error));
            if (libvhdi_file_open(file, current.c_str(), LIBVHDI_OPEN_READ, &error) != 1) {
                libvhdi_file_free(&file, nullptr);
                const std::string why = LIB_ERROR(libvhdi, error);
                return depth == 0 ? damaged(why) : damaged(current.substr(current.find_last_of('/') + 1) + ": " + why);
            }
            if (!files_.empty() && libvhdi_file_set_parent_file(files_.back(), file, &error) != 1) {
                libvhdi_file_close(file, nullptr);
                libvhdi_file_free(&file, nullptr);
                return damaged(LIB_ERROR(libvhdi, error));
            }
            files_.push_back(file);
            if (depth == 0) {
                size64_t media = 0;
                if (libvhdi_file_get_media_size(file, &media, &error) != 1) return damaged(LIB_ERROR(libvhdi, error));
                size_ = media;
            }
            std::uint32_t type = 0;
            if (libvhdi_file_get_disk_type(file, &type, &error) != 1) return damaged(LIB_ERROR(libvhdi, error));
            if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) break;
            std::size_t size = 0;
            if (libvhdi_file_get_utf8_parent_filename_size(file, &size, &error) != 1 || size == 0 || size > 65536)
                return damaged("a differencing disk that names no parent file");
            std::vector<char> name(size + 1, '\0');
            if (libvhdi_file_get_utf8_parent_filename(file, reinterpret_cast<std::uint8_t*>(name.data()), size,
                                                       &error) != 1)
                return damaged(LIB_ERROR(libvhdi, error));
            const NamedPart parent = besideContainer(path_, name.data());
            if (parent.name.empty()) return damaged("its parent file's name names no file");
            if (!fileExists(parent.path)) return missing(parent.name);
            current = parent.path;
        }
        ContainerOpening result;
        result.disk = std::move(self);
        return result;
    }

protected:
    bool readLocked(std::uint64_t offset, char* out, std::size_t count) override {
        libvhdi_error_t* error = nullptr;
        const bool read = readAll(files_.front(), libvhdi_file_read_buffer_at_offset, &error, offset, out, count);
        if (error) libvhdi_error_free(&error);
        return read;
    }

private:
    std::vector<libvhdi_file_t*> files_;  // the file opened first, then its parents
};

// ---------------------------------------------------------------- VMDK

class VmdkSource : public LibrarySource {
public:
    explicit VmdkSource(std::string path) : LibrarySource(std::move(path)) {}
    ~VmdkSource() override {
        if (handle_) {
            libvmdk_handle_close(handle_, nullptr);
            libvmdk_handle_free(&handle_, nullptr);
        }
    }

    ContainerOpening open(std::unique_ptr<VmdkSource> self) {
        libvmdk_error_t* error = nullptr;
        if (libvmdk_handle_initialize(&handle_, &error) != 1) return damaged(LIB_ERROR(libvmdk, error));
        if (libvmdk_handle_open(handle_, path_.c_str(), LIBVMDK_OPEN_READ, &error) != 1)
            return damaged(LIB_ERROR(libvmdk, error));
        // A VMDK that only records changes to a parent disk is read with the
        // parent below it; the library does not follow it by itself.
        std::size_t parentSize = 0;
        if (libvmdk_handle_get_utf8_parent_filename_size(handle_, &parentSize, nullptr) == 1 && parentSize > 1)
            return damaged("a delta disk of a parent disk, which is not read");
        int extents = 0;
        if (libvmdk_handle_get_number_of_extents(handle_, &extents, &error) != 1)
            return damaged(LIB_ERROR(libvmdk, error));
        if (extents <= 0 || extents > 4096) return damaged("its descriptor lists no extents it can hold");
        for (int i = 0; i < extents; ++i) {
            libvmdk_extent_descriptor_t* extent = nullptr;
            if (libvmdk_handle_get_extent_descriptor(handle_, i, &extent, &error) != 1)
                return damaged(LIB_ERROR(libvmdk, error));
            std::size_t size = 0;
            std::string named;
            if (libvmdk_extent_descriptor_get_utf8_filename_size(extent, &size, nullptr) == 1 && size > 0 &&
                size <= 65536) {
                std::vector<char> name(size + 1, '\0');
                if (libvmdk_extent_descriptor_get_utf8_filename(extent, reinterpret_cast<std::uint8_t*>(name.data()),
                                                                 size, nullptr) == 1)
                    named = name.data();
            }
            libvmdk_extent_descriptor_free(&extent, nullptr);
            if (named.empty()) continue;  // a sparse or zero extent of no file
            const NamedPart part = besideContainer(path_, named);
            if (part.name.empty()) return damaged("an extent whose name names no file");
            if (!fileExists(part.path)) return missing(part.name);
        }
        const std::string folder = folderOf(path_);
        if (libvmdk_handle_set_extent_data_files_path(handle_, folder.c_str(), folder.size(), &error) != 1)
            return damaged(LIB_ERROR(libvmdk, error));
        if (libvmdk_handle_open_extent_data_files(handle_, &error) != 1) return damaged(LIB_ERROR(libvmdk, error));
        size64_t media = 0;
        if (libvmdk_handle_get_media_size(handle_, &media, &error) != 1) return damaged(LIB_ERROR(libvmdk, error));
        size_ = media;
        ContainerOpening result;
        result.disk = std::move(self);
        return result;
    }

protected:
    bool readLocked(std::uint64_t offset, char* out, std::size_t count) override {
        libvmdk_error_t* error = nullptr;
        const bool read = readAll(handle_, libvmdk_handle_read_buffer_at_offset, &error, offset, out, count);
        if (error) libvmdk_error_free(&error);
        return read;
    }

private:
    libvmdk_handle_t* handle_ = nullptr;
};

// ---------------------------------------------------------------- QCOW

class QcowSource : public LibrarySource {
public:
    explicit QcowSource(std::string path) : LibrarySource(std::move(path)) {}
    ~QcowSource() override {
        for (libqcow_file_t*& file : files_) {
            libqcow_file_close(file, nullptr);
            libqcow_file_free(&file, nullptr);
        }
    }

    ContainerOpening open(std::unique_ptr<QcowSource> self) {
        std::string current = path_;
        for (int depth = 0;; ++depth) {
            if (depth > kDeepestParentChain) return damaged("its chain of backing files does not end");
            libqcow_error_t* error = nullptr;
            libqcow_file_t* file = nullptr;
            if (libqcow_file_initialize(&file, &error) != 1) return damaged(LIB_ERROR(libqcow, error));
            if (libqcow_file_open(file, current.c_str(), LIBQCOW_OPEN_READ, &error) != 1) {
                libqcow_file_free(&file, nullptr);
                const std::string why = LIB_ERROR(libqcow, error);
                return depth == 0 ? damaged(why) : damaged(current.substr(current.find_last_of('/') + 1) + ": " + why);
            }
            if (!files_.empty() && libqcow_file_set_parent_file(files_.back(), file, &error) != 1) {
                libqcow_file_close(file, nullptr);
                libqcow_file_free(&file, nullptr);
                return damaged(LIB_ERROR(libqcow, error));
            }
            files_.push_back(file);
            std::uint32_t encryption = 0;
            if (libqcow_file_get_encryption_method(file, &encryption, nullptr) == 1 && encryption != 0)
                return damaged("its clusters are encrypted");
            if (depth == 0) {
                size64_t media = 0;
                if (libqcow_file_get_media_size(file, &media, &error) != 1) return damaged(LIB_ERROR(libqcow, error));
                size_ = media;
            }
            std::size_t size = 0;
            const int named = libqcow_file_get_utf8_backing_filename_size(file, &size, &error);
            if (named == -1) return damaged(LIB_ERROR(libqcow, error));
            if (named == 0 || size <= 1) break;
            if (size > 65536) return damaged("its backing file's name is longer than a name can be");
            std::vector<char> name(size + 1, '\0');
            if (libqcow_file_get_utf8_backing_filename(file, reinterpret_cast<std::uint8_t*>(name.data()), size,
                                                        &error) != 1)
                return damaged(LIB_ERROR(libqcow, error));
            const NamedPart backing = besideContainer(path_, name.data());
            if (backing.name.empty()) return damaged("its backing file's name names no file");
            if (!fileExists(backing.path)) return missing(backing.name);
            current = backing.path;
        }
        ContainerOpening result;
        result.disk = std::move(self);
        return result;
    }

protected:
    bool readLocked(std::uint64_t offset, char* out, std::size_t count) override {
        libqcow_error_t* error = nullptr;
        const bool read = readAll(files_.front(), libqcow_file_read_buffer_at_offset, &error, offset, out, count);
        if (error) libqcow_error_free(&error);
        return read;
    }

private:
    std::vector<libqcow_file_t*> files_;  // the file opened first, then its backing files
};

template <typename Source>
ContainerOpening openWith(const std::string& path) {
    auto source = std::make_unique<Source>(path);
    Source& opening = *source;
    ContainerOpening result = opening.open(std::move(source));
    if (result.disk && result.disk->sizeBytes() > kLargestDiskBytes) {
        const std::uint64_t claimed = result.disk->sizeBytes();
        result = damaged("it claims a disk of " + std::to_string(claimed) + " bytes");
    }
    if (result.disk && result.disk->sizeBytes() == 0) result = damaged("it holds a disk of no bytes");
    return result;
}

}  // namespace

ContainerOpening openContainer(ContainerFormat format, const std::string& path) {
    switch (format) {
    case ContainerFormat::Ewf:
    case ContainerFormat::Ex01: {
        // This libewf reads the first version of the format only: a file of
        // the second is told as a container it cannot read, not as damaged.
        libewf_error_t* error = nullptr;
        if (libewf_check_file_signature(path.c_str(), &error) != 1) {
            if (error) libewf_error_free(&error);
            ContainerOpening refused;
            refused.error = format == ContainerFormat::Ex01 ? OpenError::Container : OpenError::DamagedContainer;
            if (format == ContainerFormat::Ewf) refused.problem = "its signature cannot be read";
            return refused;
        }
        return openWith<EwfSource>(path);
    }
    case ContainerFormat::Vhd:
    case ContainerFormat::VhdFixed:
    case ContainerFormat::Vhdx: return openWith<VhdiSource>(path);
    case ContainerFormat::Vmdk: return openWith<VmdkSource>(path);
    case ContainerFormat::Qcow:
    case ContainerFormat::Qcow2: return openWith<QcowSource>(path);
    case ContainerFormat::Vdi:
    case ContainerFormat::None: break;
    }
    ContainerOpening refused;
    refused.error = OpenError::Container;
    return refused;
}

void useContainerSources() { platform::setContainerOpener(&openContainer); }

}  // namespace container
