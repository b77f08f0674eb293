/*
 * Presents a volume's shadow copies, read through libvshadow, as drives of their own. A volume is
 * first checked for its bounds and its header, then opened as a ShadowVolume, whose reads come
 * back through the byte callbacks to a SectorReader over the drive. From there the code lists the
 * snapshots, opens one as a ShadowCopySource, or collects the block numbers each one touches.
 * Library calls on an opened catalog and its stores share one lock, and a store has to be freed
 * before the catalog it came from.
 */
#include "volume/shadow_copy.h"

#include "disk/sector_reader.h"

#include <libbfio.h>
#include <libvshadow.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

const QString kShadowStoreElsewhere = QStringLiteral("卷影副本的存储不在已打开的磁盘上");

QString shadowDamageText(const QString& reason) { return QStringLiteral("卷影副本已损坏：") + reason; }

namespace {

// libvshadow, and the libbfio it reads through, are loaded on their own
// (RTLD_LOCAL) rather than linked, like the container libraries: those carry
// their own copies of libbfio and its helpers under the same exported names,
// and with the system's libbfio in the program's scope their calls would
// bind to it (a 2020 qcow library running a libbfio of another version).
// Loaded apart, each binds to its own. Null calls when the library is
// missing: then no volume has shadow copies we can read.
#define QUORVANE_SHADOW_CALLS(X) \
    X(libbfio_handle_free) \
    X(libbfio_handle_initialize) \
    X(libvshadow_block_free) \
    X(libvshadow_block_get_values) \
    X(libvshadow_error_free) \
    X(libvshadow_error_sprint) \
    X(libvshadow_store_free) \
    X(libvshadow_store_get_block_by_index) \
    X(libvshadow_store_get_creation_time) \
    X(libvshadow_store_get_number_of_blocks) \
    X(libvshadow_store_get_volume_size) \
    X(libvshadow_store_has_in_volume_data) \
    X(libvshadow_store_read_buffer_at_offset) \
    X(libvshadow_volume_close) \
    X(libvshadow_volume_free) \
    X(libvshadow_volume_get_number_of_stores) \
    X(libvshadow_volume_get_store) \
    X(libvshadow_volume_initialize) \
    X(libvshadow_volume_open_file_io_handle)

// The list above expands to one pointer per function, typed from the library's header, so a call
// through the table is checked like a direct one.
struct ShadowCalls {
#define QUORVANE_CALL(name) decltype(&::name) name = nullptr;
    QUORVANE_SHADOW_CALLS(QUORVANE_CALL)
#undef QUORVANE_CALL
    bool loaded = false;
};

const ShadowCalls& shadowCalls() {
    // A function-local static is initialised once even when several threads arrive together. The
    // library handle is not kept or closed, so the pointers stay valid for as long as the program
    // runs.
    static const ShadowCalls calls = [] {
        ShadowCalls c;
#ifdef _WIN32
#define QUORVANE_TAKE(name) c.name = &::name;
        QUORVANE_SHADOW_CALLS(QUORVANE_TAKE)
#undef QUORVANE_TAKE
        c.loaded = true;
#else
        // RTLD_NOW resolves the library's symbols at load time, so an unmet dependency shows up
        // here as a null handle and not at a later call.
        void* library = ::dlopen("libvshadow.so.1", RTLD_NOW | RTLD_LOCAL);
        bool complete = library != nullptr;
// dlsym on a handle also searches the libraries it depends on, which is how the libbfio names are
// found through libvshadow. A single missing name leaves loaded false, and open() then refuses
// before any pointer is used.
#define QUORVANE_TAKE(name)                                                                   \
    c.name = library ? reinterpret_cast<decltype(c.name)>(::dlsym(library, #name)) : nullptr; \
    if (!c.name) complete = false;
        QUORVANE_SHADOW_CALLS(QUORVANE_TAKE)
#undef QUORVANE_TAKE
        c.loaded = complete;
#endif
        return c;
    }();
    return calls;
}

// The header's identifier at byte 0x1E00 of a volume that has (or had)
// shadow copies.
constexpr std::uint64_t kHeaderOffset = 0x1E00;
constexpr std::uint8_t kShadowIdentifier[16] = {0x6b, 0x87, 0x08, 0x38, 0x76, 0xc1, 0x48, 0x4e,
                                                0xb7, 0xae, 0x04, 0x04, 0x6e, 0x6c, 0xc7, 0x52};

// The volume's bytes as libbfio asks for them: positioned reads through a
// reader over the drive, at the volume's offset, never past its end.
struct VolumeBytes {
    // Shared, so that a clone reads through the same reader while keeping a position of its own.
    std::shared_ptr<SectorReader> reader;
    // base and size are in bytes. base is counted from the drive's start, position from the
    // volume's start, and the two are added for each read.
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool open = false;
};

VolumeBytes* bytesOf(intptr_t* handle) { return reinterpret_cast<VolumeBytes*>(handle); }

// These callbacks follow libbfio's convention: 1 for success and -1 for an error, with the
// differences noted where they occur.
int freeBytes(intptr_t** handle, libbfio_error_t** /*error*/) {
    if (!handle) return -1;
    delete bytesOf(*handle);
    *handle = nullptr;
    return 1;
}

int cloneBytes(intptr_t** destination, intptr_t* source, libbfio_error_t** /*error*/) {
    if (!destination || !source) return -1;
    *destination = reinterpret_cast<intptr_t*>(new VolumeBytes(*bytesOf(source)));
    return 1;
}

int openBytes(intptr_t* handle, int accessFlags, libbfio_error_t** /*error*/) {
    // Nothing is ever written to a source.
    if (!handle || (accessFlags & LIBBFIO_ACCESS_FLAG_WRITE) != 0) return -1;
    bytesOf(handle)->open = true;
    return 1;
}

// Success is 0 here, unlike in the other callbacks. The VolumeBytes stays allocated until
// freeBytes().
int closeBytes(intptr_t* handle, libbfio_error_t** /*error*/) {
    if (!handle) return -1;
    bytesOf(handle)->open = false;
    return 0;
}

ssize_t readBytes(intptr_t* handle, uint8_t* buffer, size_t size, libbfio_error_t** /*error*/) {
    if (!handle || !buffer) return -1;
    VolumeBytes& v = *bytesOf(handle);
    // 0 tells the library that the end is reached; a position past the end is allowed and ends up
    // here too.
    if (v.position >= v.size) return 0;
    // With size 4096 and position 3840, a request for 512 bytes is cut to 256. The last bound
    // keeps the count representable in the signed return value.
    const std::uint64_t n = std::min<std::uint64_t>({size, v.size - v.position,
                                                     static_cast<std::uint64_t>(std::numeric_limits<ssize_t>::max())});
    // A read that meets unreadable sectors fails whole: libvshadow then
    // fails the snapshot's read, which the snapshot's own reader narrows to
    // the sectors that cannot be had.
    if (!v.reader->read(v.base + v.position, buffer, static_cast<std::size_t>(n))) return -1;
    // The position moves only after a successful read, so a failed one can be tried again from the
    // same place.
    v.position += n;
    return static_cast<ssize_t>(n);
}

ssize_t writeBytes(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) { return -1; }

off64_t seekBytes(intptr_t* handle, off64_t offset, int whence, libbfio_error_t** /*error*/) {
    if (!handle) return -1;
    VolumeBytes& v = *bytesOf(handle);
    std::int64_t from = 0;
    if (whence == SEEK_CUR) from = static_cast<std::int64_t>(v.position);
    else if (whence == SEEK_END) from = static_cast<std::int64_t>(v.size);
    else if (whence != SEEK_SET) return -1;
    std::int64_t to = 0;
    // A target that overflows or lies before the volume's first byte is refused and the position
    // stays as it was. In a volume of 4096 bytes, SEEK_END with -512 gives 3584.
    if (__builtin_add_overflow(from, static_cast<std::int64_t>(offset), &to) || to < 0) return -1;
    v.position = static_cast<std::uint64_t>(to);
    return static_cast<off64_t>(to);
}

int existsBytes(intptr_t* handle, libbfio_error_t** /*error*/) { return handle ? 1 : -1; }

int isOpenBytes(intptr_t* handle, libbfio_error_t** /*error*/) {
    if (!handle) return -1;
    return bytesOf(handle)->open ? 1 : 0;
}

int sizeOfBytes(intptr_t* handle, size64_t* size, libbfio_error_t** /*error*/) {
    if (!handle || !size) return -1;
    *size = bytesOf(handle)->size;
    return 1;
}

// libvshadow's reason, its innermost message without the function name.
QString takeReason(libvshadow_error_t*& error) {
    // With no error object the reason is empty. The pointer is taken by reference so that freeing
    // the error also clears the caller's copy.
    if (!error) return QString();
    char text[1024] = {};
    shadowCalls().libvshadow_error_sprint(error, text, sizeof text);
    shadowCalls().libvshadow_error_free(&error);
    std::string line(text, strnlen(text, sizeof text));
    // Of several lines the first is kept, and of that the part after the first ": ", so
    // "some_function: unable to read." becomes "unable to read.". Without a colon the line stays
    // whole.
    line = line.substr(0, line.find('\n'));
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) line = line.substr(colon + 2);
    return QString::fromLatin1(line.data(), static_cast<int>(line.size()));
}

// One opened catalog: libvshadow's volume over our reads of the volume.
// libvshadow keeps state per read (its position, its caches), so every call
// into it holds the lock.
class ShadowVolume {
public:
    ShadowVolume() = default;
    // The object owns raw library handles that its destructor frees, so a copy would free them
    // twice.
    ShadowVolume(const ShadowVolume&) = delete;
    ShadowVolume& operator=(const ShadowVolume&) = delete;
    ~ShadowVolume() {
        // The volume goes before the handle it reads through. A volume that is still set here was
        // opened, because open() frees it itself when opening fails.
        if (volume_) {
            shadowCalls().libvshadow_volume_close(volume_, nullptr);
            shadowCalls().libvshadow_volume_free(&volume_, nullptr);
        }
        if (handle_) shadowCalls().libbfio_handle_free(&handle_, nullptr);
    }

    // False with the reason when the catalog cannot be read.
    bool open(const std::shared_ptr<platform::SectorSource>& drive, ShadowVolumePlace place, QString& reason) {
        // The one check of the function table; the code after it calls through the pointers
        // without testing them.
        if (!shadowCalls().loaded) {
            reason = QStringLiteral("无法载入读取卷影副本的libvshadow");
            return false;
        }
        // A raw pointer, because libbfio takes it over: once the handle is initialised as managed,
        // freeing the handle calls freeBytes() on it.
        auto bytes = new VolumeBytes;
        bytes->reader = std::make_shared<SectorReader>();
        bytes->reader->setDriveHandle(drive);
        bytes->base = static_cast<std::uint64_t>(place.start) * platform::kSectorBytes;
        // The products cannot overflow, because the callers pass the place through hasHeader(),
        // and so volumeFits(), first.
        bytes->size = static_cast<std::uint64_t>(place.sectors) * platform::kSectorBytes;
        if (shadowCalls().libbfio_handle_initialize(&handle_, reinterpret_cast<intptr_t*>(bytes), freeBytes, cloneBytes,
                                      openBytes, closeBytes, readBytes, writeBytes, seekBytes, existsBytes,
                                      isOpenBytes, sizeOfBytes, LIBBFIO_FLAG_IO_HANDLE_MANAGED, nullptr) != 1) {
            // The handle was not made, so nothing else owns the bytes yet and they are deleted
            // here.
            delete bytes;
            handle_ = nullptr;
            reason = QStringLiteral("无法读取卷的字节");
            return false;
        }
        libvshadow_error_t* error = nullptr;
        // On a failure from here on, handle_ is left to the destructor.
        if (shadowCalls().libvshadow_volume_initialize(&volume_, &error) != 1) {
            reason = takeReason(error);
            return false;
        }
        if (shadowCalls().libvshadow_volume_open_file_io_handle(volume_, handle_, LIBVSHADOW_OPEN_READ, &error) != 1) {
            reason = QStringLiteral("目录无法读出（%1）").arg(takeReason(error));
            // Freed without a close, since it was never opened; the cleared pointer makes the
            // destructor pass over it.
            shadowCalls().libvshadow_volume_free(&volume_, nullptr);
            return false;
        }
        return true;
    }

    int storeCount(QString& reason) {
        // Takes the lock itself, so a caller must not already hold it: std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> guard(lock);
        libvshadow_error_t* error = nullptr;
        int count = 0;
        if (shadowCalls().libvshadow_volume_get_number_of_stores(volume_, &count, &error) != 1) {
            reason = QStringLiteral("目录无法读出（%1）").arg(takeReason(error));
            return -1;
        }
        return count;
    }

    // Public together with volume_, because the functions that work on stores call the library
    // directly and must hold this lock while they do.
    std::mutex lock;
    libvshadow_volume_t* volume_ = nullptr;

private:
    libbfio_handle_t* handle_ = nullptr;
};

// The drive with the volume's sectors as one snapshot kept them.
class ShadowCopySource : public platform::SectorSource {
public:
    // Takes over the store, which must come from this catalog. from and to are byte offsets on the
    // drive, with to just past the snapshot's last byte.
    ShadowCopySource(std::shared_ptr<platform::SectorSource> drive, std::shared_ptr<ShadowVolume> catalog,
                     libvshadow_store_t* store, int index, std::uint64_t from, std::uint64_t to)
        : drive_(std::move(drive)), catalog_(std::move(catalog)), store_(store), index_(index), from_(from), to_(to) {}
    ~ShadowCopySource() override {
        // The store is freed under the lock because other stores of the catalog may be in use. The
        // guard ends with this body, before the members go, so the mutex is not destroyed while
        // locked.
        std::lock_guard<std::mutex> guard(catalog_->lock);
        shadowCalls().libvshadow_store_free(&store_, nullptr);
    }

    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        std::uint64_t end = 0;
        // A request that wraps around or passes the drive's end fails whole, before anything is
        // written to the buffer.
        if (__builtin_add_overflow(offset, count, &end) || end > drive_->sizeBytes()) return false;
        auto* out = static_cast<std::uint8_t*>(buffer);
        // The parts that follow are read even when an earlier one failed, since each read stands
        // before the && with whole; the result is true only if all of them succeeded.
        bool whole = true;
        // Before the volume, the volume, after it: each from where it lies.
        if (offset < from_) {
            const std::uint64_t upTo = std::min(end, from_);
            whole = drive_->readAt(offset, out, static_cast<std::size_t>(upTo - offset)) && whole;
        }
        // The request is cut to the snapshot's range. For a volume at bytes 4096 to 8192, a read
        // of 1024 bytes at 3584 takes 512 from the drive and 512 from the snapshot's start. An
        // empty overlap gives inFrom >= inTo and is passed over.
        const std::uint64_t inFrom = std::max(offset, from_);
        const std::uint64_t inTo = std::min(end, to_);
        if (inFrom < inTo) whole = readSnapshot(inFrom, out + (inFrom - offset), inTo - inFrom) && whole;
        if (end > to_) {
            const std::uint64_t after = std::max(offset, to_);
            whole = drive_->readAt(after, out + (after - offset), static_cast<std::size_t>(end - after)) && whole;
        }
        return whole;
    }
    std::uint64_t sizeBytes() const override { return drive_->sizeBytes(); }
    // The drive's path, so that the guards keep copies and images off the
    // drive; a bad-sector map of its own, so that a sector of the snapshot
    // that cannot be read is not taken for the drive's sector of that number.
    std::string path() const override { return drive_->path(); }
    std::string sectorMapKey() const override {
        // The number counts from 1, so the snapshot with index 0 ends in "#shadow-copy-1".
        // Snapshots of one drive thus get different keys.
        return drive_->sectorMapKey() + "#shadow-copy-" + std::to_string(index_ + 1);
    }
    std::uint32_t reportedSectorSize() const override { return drive_->reportedSectorSize(); }
    std::uint32_t chosenSectorSize() const override { return drive_->chosenSectorSize(); }

private:
    bool readSnapshot(std::uint64_t offset, std::uint8_t* out, std::uint64_t count) {
        std::lock_guard<std::mutex> guard(catalog_->lock);
        libvshadow_error_t* error = nullptr;
        const ssize_t got = shadowCalls().libvshadow_store_read_buffer_at_offset(store_, out, static_cast<std::size_t>(count),
                                                                   static_cast<off64_t>(offset - from_), &error);
        if (error) shadowCalls().libvshadow_error_free(&error);
        // A short read counts as failed, so the caller is not told that a partly filled buffer is
        // whole.
        return got >= 0 && static_cast<std::uint64_t>(got) == count;
    }

    // Held together with the catalog, so both outlive the store however soon the code that opened
    // the snapshot lets go of them.
    std::shared_ptr<platform::SectorSource> drive_;
    std::shared_ptr<ShadowVolume> catalog_;
    libvshadow_store_t* store_;
    int index_;
    std::uint64_t from_;
    std::uint64_t to_;
};

// Everything later that multiplies a place into bytes relies on this check: start is not negative,
// there is at least one sector, and the end fits both a signed 64-bit byte offset and the drive.
bool volumeFits(const std::shared_ptr<platform::SectorSource>& drive, ShadowVolumePlace place) {
    if (!drive || place.start < 0 || place.sectors <= 0) return false;
    std::int64_t end = 0;
    if (__builtin_add_overflow(place.start, place.sectors, &end) ||
        end > std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(platform::kSectorBytes))
        return false;
    // The end is exclusive: on a drive of 1000 sectors, a volume of 100 sectors at 900 fits and
    // one of 101 does not.
    return static_cast<std::uint64_t>(end) * platform::kSectorBytes <= drive->sizeBytes();
}

bool hasHeader(const std::shared_ptr<platform::SectorSource>& drive, ShadowVolumePlace place) {
    // The header's sector ends at 0x1E00 + 512 = 8192 bytes, so a smaller volume cannot hold one.
    // volumeFits() has to come first, as it makes the multiplication sound.
    if (!volumeFits(drive, place) || static_cast<std::uint64_t>(place.sectors) * platform::kSectorBytes < kHeaderOffset + 512)
        return false;
    SectorReader reader;
    reader.setDriveHandle(drive);
    std::uint8_t sector[512] = {};
    const std::uint64_t at = static_cast<std::uint64_t>(place.start) * platform::kSectorBytes + kHeaderOffset;
    // Just the identifier is compared. A header that matches but leads to a broken catalog is
    // reported later, as damage and not as absence.
    return reader.read512(at, sector) && std::memcmp(sector, kShadowIdentifier, sizeof kShadowIdentifier) == 0;
}

// The store of snapshot `index`, opened and read once, or null with why not.
libvshadow_store_t* openStore(ShadowVolume& catalog, int index, QString& reason) {
    // Locks for the whole of the call, so it must be called without the lock. The store returned
    // belongs to the caller, who frees it under the lock again.
    std::lock_guard<std::mutex> guard(catalog.lock);
    libvshadow_error_t* error = nullptr;
    libvshadow_store_t* store = nullptr;
    if (shadowCalls().libvshadow_volume_get_store(catalog.volume_, index, &store, &error) != 1) {
        reason = shadowDamageText(QStringLiteral("存储无法读出（%1）").arg(takeReason(error)));
        return nullptr;
    }
    // 1 means the store's data lies in this volume, 0 that it does not, and anything else is an
    // error. The two failing cases get different reasons, because a store kept elsewhere is not
    // damaged.
    const int inVolume = shadowCalls().libvshadow_store_has_in_volume_data(store, &error);
    if (inVolume != 1) {
        if (error) shadowCalls().libvshadow_error_free(&error);
        shadowCalls().libvshadow_store_free(&store, nullptr);
        reason = inVolume == 0 ? kShadowStoreElsewhere : shadowDamageText(QStringLiteral("存储无法读出"));
        return nullptr;
    }
    // The first read takes in the store's block list: a store that does not
    // hold together fails here, not in the middle of a scan.
    std::uint8_t probe[512];
    // The bytes read are thrown away; what counts is that all 512 arrive.
    if (shadowCalls().libvshadow_store_read_buffer_at_offset(store, probe, sizeof probe, 0, &error) != static_cast<ssize_t>(sizeof probe)) {
        reason = shadowDamageText(QStringLiteral("存储的块列表无法读出（%1）").arg(takeReason(error)));
        shadowCalls().libvshadow_store_free(&store, nullptr);
        return nullptr;
    }
    return store;
}

}  // namespace

