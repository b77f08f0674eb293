// The LZNT1 decoder on crafted compression units: literals, back-references
// whose offset/length split grows with the position in the chunk, stored
// chunks, short chunks padded with zeros, and every kind of damage reported
// instead of read past or written past. The decoder copies in wide blocks
// where it can; a plain byte-at-a-time decoder written here from the format
// checks it on many random units, sound and damaged.
#include "ntfs/lznt1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using ntfs::Lznt1Result;
using Bytes = std::vector<std::uint8_t>;

// One item of a compressed chunk: a literal byte or a back-reference token.
struct Item {
    bool reference;
    std::uint16_t value;
};
Item lit(char c) { return {false, static_cast<std::uint8_t>(c)}; }
Item ref(std::uint16_t token) { return {true, token}; }
std::vector<Item> lits(const std::string& text) {
    std::vector<Item> items;
    for (char c : text) items.push_back(lit(c));
    return items;
}
std::vector<Item> operator+(std::vector<Item> a, const std::vector<Item>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The chunk's data: a flag byte before every eight items, lowest bit first.
Bytes chunkData(const std::vector<Item>& items) {
    Bytes data;
    for (std::size_t i = 0; i < items.size(); i += 8) {
        const std::size_t flagAt = data.size();
        data.push_back(0);
        for (std::size_t k = 0; k < 8 && i + k < items.size(); ++k) {
            const Item& item = items[i + k];
            if (item.reference) {
                data[flagAt] |= static_cast<std::uint8_t>(1u << k);
                data.push_back(static_cast<std::uint8_t>(item.value & 0xFF));
                data.push_back(static_cast<std::uint8_t>(item.value >> 8));
            } else {
                data.push_back(static_cast<std::uint8_t>(item.value));
            }
        }
    }
    return data;
}

void appendChunk(Bytes& unit, const Bytes& data, bool compressed) {
    const std::uint16_t header =
        static_cast<std::uint16_t>((compressed ? 0xB000 : 0x3000) | ((data.size() - 1) & 0x0FFF));
    unit.push_back(static_cast<std::uint8_t>(header & 0xFF));
    unit.push_back(static_cast<std::uint8_t>(header >> 8));
    unit.insert(unit.end(), data.begin(), data.end());
}

Bytes compressedUnit(const std::vector<Item>& items) {
    Bytes unit;
    const Bytes data = chunkData(items);
    EXPECT_LE(data.size(), ntfs::kLznt1ChunkSize);
    appendChunk(unit, data, true);
    return unit;
}

// Decodes into a buffer full of 0xEE, so bytes left unwritten show.
Lznt1Result decode(const Bytes& unit, Bytes& out, std::size_t size = 2 * ntfs::kLznt1ChunkSize) {
    out.assign(size, 0xEE);
    return ntfs::decompressLznt1(ByteView(unit.data(), unit.size()), out.data(), out.size());
}

std::string text(const Bytes& out, std::size_t from, std::size_t count) {
    return std::string(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(from + count));
}

bool allZero(const Bytes& out, std::size_t from) {
    for (std::size_t i = from; i < out.size(); ++i)
        if (out[i] != 0) return false;
    return true;
}

const std::string kSeventeen = "ABCDEFGHIJKLMNOPQ";

// Items that put `count` bytes (3000 or more) into a chunk within its 4096
// bytes of data: 3000 literals, then references 3000 back (12 offset bits,
// up to 18 bytes each). `expected` gets the bytes.
std::vector<Item> filledTo(std::size_t count, std::string& expected) {
    std::string literals;
    for (int i = 0; i < 3000; ++i) literals += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    std::vector<Item> items = lits(literals);
    expected = literals;
    while (expected.size() < count) {
        const std::size_t length = std::min<std::size_t>(18, count - expected.size());
        items.push_back(ref(static_cast<std::uint16_t>((2999 << 4) | (length - 3))));
        expected += expected.substr(expected.size() - 3000, length);
    }
    return items;
}

struct ReferenceCase {
    const char* what;
    std::vector<Item> items;
    std::string expected;
};

TEST(Lznt1, BackReferencesSplitOffsetAndLengthByThePositionInTheChunk) {
    std::string longText;
    const std::vector<Item> upTo4000 = filledTo(4000, longText);
    const std::vector<ReferenceCase> cases = {
        // Three bytes out: 4 offset bits, 12 length bits; the copy overlaps itself.
        {"overlapping copy", lits("abc") + std::vector<Item>{ref((2 << 12) | 3)}, "abcabcabc"},
        // Sixteen bytes out: still 4 offset bits (2^4 >= 16), offset 16.
        {"sixteen out", lits(kSeventeen.substr(0, 16)) + std::vector<Item>{ref((15 << 12) | 1)},
         kSeventeen.substr(0, 16) + "ABCD"},
        // Seventeen bytes out: 5 offset bits, 11 length bits.
        {"seventeen out", lits(kSeventeen) + std::vector<Item>{ref((16 << 11) | 14)}, kSeventeen + kSeventeen},
        // 4000 bytes out: 12 offset bits, 4 length bits (length 18 at most).
        {"4000 out", upTo4000 + std::vector<Item>{ref((3999 << 4) | 15)}, longText + longText.substr(0, 18)},
    };
    for (const ReferenceCase& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(compressedUnit(c.items), out), Lznt1Result::Ok) << c.what;
        EXPECT_EQ(text(out, 0, c.expected.size()), c.expected) << c.what;
        EXPECT_TRUE(allZero(out, c.expected.size())) << c.what;
    }
}

