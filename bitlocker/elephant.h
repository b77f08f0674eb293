#pragma once
// The Elephant diffuser of BitLocker's AES-CBC mode (Windows Vista and 7):
// after AES-CBC, a sector is unmixed by diffuser B (3 cycles) and diffuser A
// (5 cycles) over its 32-bit little-endian words, then XORed with the
// sector key. No library offers it; it is no cipher, only a fixed mixing of
// words, so it is written here.

#include <cstddef>
#include <cstdint>

namespace bitlocker {

// Undoes both diffusers on `sector` (`bytes` a multiple of 4, at least 32).
void undiffuse(std::uint8_t* sector, std::size_t bytes);
// Applies them (the way a sector is written): A, then B.
void diffuse(std::uint8_t* sector, std::size_t bytes);

}  // namespace bitlocker
