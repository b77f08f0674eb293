#pragma once
// Bytes of a secret or of key material: wiped (OPENSSL_cleanse) when they
// are let go, so that a password, a recovery key or a derived key does not
// linger in freed memory. Not copyable: a key has one owner and moves.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace secret {

class KeyBytes {
public:
    KeyBytes() = default;
    explicit KeyBytes(std::size_t size) : bytes_(size, 0) {}
    KeyBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    ~KeyBytes() { wipe(); }
    KeyBytes(KeyBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    KeyBytes& operator=(KeyBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // Appends without leaving an unwiped copy behind: the room is made first.
    void append(const std::uint8_t* data, std::size_t size);
    // A copy, for the one that must outlive this one.
    KeyBytes copy() const { return KeyBytes(bytes_.data(), bytes_.size()); }
    // Wipes and empties.
    void wipe();

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace secret