// Without a header the catalog goes back as it was constructed. With one, present is set before
// the opening is tried, so a damaged catalog can be told from a volume that has no shadow copies.
ShadowCatalog readShadowCatalog(const std::shared_ptr<platform::SectorSource>& drive, ShadowVolumePlace place) {
    ShadowCatalog catalog;
    if (!hasHeader(drive, place)) return catalog;
    catalog.present = true;
    // Lives for this call only; the entries returned are plain values that refer to no library
    // object.
    ShadowVolume volume;
    QString reason;
    if (!volume.open(drive, place, reason)) {
        catalog.damage = shadowDamageText(reason);
        return catalog;
    }
    const int count = volume.storeCount(reason);
    if (count < 0) {
        catalog.damage = shadowDamageText(reason);
        return catalog;
    }
    for (int i = 0; i < count; ++i) {
        // An entry is added even when its store cannot be had, so that the copies keep the
        // catalog's numbering and one bad store does not hide the others.
        ShadowCopyEntry entry;
        entry.index = i;
        std::lock_guard<std::mutex> guard(volume.lock);
        libvshadow_store_t* store = nullptr;
        libvshadow_error_t* error = nullptr;
        if (shadowCalls().libvshadow_volume_get_store(volume.volume_, i, &store, &error) == 1) {
            std::uint64_t created = 0;
            if (shadowCalls().libvshadow_store_get_creation_time(store, &created, &error) == 1) entry.created = created;
            // An error counts like a store that is not on the volume, as only 1 is taken for yes.
            entry.storeOnVolume = shadowCalls().libvshadow_store_has_in_volume_data(store, &error) == 1;
            shadowCalls().libvshadow_store_free(&store, nullptr);
        }
        if (error) shadowCalls().libvshadow_error_free(&error);
        catalog.copies.push_back(entry);
    }
    return catalog;
}

