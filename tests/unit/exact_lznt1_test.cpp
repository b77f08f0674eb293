// The LZNT1 decoder on crafted compression units: literals, back-references
// whose offset/length split grows with the position in the chunk, stored
// chunks, short chunks padded with zeros, and every kind of damage reported
// instead of read past or written past.
#include "ntfs/lznt1.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
