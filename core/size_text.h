#pragma once
#include <QString>
#include <cstdint>

// Byte count as the short text used everywhere: "1023B", "1.50KB", "97.66GB".
// Sizes of 2^50 bytes and more give the empty text.
QString formatByteSize(std::uint64_t bytes);

// Count of 512-byte sectors as "MB", "GB" or "TB" with two decimals; never empty.
QString formatSectorSize(std::uint64_t sectors);