// Returns null when the snapshot cannot be opened, with the reason in problem if that is given; on
// success problem is set to an empty string.
std::shared_ptr<platform::SectorSource> openShadowCopy(const std::shared_ptr<platform::SectorSource>& drive,
                                                       ShadowVolumePlace place, int index, QString* problem) {
    QString reason;
    std::shared_ptr<platform::SectorSource> source;
    if (!hasHeader(drive, place)) {
        reason = shadowDamageText(QStringLiteral("卷上找不到卷影副本的目录"));
    } else {
        // Shared, because the source returned goes on reading through this catalog after the
        // function has ended.
        auto catalog = std::make_shared<ShadowVolume>();
        QString why;
        if (!catalog->open(drive, place, why)) {
            reason = shadowDamageText(why);
        } else {
            const int count = catalog->storeCount(why);
            if (count < 0) reason = shadowDamageText(why);
            else if (index < 0 || index >= count) reason = shadowDamageText(QStringLiteral("目录中没有这个卷影副本"));
            else if (libvshadow_store_t* store = openStore(*catalog, index, reason)) {
                const std::uint64_t from = static_cast<std::uint64_t>(place.start) * platform::kSectorBytes;
                std::uint64_t bytes = static_cast<std::uint64_t>(place.sectors) * platform::kSectorBytes;
                size64_t kept = 0;
                // The snapshot may record a smaller volume than the place given. With 1000 MiB
                // given and 900 recorded, the last 100 MiB are read from the drive. The smaller
                // length is used, so the range stays within the volume checked above; a failed
                // call or a 0 keeps the given length.
                if (shadowCalls().libvshadow_store_get_volume_size(store, &kept, nullptr) == 1 && kept > 0) bytes = std::min<std::uint64_t>(bytes, kept);
                source = std::make_shared<ShadowCopySource>(drive, catalog, store, index, from, from + bytes);
            }
        }
    }
    if (problem) *problem = reason;
    return source;
}

