#include "bitlocker/decrypted_source.h"

#include "bitlocker/elephant.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bitlocker {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

bool isXts(Cipher c) { return c == Cipher::Aes128Xts || c == Cipher::Aes256Xts; }
bool isElephant(Cipher c) { return c == Cipher::Aes128CbcElephant || c == Cipher::Aes256CbcElephant; }

const EVP_CIPHER* dataCipher(Cipher c) {
    switch (c) {
    case Cipher::Aes128Xts: return EVP_aes_128_xts();
    case Cipher::Aes256Xts: return EVP_aes_256_xts();
    case Cipher::Aes128Cbc:
    case Cipher::Aes128CbcElephant: return EVP_aes_128_cbc();
    case Cipher::Aes256Cbc:
    case Cipher::Aes256CbcElephant: return EVP_aes_256_cbc();
    }
    return nullptr;
}

const EVP_CIPHER* ecbOfSize(std::size_t keyBytes) { return keyBytes == 32 ? EVP_aes_256_ecb() : EVP_aes_128_ecb(); }

void littleEndian128(std::uint64_t value, std::uint8_t (&out)[16]) {
    std::memset(out, 0, 16);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The contexts of one volume's keys: the sector cipher, and for CBC the
// AES-ECB contexts of its IVs and of Elephant's sector keys.
class SectorCrypt {
public:
    SectorCrypt(Cipher cipher, const KeyBytes& fvek, const KeyBytes& tweak, bool encrypt)
        : cipher_(cipher), encrypt_(encrypt), data_(EVP_CIPHER_CTX_new()) {
        ok_ = data_ && fvek.size() == cipherKeyBytes(cipher) &&
              EVP_CipherInit_ex(data_.get(), dataCipher(cipher), nullptr, fvek.data(), nullptr, encrypt ? 1 : 0) == 1;
        // CBC decrypting would hold the last block back for a padding that
        // sectors do not have. XTS has none, and its context is set up again
        // for every sector: the flag would cost a parameter call each time.
        if (ok_ && !isXts(cipher)) EVP_CIPHER_CTX_set_padding(data_.get(), 0);
        if (ok_ && !isXts(cipher)) {
            iv_.reset(EVP_CIPHER_CTX_new());
            ok_ = iv_ && EVP_EncryptInit_ex(iv_.get(), ecbOfSize(fvek.size()), nullptr, fvek.data(), nullptr) == 1;
            if (ok_) EVP_CIPHER_CTX_set_padding(iv_.get(), 0);
        }
        if (ok_ && isElephant(cipher)) {
            sectorKey_.reset(EVP_CIPHER_CTX_new());
            ok_ = tweak.size() == fvek.size() && sectorKey_ &&
                  EVP_EncryptInit_ex(sectorKey_.get(), ecbOfSize(tweak.size()), nullptr, tweak.data(), nullptr) == 1;
            if (ok_) EVP_CIPHER_CTX_set_padding(sectorKey_.get(), 0);
        }
    }
    bool ok() const { return ok_; }

    // One sector at byte offset `offset` of the volume, in place.
    bool run(std::uint64_t offset, std::uint8_t* sector, std::size_t bytes) {
        if (!ok_ || bytes == 0 || bytes % 16 != 0) return false;
        std::uint8_t iv[16];
        if (isXts(cipher_)) {
            littleEndian128(offset / bytes, iv);
        } else if (!ecb(iv_.get(), offset, iv)) {
            return false;
        }
        std::uint8_t key[32];
        if (isElephant(cipher_)) {
            std::uint8_t second[16];
            if (!ecb(sectorKey_.get(), offset, key)) return false;
            littleEndian128(offset, second);
            second[15] = 0x80;
            int n = 0;
            if (EVP_EncryptUpdate(sectorKey_.get(), key + 16, &n, second, 16) != 1 || n != 16) return false;
        }
        if (encrypt_ && isElephant(cipher_)) {
            for (std::size_t i = 0; i < bytes; ++i) sector[i] ^= key[i % 32];
            diffuse(sector, bytes);
        }
        int n = 0;
        const int length = static_cast<int>(bytes);
        if (EVP_CipherInit_ex(data_.get(), nullptr, nullptr, nullptr, iv, -1) != 1 ||
            EVP_CipherUpdate(data_.get(), sector, &n, sector, length) != 1 || n != length)
            return false;
        if (!encrypt_ && isElephant(cipher_)) {
            undiffuse(sector, bytes);
            for (std::size_t i = 0; i < bytes; ++i) sector[i] ^= key[i % 32];
        }
        OPENSSL_cleanse(key, sizeof key);
        return true;
    }

private:
    static bool ecb(EVP_CIPHER_CTX* ctx, std::uint64_t offset, std::uint8_t* out) {
        std::uint8_t block[16];
        littleEndian128(offset, block);
        int n = 0;
        return EVP_EncryptUpdate(ctx, out, &n, block, 16) == 1 && n == 16;
    }

    Cipher cipher_;
    bool encrypt_;
    bool ok_ = false;
    Ctx data_, iv_, sectorKey_;
};

// Reads per request at most this much of the drive at once.
constexpr std::size_t kChunkBytes = 1 << 20;

// A thread of its own that decrypts the part of a large read it is given,
// with cipher contexts of its own; it waits for work between reads.
class Helper {
public:
    using Job = std::function<bool(SectorCrypt&)>;
    Helper(Cipher cipher, const KeyBytes& fvek, const KeyBytes& tweak)
        : crypt_(cipher, fvek, tweak, false), thread_([this] { run(); }) {}
    ~Helper() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void give(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(job);
            done_ = false;
        }
        wake_.notify_one();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        return ok_;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || job_; });
            if (quit_) return;
            Job job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            const bool ok = job(crypt_);
            lock.lock();
            ok_ = ok;
            done_ = true;
            finished_.notify_one();
        }
    }

    SectorCrypt crypt_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    Job job_;
    bool done_ = true, ok_ = true, quit_ = false;
    std::thread thread_;
};

