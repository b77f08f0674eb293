#include "container/container_sources.h"

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace container {
namespace {

using platform::ContainerFormat;
using platform::ContainerOpening;
using platform::OpenError;

// The libraries' calls. On Linux each library is loaded on its own
// (RTLD_LOCAL) instead of being linked: all four carry copies of the same
// helper libraries (libbfio, libfcache, libcdata, ...), of other versions,
// under the same exported names, and linked into one program the calls each
// makes into its own copy bind to the first one loaded (libqcow's file reads
// went through libewf's libbfio of 2014). Loaded apart, with none of them in
// the program's own scope, each library binds to itself. Windows binds each
// DLL's calls to its own copy, so there they are linked as usual.
struct Libraries {
#define QUORVANE_CALL(name) decltype(&::name) name = nullptr;
    QUORVANE_CALL(libewf_check_file_signature)
    QUORVANE_CALL(libewf_error_backtrace_sprint)
    QUORVANE_CALL(libewf_error_free)
    QUORVANE_CALL(libewf_glob)
    QUORVANE_CALL(libewf_glob_free)
    QUORVANE_CALL(libewf_handle_close)
    QUORVANE_CALL(libewf_handle_free)
    QUORVANE_CALL(libewf_handle_get_bytes_per_sector)
    QUORVANE_CALL(libewf_handle_get_checksum_error)
    QUORVANE_CALL(libewf_handle_get_media_size)
    QUORVANE_CALL(libewf_handle_get_number_of_checksum_errors)
    QUORVANE_CALL(libewf_handle_initialize)
    QUORVANE_CALL(libewf_handle_open)
    QUORVANE_CALL(libewf_handle_read_random)
    QUORVANE_CALL(libewf_handle_segment_files_corrupted)
    QUORVANE_CALL(libvhdi_error_backtrace_sprint)
    QUORVANE_CALL(libvhdi_error_free)
    QUORVANE_CALL(libvhdi_file_close)
    QUORVANE_CALL(libvhdi_file_free)
    QUORVANE_CALL(libvhdi_file_get_disk_type)
    QUORVANE_CALL(libvhdi_file_get_media_size)
    QUORVANE_CALL(libvhdi_file_get_utf8_parent_filename)
    QUORVANE_CALL(libvhdi_file_get_utf8_parent_filename_size)
    QUORVANE_CALL(libvhdi_file_initialize)
    QUORVANE_CALL(libvhdi_file_open)
    QUORVANE_CALL(libvhdi_file_read_buffer_at_offset)
    QUORVANE_CALL(libvhdi_file_set_parent_file)
    QUORVANE_CALL(libvmdk_error_backtrace_sprint)
    QUORVANE_CALL(libvmdk_error_free)
    QUORVANE_CALL(libvmdk_extent_descriptor_free)
    QUORVANE_CALL(libvmdk_extent_descriptor_get_utf8_filename)
    QUORVANE_CALL(libvmdk_extent_descriptor_get_utf8_filename_size)
    QUORVANE_CALL(libvmdk_handle_close)
    QUORVANE_CALL(libvmdk_handle_free)
    QUORVANE_CALL(libvmdk_handle_get_extent_descriptor)
    QUORVANE_CALL(libvmdk_handle_get_media_size)
    QUORVANE_CALL(libvmdk_handle_get_number_of_extents)
    QUORVANE_CALL(libvmdk_handle_get_utf8_parent_filename_size)
    QUORVANE_CALL(libvmdk_handle_initialize)
    QUORVANE_CALL(libvmdk_handle_open)
    QUORVANE_CALL(libvmdk_handle_open_extent_data_files)
    QUORVANE_CALL(libvmdk_handle_read_buffer_at_offset)
    QUORVANE_CALL(libvmdk_handle_set_extent_data_files_path)
    QUORVANE_CALL(libqcow_error_backtrace_sprint)
    QUORVANE_CALL(libqcow_error_free)
    QUORVANE_CALL(libqcow_file_close)
    QUORVANE_CALL(libqcow_file_free)
    QUORVANE_CALL(libqcow_file_get_encryption_method)
    QUORVANE_CALL(libqcow_file_get_media_size)
    QUORVANE_CALL(libqcow_file_get_utf8_backing_filename)
    QUORVANE_CALL(libqcow_file_get_utf8_backing_filename_size)
    QUORVANE_CALL(libqcow_file_initialize)
    QUORVANE_CALL(libqcow_file_open)
    QUORVANE_CALL(libqcow_file_read_buffer_at_offset)
    QUORVANE_CALL(libqcow_file_set_parent_file)
#undef QUORVANE_CALL
    // The library of each format that could not be loaded, by soname.
    std::string missingEwf, missingVhdi, missingVmdk, missingQcow;
};

template <typename Function>
void take(Function* into, void* library, const char* name, bool* complete) {
#ifdef _WIN32
    (void)library;
    (void)name;
    (void)complete;
#else
    *into = library ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
    if (!*into) *complete = false;
#endif
}

void* loadLibrary(const char* soname) {
#ifdef _WIN32
    (void)soname;
    return nullptr;
#else
    return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
#endif
}

const Libraries& yal() {
    static const Libraries loaded = [] {
        Libraries l;
#ifdef _WIN32
#define QUORVANE_TAKE(lib, name) l.name = &::name;
#else
#define QUORVANE_TAKE(lib, name) take(&l.name, lib, #name, &complete);
#endif
        {
            void* ewf = loadLibrary("libewf.so.2");
            bool complete = true;
            QUORVANE_TAKE(ewf, libewf_check_file_signature)
            QUORVANE_TAKE(ewf, libewf_error_backtrace_sprint)
            QUORVANE_TAKE(ewf, libewf_error_free)
            QUORVANE_TAKE(ewf, libewf_glob)
            QUORVANE_TAKE(ewf, libewf_glob_free)
            QUORVANE_TAKE(ewf, libewf_handle_close)
            QUORVANE_TAKE(ewf, libewf_handle_free)
            QUORVANE_TAKE(ewf, libewf_handle_get_bytes_per_sector)
            QUORVANE_TAKE(ewf, libewf_handle_get_checksum_error)
            QUORVANE_TAKE(ewf, libewf_handle_get_media_size)
            QUORVANE_TAKE(ewf, libewf_handle_get_number_of_checksum_errors)
            QUORVANE_TAKE(ewf, libewf_handle_initialize)
            QUORVANE_TAKE(ewf, libewf_handle_open)
            QUORVANE_TAKE(ewf, libewf_handle_read_random)
            QUORVANE_TAKE(ewf, libewf_handle_segment_files_corrupted)
            (void)ewf;
            if (!complete) l.missingEwf = "libewf.so.2";
        }
        {
            void* vhdi = loadLibrary("libvhdi.so.1");
            bool complete = true;
            QUORVANE_TAKE(vhdi, libvhdi_error_backtrace_sprint)
            QUORVANE_TAKE(vhdi, libvhdi_error_free)
            QUORVANE_TAKE(vhdi, libvhdi_file_close)
            QUORVANE_TAKE(vhdi, libvhdi_file_free)
            QUORVANE_TAKE(vhdi, libvhdi_file_get_disk_type)
            QUORVANE_TAKE(vhdi, libvhdi_file_get_media_size)
            QUORVANE_TAKE(vhdi, libvhdi_file_get_utf8_parent_filename)
            QUORVANE_TAKE(vhdi, libvhdi_file_get_utf8_parent_filename_size)
            QUORVANE_TAKE(vhdi, libvhdi_file_initialize)
            QUORVANE_TAKE(vhdi, libvhdi_file_open)
            QUORVANE_TAKE(vhdi, libvhdi_file_read_buffer_at_offset)
            QUORVANE_TAKE(vhdi, libvhdi_file_set_parent_file)
            (void)vhdi;
            if (!complete) l.missingVhdi = "libvhdi.so.1";
        }
        {
            void* vmdk = loadLibrary("libvmdk.so.1");
            bool complete = true;
            QUORVANE_TAKE(vmdk, libvmdk_error_backtrace_sprint)
            QUORVANE_TAKE(vmdk, libvmdk_error_free)
            QUORVANE_TAKE(vmdk, libvmdk_extent_descriptor_free)
            QUORVANE_TAKE(vmdk, libvmdk_extent_descriptor_get_utf8_filename)
            QUORVANE_TAKE(vmdk, libvmdk_extent_descriptor_get_utf8_filename_size)
            QUORVANE_TAKE(vmdk, libvmdk_handle_close)
            QUORVANE_TAKE(vmdk, libvmdk_handle_free)
            QUORVANE_TAKE(vmdk, libvmdk_handle_get_extent_descriptor)
            QUORVANE_TAKE(vmdk, libvmdk_handle_get_media_size)
            QUORVANE_TAKE(vmdk, libvmdk_handle_get_number_of_extents)
            QUORVANE_TAKE(vmdk, libvmdk_handle_get_utf8_parent_filename_size)
            QUORVANE_TAKE(vmdk, libvmdk_handle_initialize)
            QUORVANE_TAKE(vmdk, libvmdk_handle_open)
            QUORVANE_TAKE(vmdk, libvmdk_handle_open_extent_data_files)
            QUORVANE_TAKE(vmdk, libvmdk_handle_read_buffer_at_offset)
            QUORVANE_TAKE(vmdk, libvmdk_handle_set_extent_data_files_path)
            (void)vmdk;
            if (!complete) l.missingVmdk = "libvmdk.so.1";
        }
        {
            void* qcow = loadLibrary("libqcow.so.1");
            bool complete = true;
            QUORVANE_TAKE(qcow, libqcow_error_backtrace_sprint)
            QUORVANE_TAKE(qcow, libqcow_error_free)
            QUORVANE_TAKE(qcow, libqcow_file_close)
            QUORVANE_TAKE(qcow, libqcow_file_free)
            QUORVANE_TAKE(qcow, libqcow_file_get_encryption_method)
            QUORVANE_TAKE(qcow, libqcow_file_get_media_size)
            QUORVANE_TAKE(qcow, libqcow_file_get_utf8_backing_filename)
            QUORVANE_TAKE(qcow, libqcow_file_get_utf8_backing_filename_size)
            QUORVANE_TAKE(qcow, libqcow_file_initialize)
            QUORVANE_TAKE(qcow, libqcow_file_open)
            QUORVANE_TAKE(qcow, libqcow_file_read_buffer_at_offset)
            QUORVANE_TAKE(qcow, libqcow_file_set_parent_file)
            (void)qcow;
            if (!complete) l.missingQcow = "libqcow.so.1";
        }
#undef QUORVANE_TAKE
        return l;
    }();
    return loaded;
}


// A chain of parents deeper than this is a loop or a made-up one.
constexpr int kDeepestParentChain = 16;
// One call into a library reads at most this much: a large read of a
// sparse disk otherwise stands for one large allocation inside it.
constexpr std::size_t kLargestLibraryRead = 4u << 20;

// Why a library failed, in its own words: the two innermost lines of its
// backtrace, outer first, without the names of its functions ("unable to read
// second image header: unable to read image header data at offset: 131072"),
// rather than the "unable to open file" every caller adds on top.
template <typename Error, typename Sprint, typename Free>
std::string errorText(Error* error, Sprint sprint, Free freeError) {
    if (!error) return "the library gave no reason";
    std::vector<char> text(8192, '\0');
    const int written = sprint(error, text.data(), text.size() - 1);
    freeError(&error);
    std::vector<std::string> lines;
    std::string all = written > 0 ? std::string(text.data()) : std::string();
    for (std::size_t at = 0; at < all.size() && lines.size() < 2;) {
        const std::size_t end = std::min(all.find('\n', at), all.size());
        std::string line = all.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && line.compare(0, 3, "lib") == 0) line = line.substr(colon + 2);
        while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    if (lines.empty()) return "the library gave no reason";
    return lines.size() == 1 ? lines[0] : lines[1] + ": " + lines[0];
}

#define LIB_ERROR(lib, e) errorText(e, yal().lib##_error_backtrace_sprint, yal().lib##_error_free)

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
            yal().libewf_handle_close(handle_, nullptr);
            yal().libewf_handle_free(&handle_, nullptr);
        }
    }

    ContainerOpening open(std::unique_ptr<EwfSource> self) {
        libewf_error_t* error = nullptr;
        char** names = nullptr;
        int count = 0;
        if (yal().libewf_glob(path_.c_str(), path_.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1)
            return damaged(LIB_ERROR(libewf, error));
        std::vector<std::string> segments(names, names + count);
        yal().libewf_glob_free(names, count, nullptr);
        if (yal().libewf_handle_initialize(&handle_, &error) != 1) return damaged(LIB_ERROR(libewf, error));
        std::vector<char*> list;
        for (std::string& s : segments) list.push_back(&s[0]);
        if (yal().libewf_handle_open(handle_, list.data(), static_cast<int>(list.size()), LIBEWF_OPEN_READ, &error) != 1) {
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
        if (yal().libewf_handle_segment_files_corrupted(handle_, nullptr) == 1) {
            const std::string last = segments.back();
            const std::string name = last.substr(last.find_last_of('/') + 1);
            switch (segmentEnd(last)) {
            case SegmentEnd::Next: return missing(nextSegmentName(last));
            case SegmentEnd::CutShort: return damaged(name + " is cut short: its sections run past its end");
            case SegmentEnd::Done: return damaged(name + " does not hold together");
            }
        }
        size64_t media = 0;
        if (yal().libewf_handle_get_media_size(handle_, &media, &error) != 1) return damaged(LIB_ERROR(libewf, error));
        size_ = media;
        ContainerOpening result;
        result.disk = std::move(self);
        return result;
    }

protected:
    bool readLocked(std::uint64_t offset, char* out, std::size_t count) override {
        libewf_error_t* error = nullptr;
        const bool read = readAll(handle_, yal().libewf_handle_read_random, &error, offset, out, count);
        if (error) yal().libewf_error_free(&error);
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
        if (yal().libewf_handle_get_number_of_checksum_errors(handle_, &errors, nullptr) != 1) return;
        if (sectorBytes_ == 0) {
            std::uint32_t bytes = 0;
            sectorBytes_ = yal().libewf_handle_get_bytes_per_sector(handle_, &bytes, nullptr) == 1 && bytes ? bytes : 512;
        }
        for (std::uint32_t i = static_cast<std::uint32_t>(badSectors_.size()); i < errors; ++i) {
            std::uint64_t start = 0, sectors = 0;
            if (yal().libewf_handle_get_checksum_error(handle_, i, &start, &sectors, nullptr) == 1)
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
        if (!file || fseeko(file.get(), 0, SEEK_END) != 0) return SegmentEnd::CutShort;
        const off_t end = ftello(file.get());
        if (end < 0) return SegmentEnd::CutShort;
        constexpr std::uint64_t kFileHeader = 13, kDescriptor = 76;
        std::uint64_t at = kFileHeader;
        for (int sections = 0; sections < 1000000; ++sections) {
            unsigned char d[kDescriptor];
            if (at + kDescriptor > static_cast<std::uint64_t>(end) ||
                fseeko(file.get(), static_cast<off_t>(at), SEEK_SET) != 0 ||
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

// ---------------------------------------------------------------- VHD, VHDX, QCOW

// A file and the files it reads through: a differencing VHD's parents, a
// qcow's backing files, each looked for beside the file opened first. `Lib`
// gives the library's calls (VhdiCalls, QcowCalls below).
template <typename Lib>
class ChainSource : public LibrarySource {
public:
    explicit ChainSource(std::string path) : LibrarySource(std::move(path)) {}
    ~ChainSource() override {
        // Children before their parents: each reads through the next.
        for (typename Lib::File*& file : files_) {
            Lib::close()(file, nullptr);
            Lib::free()(&file, nullptr);
        }
    }

    ContainerOpening open(std::unique_ptr<ChainSource> self) {
        std::string current = path_;
        for (int depth = 0;; ++depth) {
            if (depth > kDeepestParentChain) return damaged(std::string("its chain of ") + Lib::kParent + "s does not end");
            // What is wrong with a parent is said with its name.
            const std::string named = depth == 0 ? std::string() : current.substr(current.find_last_of('/') + 1) + ": ";
            std::string why;
            if (!Lib::beforeOpen(current, &bad_, &why)) return damaged(named + why);
            typename Lib::Error* error = nullptr;
            typename Lib::File* file = nullptr;
            if (Lib::initialize()(&file, &error) != 1) return damaged(Lib::text(error));
            if (Lib::open()(file, current.c_str(), Lib::kRead, &error) != 1) {
                Lib::free()(&file, nullptr);
                return damaged(named + Lib::text(error));
            }
            if (!files_.empty() && Lib::setParent()(files_.back(), file, &error) != 1) {
                Lib::close()(file, nullptr);
                Lib::free()(&file, nullptr);
                return damaged(Lib::text(error));
            }
            files_.push_back(file);
            if (!Lib::afterOpen(file, &why)) return damaged(named + why);
            if (depth == 0) {
                size64_t media = 0;
                if (Lib::mediaSize()(file, &media, &error) != 1) return damaged(Lib::text(error));
                size_ = media;
            }
            std::string parentName;
            const int hasParent = Lib::parentName(file, &parentName, &why);
            if (hasParent < 0) return damaged(named + why);
            if (hasParent == 0) break;
            const NamedPart parent = besideContainer(path_, parentName);
            if (parent.name.empty()) return damaged(std::string("its ") + Lib::kParent + "'s name names no file");
            if (!fileExists(parent.path)) return missing(parent.name);
            current = parent.path;
        }
        // Sorted and joined, so that a read looks at one range.
        std::sort(bad_.begin(), bad_.end());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
        for (const auto& range : bad_) {
            if (!joined.empty() && range.first <= joined.back().second)
                joined.back().second = std::max(joined.back().second, range.second);
            else
                joined.push_back(range);
        }
        bad_.swap(joined);
        ContainerOpening result;
        result.disk = std::move(self);
        return result;
    }

protected:
    bool readLocked(std::uint64_t offset, char* out, std::size_t count) override {
        // A child's range over a parent's bad one is taken as bad too: the
        // cost of not telling the two apart is a few sectors told unreadable
        // that might have been read.
        const auto after = std::upper_bound(bad_.begin(), bad_.end(), std::make_pair(offset + count, std::uint64_t(0)));
        if (after != bad_.begin() && std::prev(after)->second > offset) return false;
        typename Lib::Error* error = nullptr;
        const bool read = readAll(files_.front(), Lib::read(), &error, offset, out, count);
        if (error) Lib::freeError()(&error);
        return read;
    }

private:
    std::vector<typename Lib::File*> files_;  // the file opened first, then its parents
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad_;  // disk ranges not to ask the library for
};

// A parent's name as a library gives it: 1 with `name`, 0 when there is
// none, -1 with `why`.
template <typename File, typename Error, typename Size, typename Get, typename Text>
int parentNameOf(File* file, std::string* name, std::string* why, Size size, Get get, Text text) {
    Error* error = nullptr;
    std::size_t bytes = 0;
    const int named = size(file, &bytes, &error);
    if (named == -1) {
        *why = text(error);
        return -1;
    }
    if (named == 0 || bytes <= 1) return 0;
    if (bytes > 65536) {
        *why = "its parent's name is longer than a name can be";
        return -1;
    }
    std::vector<char> buffer(bytes + 1, '\0');
    if (get(file, reinterpret_cast<std::uint8_t*>(buffer.data()), bytes, &error) != 1) {
        *why = text(error);
        return -1;
    }
    *name = buffer.data();
    return 1;
}

struct VhdiCalls {
    using File = libvhdi_file_t;
    using Error = libvhdi_error_t;
    static constexpr const char* kParent = "parent file";
    static constexpr int kRead = LIBVHDI_OPEN_READ;
    static auto initialize() { return yal().libvhdi_file_initialize; }
    static auto open() { return yal().libvhdi_file_open; }
    static auto close() { return yal().libvhdi_file_close; }
    static auto free() { return yal().libvhdi_file_free; }
    static auto setParent() { return yal().libvhdi_file_set_parent_file; }
    static auto mediaSize() { return yal().libvhdi_file_get_media_size; }
    static auto read() { return yal().libvhdi_file_read_buffer_at_offset; }
    static auto freeError() { return yal().libvhdi_error_free; }
    static std::string text(Error* error) { return LIB_ERROR(libvhdi, error); }
    static bool beforeOpen(const std::string&, std::vector<std::pair<std::uint64_t, std::uint64_t>>*, std::string*) {
        return true;
    }
    static bool afterOpen(File*, std::string*) { return true; }
    static int parentName(File* file, std::string* name, std::string* why) {
        std::uint32_t type = 0;
        Error* error = nullptr;
        if (yal().libvhdi_file_get_disk_type(file, &type, &error) != 1) {
            *why = text(error);
            return -1;
        }
        if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return 0;
        const int named = parentNameOf<File, Error>(file, name, why, yal().libvhdi_file_get_utf8_parent_filename_size,
                                                    yal().libvhdi_file_get_utf8_parent_filename, text);
        if (named == 0) *why = "a differencing disk that names no parent file";
        return named == 0 ? -1 : named;
    }
};
using VhdiSource = ChainSource<VhdiCalls>;

// ---------------------------------------------------------------- VMDK

class VmdkSource : public LibrarySource {
public:
    explicit VmdkSource(std::string path) : LibrarySource(std::move(path)) {}
    ~VmdkSource() override {
        if (handle_) {
            yal().libvmdk_handle_close(handle_, nullptr);
            yal().libvmdk_handle_free(&handle_, nullptr);
        }
    }

    ContainerOpening open(std::unique_ptr<VmdkSource> self) {
        libvmdk_error_t* error = nullptr;
        if (yal().libvmdk_handle_initialize(&handle_, &error) != 1) return damaged(LIB_ERROR(libvmdk, error));
        if (yal().libvmdk_handle_open(handle_, path_.c_str(), LIBVMDK_OPEN_READ, &error) != 1)
            return damaged(LIB_ERROR(libvmdk, error));
        // A VMDK that only records changes to a parent disk is read with the
        // parent below it; the library does not follow it by itself.
        std::size_t parentSize = 0;
        if (yal().libvmdk_handle_get_utf8_parent_filename_size(handle_, &parentSize, nullptr) == 1 && parentSize > 1)
            return damaged("a delta disk of a parent disk, which is not read");
        int extents = 0;
        if (yal().libvmdk_handle_get_number_of_extents(handle_, &extents, &error) != 1)
            return damaged(LIB_ERROR(libvmdk, error));
        if (extents <= 0 || extents > 4096) return damaged("its descriptor lists no extents it can hold");
        for (int i = 0; i < extents; ++i) {
            libvmdk_extent_descriptor_t* extent = nullptr;
            if (yal().libvmdk_handle_get_extent_descriptor(handle_, i, &extent, &error) != 1)
                return damaged(LIB_ERROR(libvmdk, error));
            std::size_t size = 0;
            std::string named;
            if (yal().libvmdk_extent_descriptor_get_utf8_filename_size(extent, &size, nullptr) == 1 && size > 0 &&
                size <= 65536) {
                std::vector<char> name(size + 1, '\0');
                if (yal().libvmdk_extent_descriptor_get_utf8_filename(extent, reinterpret_cast<std::uint8_t*>(name.data()),
                                                                 size, nullptr) == 1)
                    named = name.data();
            }
            yal().libvmdk_extent_descriptor_free(&extent, nullptr);
            if (named.empty()) continue;  // a sparse or zero extent of no file
            const NamedPart part = besideContainer(path_, named);
            if (part.name.empty()) return damaged("an extent whose name names no file");
            if (!fileExists(part.path)) return missing(part.name);
        }
        const std::string folder = folderOf(path_);
        if (yal().libvmdk_handle_set_extent_data_files_path(handle_, folder.c_str(), folder.size(), &error) != 1)
            return damaged(LIB_ERROR(libvmdk, error));
        if (yal().libvmdk_handle_open_extent_data_files(handle_, &error) != 1) return damaged(LIB_ERROR(libvmdk, error));
        size64_t media = 0;
        if (yal().libvmdk_handle_get_media_size(handle_, &media, &error) != 1) return damaged(LIB_ERROR(libvmdk, error));
        size_ = media;
        ContainerOpening result;
        result.disk = std::move(self);
        return result;
    }

protected:
    bool readLocked(std::uint64_t offset, char* out, std::size_t count) override {
        libvmdk_error_t* error = nullptr;
        const bool read = readAll(handle_, yal().libvmdk_handle_read_buffer_at_offset, &error, offset, out, count);
        if (error) yal().libvmdk_error_free(&error);
        return read;
    }

private:
    libvmdk_handle_t* handle_ = nullptr;
};

// ---------------------------------------------------------------- QCOW

// The guest ranges of one qcow file whose clusters the library must not be
// asked for: its cluster tables name data (or a table) past the file's end,
// as in a file cut short, which this libqcow reads past its own buffer. The
// tables are only walked, every offset checked against the file; the data
// is left to the library. Fails (with `why`) when the tables themselves do
// not fit in the file.
class QcowTables {
public:
    bool load(const std::string& path, std::string* why) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!file) return fail(why, "it cannot be read");
        file_ = file.get();
        if (fseeko(file_, 0, SEEK_END) != 0) return fail(why, "it cannot be read");
        fileBytes_ = static_cast<std::uint64_t>(ftello(file_));
        std::uint8_t h[104] = {};
        if (!readBytes(0, h, 48)) return fail(why, "its header is cut short");
        const std::uint32_t version = be32(h + 4);
        std::uint64_t l1Offset = 0, l1Entries = 0, guestBytes = be64(h + 24);
        std::uint32_t l2Bits = 0;
        if (version == 1) {
            clusterBits_ = h[32];
            l2Bits = h[33];
            l1Offset = be64(h + 40);
            compressedBit_ = 63;
        } else if (version == 2 || version == 3) {
            clusterBits_ = be32(h + 20);
            l2Bits = clusterBits_ - 3;
            l1Entries = be32(h + 36);
            l1Offset = be64(h + 40);
            compressedBit_ = 62;
            if (version == 3) {
                if (!readBytes(0, h, 104)) return fail(why, "its header is cut short");
                if (be64(h + 72) & (1u << 4)) return fail(why, "its extended cluster tables are not read");
            }
        } else {
            return fail(why, "its version " + std::to_string(version) + " is not one there is");
        }
        if (clusterBits_ < 9 || clusterBits_ > 21 || l2Bits < 6 || l2Bits > 21)
            return fail(why, "its cluster size does not hold together");
        const unsigned coveredBits = clusterBits_ + l2Bits;  // guest bytes of one L2 table
        if (coveredBits >= 63) return fail(why, "its cluster size does not hold together");
        const std::uint64_t needed = guestBytes == 0 ? 0 : ((guestBytes - 1) >> coveredBits) + 1;
        if (version == 1) l1Entries = needed;
        if (l1Entries < needed) return fail(why, "its first cluster table is too short for its disk");
        if (l1Entries > fileBytes_ / 8 || l1Offset > fileBytes_ || l1Entries * 8 > fileBytes_ - l1Offset)
            return fail(why, "its first cluster table lies past the end of the file");
        std::vector<std::uint8_t> l1(static_cast<std::size_t>(needed * 8));
        if (!l1.empty() && !readBytes(l1Offset, l1.data(), l1.size()))
            return fail(why, "its first cluster table cannot be read");
        const std::uint64_t tableBytes = 8ULL << l2Bits;
        const std::uint64_t cluster = 1ULL << clusterBits_;
        std::vector<std::uint8_t> l2(static_cast<std::size_t>(tableBytes));
        for (std::uint64_t i = 0; i < needed; ++i) {
            const std::uint64_t entry = be64(&l1[static_cast<std::size_t>(i * 8)]);
            const std::uint64_t offsets = version == 1 ? ~kCopiedBit : kOffsetMask;
            const std::uint64_t at = entry & offsets;
            const std::uint64_t guest = i << coveredBits;
            // Bits no table entry has may be read otherwise by the library.
            if ((entry & ~(kOffsetMask | kCopiedBit)) != 0 && version != 1) {
                bad_.emplace_back(guest, guest + (1ULL << coveredBits));
                continue;
            }
            if (at == 0) continue;
            // A table off a cluster's start is no table qemu wrote, and the
            // library reads it wrong.
            if (at % cluster != 0 || at > fileBytes_ || tableBytes > fileBytes_ - at ||
                !readBytes(at, l2.data(), l2.size())) {
                bad_.emplace_back(guest, guest + (1ULL << coveredBits));
                continue;
            }
            for (std::uint64_t j = 0; j < (1ULL << l2Bits); ++j) {
                const std::uint64_t e = be64(&l2[static_cast<std::size_t>(j * 8)]);
                std::uint64_t start = 0, bytes = 0;
                bool reserved = false;
                if ((e >> compressedBit_) & 1) {
                    // Offset below bit `x`, the size above it (in sectors beyond
                    // the first for qcow2, in bytes for qcow version 1).
                    const unsigned x = version == 1 ? 63 - clusterBits_ : 62 - (clusterBits_ - 8);
                    start = e & ((1ULL << x) - 1);
                    const std::uint64_t field = (e >> x) & ((1ULL << (compressedBit_ - x)) - 1);
                    bytes = version == 1 ? field : (field + 1) * 512;
                } else {
                    start = e & offsets;
                    bytes = start == 0 ? 0 : cluster;
                    // Reserved bits set: no entry qemu wrote.
                    reserved = version != 1 && (e & ~(kOffsetMask | kCopiedBit | kZeroBit)) != 0;
                }
                if (reserved) bytes = cluster;
                if (bytes == 0) continue;
                // The last sector of a compressed cluster may end within the
                // file's last, unpadded one.
                const std::uint64_t end = (e >> compressedBit_) & 1 ? start + 1 : start + bytes;
                const bool misaligned = !((e >> compressedBit_) & 1) && start % cluster != 0;
                if (reserved || misaligned || start > fileBytes_ || end > fileBytes_) {
                    const std::uint64_t g = guest + (j << clusterBits_);
                    bad_.emplace_back(g, g + cluster);
                }
            }
        }
        file_ = nullptr;
        return true;
    }
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& bad() const { return bad_; }

private:
    static constexpr std::uint64_t kOffsetMask = 0x00fffffffffffe00ULL;
    static constexpr std::uint64_t kCopiedBit = 1ULL << 63;
    static constexpr std::uint64_t kZeroBit = 1;  // qcow2 version 3: the cluster reads as zeros
    static std::uint32_t be32(const std::uint8_t* p) {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }
    static std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }
    static bool fail(std::string* why, std::string text) {
        *why = std::move(text);
        return false;
    }
    bool readBytes(std::uint64_t at, std::uint8_t* out, std::size_t count) {
        if (at > fileBytes_ || count > fileBytes_ - at) return false;
        return fseeko(file_, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, count, file_) == count;
    }

    std::FILE* file_ = nullptr;
    std::uint64_t fileBytes_ = 0;
    unsigned clusterBits_ = 0;
    unsigned compressedBit_ = 62;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad_;
};

struct QcowCalls {
    using File = libqcow_file_t;
    using Error = libqcow_error_t;
    static constexpr const char* kParent = "backing file";
    static constexpr int kRead = LIBQCOW_OPEN_READ;
    static auto initialize() { return yal().libqcow_file_initialize; }
    static auto open() { return yal().libqcow_file_open; }
    static auto close() { return yal().libqcow_file_close; }
    static auto free() { return yal().libqcow_file_free; }
    static auto setParent() { return yal().libqcow_file_set_parent_file; }
    static auto mediaSize() { return yal().libqcow_file_get_media_size; }
    static auto read() { return yal().libqcow_file_read_buffer_at_offset; }
    static auto freeError() { return yal().libqcow_error_free; }
    static std::string text(Error* error) { return LIB_ERROR(libqcow, error); }
    // The tables are walked before the library reads the file.
    static bool beforeOpen(const std::string& path, std::vector<std::pair<std::uint64_t, std::uint64_t>>* bad,
                           std::string* why) {
        QcowTables tables;
        if (!tables.load(path, why)) return false;
        bad->insert(bad->end(), tables.bad().begin(), tables.bad().end());
        return true;
    }
    static bool afterOpen(File* file, std::string* why) {
        std::uint32_t encryption = 0;
        if (yal().libqcow_file_get_encryption_method(file, &encryption, nullptr) == 1 && encryption != 0) {
            *why = "its clusters are encrypted";
            return false;
        }
        return true;
    }
    static int parentName(File* file, std::string* name, std::string* why) {
        return parentNameOf<File, Error>(file, name, why, yal().libqcow_file_get_utf8_backing_filename_size,
                                         yal().libqcow_file_get_utf8_backing_filename, text);
    }
};
using QcowSource = ChainSource<QcowCalls>;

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
    // A format whose library is not there is one this program cannot read.
    const Libraries& l = yal();
    const std::string& absent = format == ContainerFormat::Ewf || format == ContainerFormat::Ex01 ? l.missingEwf
                                : format == ContainerFormat::Vmdk                              ? l.missingVmdk
                                : format == ContainerFormat::Qcow || format == ContainerFormat::Qcow2 ? l.missingQcow
                                                                                                       : l.missingVhdi;
    if (!absent.empty() && format != ContainerFormat::Vdi && format != ContainerFormat::None) {
        ContainerOpening refused;
        refused.error = OpenError::Container;
        return refused;
    }
    switch (format) {
    case ContainerFormat::Ewf:
    case ContainerFormat::Ex01: {
        // This libewf reads the first version of the format only: a file of
        // the second is told as a container it cannot read, not as damaged.
        libewf_error_t* error = nullptr;
        if (yal().libewf_check_file_signature(path.c_str(), &error) != 1) {
            if (error) yal().libewf_error_free(&error);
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