// Gives one sorted list of block numbers per snapshot, in index order. After a false return the
// stores may hold just the lists gathered so far, so they count only when the result is true.
bool shadowStoreBlocks(const std::shared_ptr<platform::SectorSource>& drive, ShadowVolumePlace place,
                       std::vector<std::vector<std::uint64_t>>& stores) {
    stores.clear();
    if (!hasHeader(drive, place)) return false;
    ShadowVolume catalog;
    QString reason;
    if (!catalog.open(drive, place, reason)) return false;
    const int count = catalog.storeCount(reason);
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
        libvshadow_store_t* store = openStore(catalog, i, reason);
        // One snapshot that cannot be opened fails the whole call, since a list with a gap would
        // make its blocks look untouched.
        if (!store) return false;
        std::vector<std::uint64_t> blocks;
        // Taken only now because openStore() locks for itself; taking it earlier would deadlock.
        std::lock_guard<std::mutex> guard(catalog.lock);
        int blockCount = 0;
        bool whole = shadowCalls().libvshadow_store_get_number_of_blocks(store, &blockCount, nullptr) == 1 && blockCount >= 0;
        // The first block that cannot be read clears whole and ends the loop.
        for (int b = 0; whole && b < blockCount; ++b) {
            libvshadow_block_t* block = nullptr;
            off64_t original = 0, relative = 0, offset = 0;
            uint32_t flags = 0, bitmap = 0;
            whole = shadowCalls().libvshadow_store_get_block_by_index(store, b, &block, nullptr) == 1 &&
                    shadowCalls().libvshadow_block_get_values(block, &original, &relative, &offset, &flags, &bitmap, nullptr) == 1;
            // Tested on its own, because the block may have been had while reading its values
            // failed.
            if (block) shadowCalls().libvshadow_block_free(&block, nullptr);
            // Both where the block stands and where a forwarder sends it:
            // more blocks only make more files be compared byte by byte.
            if (whole && original >= 0) blocks.push_back(static_cast<std::uint64_t>(original) / kShadowBlockBytes);
            // A byte offset becomes a block number by whole division, so every offset inside a
            // block gives the same number. Negative offsets name no place and are left out.
            if (whole && relative >= 0) blocks.push_back(static_cast<std::uint64_t>(relative) / kShadowBlockBytes);
        }
        // Freed before the check of whole, so that both ways out of the round release it, and
        // still under the lock.
        shadowCalls().libvshadow_store_free(&store, nullptr);
        if (!whole) return false;
        // Sorting comes first because unique() drops only neighbours that are equal: 7, 3, 7
        // becomes 3, 7.
        std::sort(blocks.begin(), blocks.end());
        blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
        stores.push_back(std::move(blocks));
    }
    return true;
}