class DecryptedSource : public platform::SectorSource {
public:
    DecryptedSource(std::shared_ptr<platform::SectorSource> drive, std::uint64_t start, std::uint64_t bytes,
                    const Metadata& metadata, Unlocked keys)
        : drive_(std::move(drive)), start_(start), bytes_(bytes), sector_(metadata.header.sectorSize),
          metadata_(metadata), keys_(std::move(keys)),
          crypt_(keys_.cipher, keys_.fvek, keys_.tweak, false) {
        // The sectors kept elsewhere cannot reach past the volume.
        relocatedBytes_ = metadata.relocatedBytes;
        if (metadata.relocatedOffset >= bytes || relocatedBytes_ > bytes - metadata.relocatedOffset ||
            relocatedBytes_ > bytes)
            relocatedBytes_ = 0;
        relocatedBytes_ -= relocatedBytes_ % sector_;
        const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        for (unsigned i = 1; i < cores; ++i)
            helpers_.push_back(std::make_unique<Helper>(keys_.cipher, keys_.fvek, keys_.tweak));
    }

    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (count == 0) return true;
        if (offset > bytes_ || count > bytes_ - offset || !crypt_.ok()) return false;
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::lock_guard<std::mutex> lock(mutex_);
        // Whole sectors (the reads of the sector reader) are decrypted where
        // they are asked for: no copy through a buffer of our own.
        if (offset % sector_ == 0 && count % sector_ == 0) {
            while (count > 0) {
                const std::size_t n = std::min<std::size_t>(count, kChunkBytes);
                if (!plainSpan(offset, out, n)) return false;
                out += n;
                offset += n;
                count -= n;
            }
            return true;
        }
        while (count > 0) {
            // Whole sectors around the part asked for, a chunk at a time.
            const std::uint64_t first = offset - offset % sector_;
            const std::uint64_t end = std::min<std::uint64_t>(
                bytes_, ((offset + std::min<std::size_t>(count, kChunkBytes) + sector_ - 1) / sector_) * sector_);
            const std::size_t span = static_cast<std::size_t>(end - first);
            chunk_.resize(span);
            if (!plainSpan(first, chunk_.data(), span)) return false;
            const std::size_t skip = static_cast<std::size_t>(offset - first);
            const std::size_t take = std::min<std::size_t>(count, span - skip);
            std::memcpy(out, chunk_.data() + skip, take);
            out += take;
            offset += take;
            count -= take;
        }
        return true;
    }
    std::uint64_t sizeBytes() const override { return bytes_; }
    std::string path() const override { return drive_->path(); }
    std::uint32_t reportedSectorSize() const override { return drive_->reportedSectorSize(); }
    std::uint32_t chosenSectorSize() const override { return drive_->chosenSectorSize(); }