TEST(Lznt1, StoredChunksShortChunksAndTheEndOfTheStream) {
    Bytes stored(ntfs::kLznt1ChunkSize);
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 31 + 7);
    Bytes unit;
    // A chunk that gives 5 bytes stands for 4096: the next begins at 4096.
    appendChunk(unit, chunkData(lits("hello")), true);
    appendChunk(unit, stored, false);
    appendChunk(unit, chunkData(lits("tail")), true);
    unit.push_back(0);
    unit.push_back(0);
    appendChunk(unit, chunkData(lits("after the end")), true);
    Bytes out;
    ASSERT_EQ(decode(unit, out, 4 * ntfs::kLznt1ChunkSize), Lznt1Result::Ok);
    EXPECT_EQ(text(out, 0, 5), "hello");
    EXPECT_TRUE(std::all_of(out.begin() + 5, out.begin() + 4096, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), out.begin() + 4096));
    EXPECT_EQ(text(out, 8192, 4), "tail");
    EXPECT_TRUE(allZero(out, 8196));

    // No bytes at all: a unit of zeros.
    EXPECT_EQ(decode({}, out), Lznt1Result::Ok);
    EXPECT_TRUE(allZero(out, 0));
}

TEST(Lznt1, DamageIsReportedNeverReadOrWrittenPast) {
    Bytes cutData = compressedUnit(lits("abcdefgh"));
    cutData.resize(cutData.size() - 3);
    Bytes cutToken = compressedUnit(lits("abc") + std::vector<Item>{ref(0x2003)});
    cutToken.pop_back();
    cutToken[0] = static_cast<std::uint8_t>(cutToken.size() - 3);  // header now claims what is there
    Bytes pastChunk;
    {
        std::string expected;
        // 4090 out: 12 offset bits, 4 length bits; 15 more bytes pass 4096.
        pastChunk = compressedUnit(filledTo(4090, expected) + std::vector<Item>{ref((0 << 4) | 12)});
    }
    Bytes storedTooBig;
    appendChunk(storedTooBig, Bytes(4097, 1), false);
    Bytes twoChunks;
    appendChunk(twoChunks, chunkData(lits("one")), true);
    appendChunk(twoChunks, chunkData(lits("two")), true);
    const Bytes badSignature = {0x03, 0x80, 0x00, 'a', 'b', 'c'};

    struct DamageCase {
        const char* what;
        Bytes unit;
        std::size_t outSize;
        Lznt1Result expected;
    };
    const std::vector<DamageCase> cases = {
        {"data shorter than its header says", cutData, 8192, Lznt1Result::Truncated},
        {"a reference cut after one byte", cutToken, 8192, Lznt1Result::Truncated},
        {"a header without its signature", badSignature, 8192, Lznt1Result::BadChunk},
        {"a stored chunk of 4097 bytes", storedTooBig, 8192, Lznt1Result::BadChunk},
        {"a reference with nothing before it", compressedUnit({ref(0x0000)}), 8192, Lznt1Result::BadReference},
        {"a reference before the chunk start", compressedUnit(lits("ab") + std::vector<Item>{ref(0x2000)}), 8192,
         Lznt1Result::BadReference},
        {"a reference past the chunk's 4096 bytes", pastChunk, 8192, Lznt1Result::BadReference},
        {"more chunks than the unit holds", twoChunks, 4096, Lznt1Result::TooLong},
    };
    for (const DamageCase& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(c.unit, out, c.outSize), c.expected) << c.what;
    }
}

