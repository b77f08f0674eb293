/*
 * Mixes a sector's 32-bit words in place, one way for reading and the other for writing. Both
 * directions load the bytes into a word array, run their cycles there and store the result back.
 * Each undoes the other: the same steps run in reverse order, with subtraction in place of
 * addition.
 */
#include "bitlocker/elephant.h"

#include <cstring>
#include <vector>

namespace bitlocker {

namespace {

constexpr int kRotA[4] = {9, 0, 13, 0};
constexpr int kRotB[4] = {0, 10, 0, 25};
constexpr int kCyclesA = 5;
constexpr int kCyclesB = 3;

// A shift by 32 is undefined for a 32-bit value, so the zero entries of the rotation tables take
// their own way out.
std::uint32_t rotl(std::uint32_t v, int r) { return r == 0 ? v : (v << r) | (v >> (32 - r)); }

std::uint32_t load(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void store(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

template <class Fn>
void onWords(std::uint8_t* sector, std::size_t bytes, Fn&& fn) {
    const std::size_t n = bytes / 4;
    std::vector<std::uint32_t> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = load(sector + 4 * i);
    fn(d.data(), n);
    for (std::size_t i = 0; i < n; ++i) store(sector + 4 * i, d[i]);
}

}  // namespace

void undiffuse(std::uint8_t* sector, std::size_t bytes) {
    // With at least eight words, the word five places away is never d[i] itself. Other sizes leave
    // the sector unchanged.
    if (bytes < 32 || bytes % 4 != 0) return;
    onWords(sector, bytes, [](std::uint32_t* d, std::size_t n) {
        for (int c = 0; c < kCyclesB; ++c)
            for (std::size_t i = 0; i < n; ++i) d[i] += d[(i + 2) % n] ^ rotl(d[(i + 5) % n], kRotB[i % 4]);
        for (int c = 0; c < kCyclesA; ++c)
            for (std::size_t i = 0; i < n; ++i) d[i] += d[(i + n - 2) % n] ^ rotl(d[(i + n - 5) % n], kRotA[i % 4]);
    });
}

void diffuse(std::uint8_t* sector, std::size_t bytes) {
    if (bytes < 32 || bytes % 4 != 0) return;
    onWords(sector, bytes, [](std::uint32_t* d, std::size_t n) {
        // Runs from the last word down because undiffuse updates in place: its step at n - 1 reads
        // d[n - 3] and d[n - 6] already changed, so they must still be in that state here.
        for (int c = 0; c < kCyclesA; ++c)
            for (std::size_t i = n; i-- > 0;) d[i] -= d[(i + n - 2) % n] ^ rotl(d[(i + n - 5) % n], kRotA[i % 4]);
        for (int c = 0; c < kCyclesB; ++c)
            for (std::size_t i = n; i-- > 0;) d[i] -= d[(i + 2) % n] ^ rotl(d[(i + 5) % n], kRotB[i % 4]);
    });
}

}  // namespace bitlocker