private:
    bool hiddenAt(std::uint64_t at) const {
        for (const std::uint64_t block : metadata_.header.metadataOffsets)
            if (at >= block && at - block < kMetadataBlockBytes) return true;
        return relocatedBytes_ > 0 && at >= metadata_.relocatedOffset && at - metadata_.relocatedOffset < relocatedBytes_;
    }

    // The volume's bytes [first, first + span), whole sectors (a ragged
    // last one read as far as it goes and left plain). A large span is
    // read and decrypted in parts: the helpers take theirs while this
    // thread does the first, each reading its own part of the drive.
    bool plainSpan(std::uint64_t first, std::uint8_t* out, std::size_t span) {
        if (span < kParallelBytes || helpers_.empty()) return part(crypt_, first, out, 0, span);
        const std::size_t parts = helpers_.size() + 1;
        const std::size_t sectors = (span + sector_ - 1) / sector_;
        const std::size_t each = (sectors + parts - 1) / parts * sector_;
        for (std::size_t h = 0; h < helpers_.size(); ++h) {
            const std::size_t from = std::min(span, (h + 1) * each);
            const std::size_t to = std::min(span, from + each);
            helpers_[h]->give([this, first, out, from, to](SectorCrypt& crypt) { return part(crypt, first, out, from, to); });
        }
        bool ok = part(crypt_, first, out, 0, std::min(span, each));
        for (const auto& helper : helpers_) ok = helper->wait() && ok;
        return ok;
    }

    // Bytes [from, to) of a span at volume offset `first` (sector-aligned
    // parts), read from the drive and decrypted in place.
    bool part(SectorCrypt& crypt, std::uint64_t first, std::uint8_t* out, std::size_t from, std::size_t to) const {
        if (from >= to) return true;
        if (!drive_->readAt(start_ + first + from, out + from, to - from)) return false;
        for (std::size_t at = from; at < to; at += sector_) {
            const std::uint64_t v = first + at;
            const std::size_t n = std::min<std::size_t>(sector_, to - at);
            if (v < relocatedBytes_) {
                // The moved first sectors, read from their place.
                const std::uint64_t stored = metadata_.relocatedOffset + v;
                if (!drive_->readAt(start_ + stored, out + at, n)) return false;
                if (stored < metadata_.encryptedBytes && n == sector_ && !crypt.run(stored, out + at, n)) return false;
                continue;
            }
            if (hiddenAt(v)) {
                std::memset(out + at, 0, n);
                continue;
            }
            if (v >= metadata_.encryptedBytes || n != sector_) continue;
            if (!crypt.run(v, out + at, n)) return false;
        }
        return true;
    }

    // From this many bytes on, a read is decrypted on several threads.
    static constexpr std::size_t kParallelBytes = 256 * 1024;

    std::shared_ptr<platform::SectorSource> drive_;
    std::uint64_t start_, bytes_;
    std::uint32_t sector_;
    Metadata metadata_;
    Unlocked keys_;
    SectorCrypt crypt_;
    std::vector<std::unique_ptr<Helper>> helpers_;  // started once, each with its own contexts
    std::uint64_t relocatedBytes_ = 0;
    std::mutex mutex_;
    std::vector<std::uint8_t> chunk_;
};

}  // namespace

std::optional<Metadata> readMetadata(platform::SectorSource& drive, std::uint64_t start, std::uint64_t bytes,
                                     ParseError* error) {
    ParseError why = ParseError::Signature;
    auto done = [&](std::optional<Metadata> m) {
        if (error) *error = m ? ParseError::None : why;
        return m;
    };
    std::vector<std::uint8_t> sector(512);
    if (!drive.readAt(start, sector.data(), sector.size())) return done(std::nullopt);
    const auto header = parseVolumeHeader(ByteView(sector.data(), sector.size()));
    if (!header) return done(std::nullopt);
    std::vector<std::uint8_t> block(kMetadataBlockBytes);
    for (const std::uint64_t offset : header->metadataOffsets) {
        if (offset == 0 || offset >= bytes) continue;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kMetadataBlockBytes, bytes - offset));
        std::fill(block.begin(), block.end(), 0);
        if (!drive.readAt(start + offset, block.data(), n)) continue;
        Metadata m;
        m.header = *header;
        why = parseMetadataBlock(ByteView(block.data(), n), m);
        if (why == ParseError::None) return done(std::move(m));
    }
    return done(std::nullopt);
}

std::unique_ptr<platform::SectorSource> decryptedSource(std::shared_ptr<platform::SectorSource> drive,
                                                        std::uint64_t start, std::uint64_t bytes,
                                                        const Metadata& metadata, Unlocked keys) {
    if (!drive || !keys.opened) return nullptr;
    return std::make_unique<DecryptedSource>(std::move(drive), start, bytes, metadata, std::move(keys));
}

bool isDecryptedSource(const platform::SectorSource* source) {
    return dynamic_cast<const DecryptedSource*>(source) != nullptr;
}

bool encryptSector(Cipher cipher, const KeyBytes& fvek, const KeyBytes& tweak, std::uint64_t offset,
                   std::uint8_t* sector, std::size_t bytes) {
    SectorCrypt crypt(cipher, fvek, tweak, true);
    return crypt.run(offset, sector, bytes);
}

}  // namespace bitlocker
