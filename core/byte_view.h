#pragma once
// A bounds-checked little-endian view of a buffer read from a disk.
//
// Every on-disk structure is interpreted through this view. A read that would
// leave the view yields 0 and sets the view's `overrun` flag, so a parser never
// touches memory outside its buffer, whatever the bytes on the disk say.

#include <cstddef>
#include <cstdint>

class ByteView {
public:
    ByteView() = default;
    ByteView(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    bool overrun() const { return overrun_; }

    // True when `count` bytes starting at `offset` lie inside the view.
    bool contains(std::int64_t offset, std::int64_t count = 1) const {
        return offset >= 0 && count >= 0 && static_cast<std::uint64_t>(offset) <= size_ &&
               static_cast<std::uint64_t>(count) <= size_ - static_cast<std::uint64_t>(offset);
    }

    std::uint8_t u8(std::int64_t off) const { return static_cast<std::uint8_t>(le(off, 1)); }
    std::uint16_t u16(std::int64_t off) const { return static_cast<std::uint16_t>(le(off, 2)); }
    std::uint32_t u32(std::int64_t off) const { return static_cast<std::uint32_t>(le(off, 4)); }
    std::uint64_t u64(std::int64_t off) const { return le(off, 8); }
    std::int32_t i32(std::int64_t off) const { return static_cast<std::int32_t>(u32(off)); }
    std::int64_t i64(std::int64_t off) const { return static_cast<std::int64_t>(u64(off)); }

    // Unsigned little-endian number of `width` bytes (0..8).
    std::uint64_t le(std::int64_t off, int width) const {
        if (width <= 0) return 0;
        if (width > 8 || !contains(off, width)) {
            overrun_ = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) v = (v << 8) | data_[off + i];
        return v;
    }

    // Signed little-endian number of `width` bytes, sign-extended from its top bit.
    std::int64_t sle(std::int64_t off, int width) const {
        std::uint64_t v = le(off, width);
        if (width > 0 && width < 8 && (v >> (8 * width - 1)) & 1) v |= ~std::uint64_t(0) << (8 * width);
        return static_cast<std::int64_t>(v);
    }

    bool matches(std::int64_t off, const char* text, std::size_t n) const {
        if (!contains(off, static_cast<std::int64_t>(n))) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (data_[off + i] != static_cast<std::uint8_t>(text[i])) return false;
        return true;
    }

    // A sub-view; an out-of-range request gives an empty view.
    ByteView sub(std::int64_t off, std::int64_t count) const {
        if (!contains(off, count)) return ByteView();
        return ByteView(data_ + off, static_cast<std::size_t>(count));
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    mutable bool overrun_ = false;
};