// The format, one byte at a time: what the decoder must give, output and
// result alike (on damage: what decoded before it, zeros after).
Lznt1Result plainDecode(const Bytes& in, Bytes& out) {
    std::fill(out.begin(), out.end(), 0);
    std::size_t at = 0, chunkStart = 0;
    while (at + 2 <= in.size()) {
        const unsigned header = in[at] | (in[at + 1] << 8);
        if (header == 0) break;
        if ((header & 0x7000) != 0x3000) return Lznt1Result::BadChunk;
        const std::size_t size = (header & 0x0FFF) + 1;
        at += 2;
        if (size > in.size() - at) return Lznt1Result::Truncated;
        if (chunkStart >= out.size()) return Lznt1Result::TooLong;
        const std::size_t room = std::min(ntfs::kLznt1ChunkSize, out.size() - chunkStart);
        const std::size_t end = at + size;
        std::uint8_t* chunk = out.data() + chunkStart;
        if (!(header & 0x8000)) {
            if (size > room) return Lznt1Result::BadChunk;
            std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(end), chunk);
        } else {
            std::size_t p = 0;
            while (at < end) {
                const unsigned flags = in[at++];
                for (int bit = 0; bit < 8 && at < end; ++bit) {
                    if (!((flags >> bit) & 1)) {
                        if (p >= room) return Lznt1Result::BadReference;
                        chunk[p++] = in[at++];
                        continue;
                    }
                    if (end - at < 2) return Lznt1Result::Truncated;
                    const unsigned token = in[at] | (in[at + 1] << 8);
                    at += 2;
                    unsigned offsetBits = 4;
                    while ((std::size_t(1) << offsetBits) < p) ++offsetBits;
                    const std::size_t offset = (token >> (16 - offsetBits)) + 1;
                    const std::size_t length = (token & ((1u << (16 - offsetBits)) - 1)) + 3;
                    if (p == 0 || offset > p || length > room - p) return Lznt1Result::BadReference;
                    for (std::size_t i = 0; i < length; ++i, ++p) chunk[p] = chunk[p - offset];
                }
            }
        }
        at = end;
        chunkStart += room;
    }
    return Lznt1Result::Ok;
}

