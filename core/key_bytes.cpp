#include "core/key_bytes.h"

#include <openssl/crypto.h>

namespace secret {

void KeyBytes::append(const std::uint8_t* data, std::size_t size) {
    if (bytes_.size() + size > bytes_.capacity()) {
        // A growing vector would leave the old buffer unwiped in the heap.
        std::vector<std::uint8_t> bigger;
        bigger.reserve((bytes_.size() + size) * 2 + 16);
        bigger.assign(bytes_.begin(), bytes_.end());
        wipe();
        bytes_ = std::move(bigger);
    }
    bytes_.insert(bytes_.end(), data, data + size);
}

void KeyBytes::wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

}  // namespace secret
