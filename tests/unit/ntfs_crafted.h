#pragma once
// Hand-made FILE records and INDX blocks for the parsers' edge cases.
//
// Bytes are written as the file system means them; finish() then does what
// NTFS does before writing: moves the last two bytes of every sector into
// the update sequence array and puts the sequence number in their place.
// So a name or run written across a sector end lands split exactly as on a
// real disk.

#include "ntfs/mft_record.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace crafted {

template <std::size_t N>
struct Sectors {
    std::array<std::uint8_t, N> b{};

    void put8(int off, std::uint8_t v) { b.at(off) = v; }
    void put16(int off, std::uint16_t v) { put8(off, v & 0xFF), put8(off + 1, v >> 8); }
    void put32(int off, std::uint32_t v) { put16(off, v & 0xFFFF), put16(off + 2, v >> 16); }
    void put64(int off, std::uint64_t v) { put32(off, v & 0xFFFFFFFF), put32(off + 4, v >> 32); }
    void putBytes(int off, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) put8(off + static_cast<int>(i), bytes[i]);
    }
    void putUtf16(int off, const QString& s) {
        for (int i = 0; i < s.size(); ++i) put16(off + 2 * i, s.at(i).unicode());
    }
    // The write-side fixup with the array at `arrayOffset`.
    void applyFixups(int arrayOffset, std::uint16_t usn) {
        put16(arrayOffset, usn);
        for (std::size_t k = 1; k <= N / 512; ++k) {
            const int end = static_cast<int>(512 * k - 2);
            put16(arrayOffset + 2 * static_cast<int>(k), static_cast<std::uint16_t>(b[end] | (b[end + 1] << 8)));
            put16(end, usn);
        }
    }
};

// A FILE record: header, then attributes appended in order from 0x38.
struct Record : Sectors<1024> {
    int next = 0x38;

    explicit Record(std::uint32_t number, std::uint16_t flags = 1) {
        std::memcpy(b.data(), "FILE", 4);
        put16(0x04, 0x30);
        put16(0x06, 3);
        put16(0x14, 0x38);
        put16(0x16, flags);
        put32(0x2C, number);
    }

    // An attribute of `length` bytes at the next place (or at `at`).
    int attribute(std::uint32_t type, int length, int at = -1) {
        const int off = at >= 0 ? at : next;
        put32(off, type);
        put32(off + 4, static_cast<std::uint32_t>(length));
        next = off + length;
        return off;
    }
    int resident(std::uint32_t type, const std::vector<std::uint8_t>& value, int at = -1) {
        const int length = (0x18 + static_cast<int>(value.size()) + 7) & ~7;
        const int off = attribute(type, length, at);
        put32(off + 0x10, static_cast<std::uint32_t>(value.size()));
        put16(off + 0x14, 0x18);
        putBytes(off + 0x18, value);
        return off;
    }
    int fileName(std::uint32_t parent, const QString& name, std::uint8_t nameSpace = 1, int at = -1) {
        std::vector<std::uint8_t> v(0x42 + 2 * name.size(), 0);
        v[0] = parent & 0xFF, v[1] = (parent >> 8) & 0xFF, v[2] = (parent >> 16) & 0xFF, v[3] = parent >> 24;
        v[0x40] = static_cast<std::uint8_t>(name.size());
        v[0x41] = nameSpace;
        for (int i = 0; i < name.size(); ++i) {
            v[0x42 + 2 * i] = name.at(i).unicode() & 0xFF;
            v[0x43 + 2 * i] = name.at(i).unicode() >> 8;
        }
        return resident(0x30, v, at);
    }
    // A non-resident attribute whose run list follows its 0x40-byte header.
    int nonResident(std::uint32_t type, const std::vector<std::uint8_t>& runs, std::uint64_t realSize = 0,
                    int at = -1) {
        const int length = (0x40 + static_cast<int>(runs.size()) + 1 + 7) & ~7;
        const int off = attribute(type, length, at);
        put8(off + 0x08, 1);
        put16(off + 0x20, 0x40);
        put64(off + 0x30, realSize);
        putBytes(off + 0x40, runs);
        return off;
    }
    void end(int at = -1) {
        const int off = at >= 0 ? at : next;
        put32(off, 0xFFFFFFFF);
        next = off + 8;
    }
    MftRecord finish(std::uint16_t usn = 0x0A0B) {
        applyFixups(0x30, usn);
        MftRecord r;
        std::copy(b.begin(), b.end(), r.bytes.begin());
        r.size = static_cast<int>(b.size());
        return r;
    }
};

// An INDX block of 4096 bytes with directory entries from 0x40.
struct IndexBlock : Sectors<4096> {
    int next = 0x40;

    IndexBlock() {
        std::memcpy(b.data(), "INDX", 4);
        put16(0x04, 0x28);
        put16(0x06, 9);
        put32(0x18, 0x40 - 0x18);
    }
    int entry(std::uint32_t reference, std::uint32_t parent, const QString& name, std::uint8_t nameSpace = 1,
              int at = -1) {
        const int off = at >= 0 ? at : next;
        const int length = (0x52 + 2 * name.size() + 7) & ~7;
        put32(off, reference);
        put16(off + 0x08, static_cast<std::uint16_t>(length));
        put16(off + 0x0A, static_cast<std::uint16_t>(0x42 + 2 * name.size()));
        put32(off + 0x10, parent);
        put8(off + 0x50, static_cast<std::uint8_t>(name.size()));
        put8(off + 0x51, nameSpace);
        putUtf16(off + 0x52, name);
        next = off + length;
        return off;
    }
    // The closing entry, and the in-use size that ends with it.
    void close() {
        put16(next + 0x08, 0x10);
        put16(next + 0x0C, 0x02);
        next += 0x10;
        put32(0x1C, static_cast<std::uint32_t>(next - 0x18));
        put32(0x20, 4096 - 0x18);
    }
    std::array<std::uint8_t, 4096> finish(std::uint16_t usn = 0x0C0D) {
        applyFixups(0x28, usn);
        return b;
    }
};

inline QString name16(const char16_t* s) { return QString::fromUtf16(s); }

}  // namespace crafted