// A sound compressed chunk of random items: literals from a small alphabet,
// references of every reach (overlapping ones too) and lengths up to what
// the position allows, until `target` bytes or the chunk's data is full.
Bytes randomChunk(std::mt19937& rng, std::size_t target) {
    std::vector<Item> items;
    std::size_t produced = 0, dataSize = 0;
    auto pick = [&](std::size_t lo, std::size_t hi) {
        // Small values often, any value sometimes.
        std::size_t top = rng() % 4 == 0 ? hi : std::min(hi, lo + 20);
        return lo + rng() % (top - lo + 1);
    };
    while (produced < target && dataSize < 4000) {
        unsigned offsetBits = 4;
        while ((std::size_t(1) << offsetBits) < produced) ++offsetBits;
        const std::size_t maxLength = std::min<std::size_t>((1u << (16 - offsetBits)) + 2, target - produced);
        if (produced == 0 || maxLength < 3 || rng() % 3 == 0) {
            items.push_back(lit(static_cast<char>('a' + rng() % 6)));
            produced += 1;
            dataSize += 1;
        } else {
            const std::size_t offset = pick(1, std::min<std::size_t>(produced, std::size_t(1) << offsetBits));
            const std::size_t length = pick(3, maxLength);
            const unsigned lengthBits = 16 - offsetBits;
            items.push_back(ref(static_cast<std::uint16_t>(((offset - 1) << lengthBits) | (length - 3))));
            produced += length;
            dataSize += 2;
        }
        if (items.size() % 8 == 1) ++dataSize;  // its flag byte
    }
    return chunkData(items);
}

TEST(Lznt1, RandomUnitsDecodeAsTheFormatSays) {
    std::mt19937 rng(20261216);
    constexpr std::size_t kUnit = 16 * ntfs::kLznt1ChunkSize;
    for (int round = 0; round < 300; ++round) {
        Bytes unit;
        const int chunks = 1 + static_cast<int>(rng() % 16);
        for (int i = 0; i < chunks; ++i) {
            if (rng() % 8 == 0) {
                Bytes stored(1 + rng() % ntfs::kLznt1ChunkSize);
                for (auto& b : stored) b = static_cast<std::uint8_t>(rng());
                appendChunk(unit, stored, false);
            } else {
                const std::size_t target = rng() % 4 == 0 ? 1 + rng() % ntfs::kLznt1ChunkSize : ntfs::kLznt1ChunkSize;
                appendChunk(unit, randomChunk(rng, target), true);
            }
        }
        if (rng() % 2) unit.insert(unit.end(), {0, 0});
        Bytes got, expected(kUnit);
        const Lznt1Result wanted = plainDecode(unit, expected);
        ASSERT_EQ(wanted, Lznt1Result::Ok) << "round " << round;
        ASSERT_EQ(decode(unit, got, kUnit), wanted) << "round " << round;
        ASSERT_TRUE(got == expected) << "round " << round;
    }
}

TEST(Lznt1, RandomDamageGivesTheSameResultAndBytes) {
    // Sound units with bytes changed, cut or appended, and plain noise under
    // a plausible header: whatever the damage, the decoder reports what the
    // format says and leaves the same bytes.
    std::mt19937 rng(16122026);
    constexpr std::size_t kUnit = 4 * ntfs::kLznt1ChunkSize;
    for (int round = 0; round < 3000; ++round) {
        Bytes unit;
        if (round % 3 == 0) {
            unit.resize(2 + rng() % 6000);
            for (auto& b : unit) b = static_cast<std::uint8_t>(rng());
            unit[1] = static_cast<std::uint8_t>(0xB0 | (unit[1] & 0x0F));
        } else {
            for (int i = 0, n = 1 + static_cast<int>(rng() % 5); i < n; ++i)
                appendChunk(unit, randomChunk(rng, ntfs::kLznt1ChunkSize), true);
            for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i)
                unit[rng() % unit.size()] = static_cast<std::uint8_t>(rng());
            if (rng() % 4 == 0) unit.resize(rng() % unit.size());
        }
        Bytes got, expected(kUnit);
        const Lznt1Result wanted = plainDecode(unit, expected);
        ASSERT_EQ(decode(unit, got, kUnit), wanted) << "round " << round;
        ASSERT_TRUE(got == expected) << "round " << round;
    }
}

}  // namespace
