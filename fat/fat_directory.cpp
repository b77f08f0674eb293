#include "fat/fat_directory.h"

#include "core/utf16_text.h"
#include "fat/fat_time.h"
#include "fat/oem_text.h"

#include <array>

namespace fat {

namespace {

constexpr int kEntry = 32;
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kLongName = 0x0F;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectoryAttribute = 0x10;
// A long name has at most 255 characters: 20 entries of 13.
constexpr int kMaxLongEntries = 20;

void lowerAscii(QString& text) {
    for (QChar& ch : text)
        if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ch = QChar(ch.unicode() + 32);
}

// "README.TXT" from "README  TXT"; a deleted entry's lost first byte is "_".
QString shortName(const ByteView& e, bool deleted) {
    QByteArray base, ext;
    for (int i = 0; i < 8; ++i) base.append(static_cast<char>(e.u8(i)));
    for (int i = 8; i < 11; ++i) ext.append(static_cast<char>(e.u8(i)));
    if (deleted) base[0] = '_';
    else if (static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
    while (base.endsWith(' ')) base.chop(1);
    while (ext.endsWith(' ')) ext.chop(1);
    QString name = oemText(base);
    QString extension = oemText(ext);
    const std::uint8_t nt = e.u8(0x0C);
    if (nt & 0x08) lowerAscii(name);
    if (nt & 0x10) lowerAscii(extension);
    if (!extension.isEmpty()) name += QLatin1Char('.') + extension;
    return name;
}

void appendLongChars(const ByteView& e, QString& out, bool& ended) {
    static constexpr std::array<int, 13> kAt = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (const int at : kAt) {
        if (ended) return;
        const std::uint16_t ch = e.u16(at);
        if (ch == 0x0000) {
            ended = true;
            return;
        }
        out.append(QChar(ch));
    }
}

// Whether `lost`, the short name's first byte the checksum asks for, is
// what a driver would have made of the long name's first character.
bool lostByteFits(QChar first, std::uint8_t lost) {
    const ushort u = first.unicode();
    if (u >= 0x80) return lost >= 0x81 || lost == '_';
    if (u >= 'a' && u <= 'z') return lost == u - 32;
    if (u == '.' || u == ' ' || u == '+' || u == ',' || u == ';' || u == '=' || u == '[' || u == ']')
        return lost == '_' || lost > 0x20;
    return lost == u;
}

bool isDotEntry(const ByteView& e) {
    return e.u8(0) == '.' && (e.u8(1) == ' ' || (e.u8(1) == '.' && e.u8(2) == ' '));
}

// A byte no short name holds: below 0x20 (but 0x05), or one of "*+,/:;<=>?\[]|.
bool badShortByte(std::uint8_t b) {
    if (b < 0x20) return true;
    switch (b) {
    case '"': case '*': case '+': case ',': case '/': case ':': case ';': case '<': case '=': case '>':
    case '?': case '\\': case '[': case ']': case '|': return true;
    default: return false;
    }
}

// A FAT date and time a driver writes: zero (none), or a real day and a
// time of day.
bool plausibleStamp(std::uint16_t date, std::uint16_t time) {
    if (date == 0) return time == 0 || (time >> 11) < 24;
    const int month = (date >> 5) & 0x0F, day = date & 0x1F;
    return month >= 1 && month <= 12 && day >= 1 && (time >> 11) < 24 && ((time >> 5) & 0x3F) < 60 && (time & 0x1F) < 30;
}

// Whether a short entry looks like one a driver wrote: name bytes it
// allows, attributes within the defined six, a first cluster inside the
// volume (none only for an empty file), a size the volume can hold and a
// modification time that is one. Random bytes where a folder was (a
// decrypted volume's unwritten clusters, a reused cluster) pass the name
// test often enough in a double-byte code page to need the rest.
bool plausibleShortEntry(const FatLayout& layout, const ByteView& e, bool deleted) {
    if (e.u8(0x0B) & 0xC0) return false;
    const bool directory = (e.u8(0x0B) & kDirectoryAttribute) != 0;
    const std::uint32_t cluster =
        std::uint32_t(e.u16(0x1A)) | (layout.type == FatType::Fat32 ? std::uint32_t(e.u16(0x14)) << 16 : 0);
    const std::uint32_t size = e.u32(0x1C);
    if (cluster != 0 ? !layout.validCluster(cluster) : (!directory && size != 0)) return false;
    if (!directory && size > layout.volumeBytes) return false;
    if (!plausibleStamp(e.u16(0x18), e.u16(0x16))) return false;
    for (int i = deleted ? 1 : 0; i < 11; ++i) {
        const std::uint8_t b = e.u8(i);
        if (i == 0 && b == 0x05) continue;
        if (badShortByte(b)) return false;
    }
    return e.u8(deleted ? 1 : 0) != ' ' || deleted;
}

void fatEntries(const FatLayout& layout, const ByteView& bytes, bool withDeleted, std::vector<DirEntry>& out) {
    const std::int64_t count = static_cast<std::int64_t>(bytes.size() / kEntry);
    for (std::int64_t i = 0; i < count; ++i) {
        const ByteView e = bytes.sub(i * kEntry, kEntry);
        const std::uint8_t first = e.u8(0);
        if (first == 0x00) return;
        const std::uint8_t attributes = e.u8(0x0B);
        if (attributes == kLongName || (attributes & kVolumeLabel) || isDotEntry(e)) continue;
        const bool deleted = first == kDeletedMark;
        if (deleted && !withDeleted) continue;
        if (!plausibleShortEntry(layout, e, deleted)) continue;

        DirEntry d;
        d.deleted = deleted;
        d.directory = (attributes & kDirectoryAttribute) != 0;
        d.firstCluster = std::uint32_t(e.u16(0x1A)) | (layout.type == FatType::Fat32 ? std::uint32_t(e.u16(0x14)) << 16 : 0);
        d.size = d.directory ? 0 : e.u32(0x1C);
        d.validSize = d.size;
        d.position = static_cast<std::uint64_t>(i) * kEntry;
        readShortEntryTimes(e, d);

        // The long name: the long-name entries right before it, last part
        // first, each carrying the short name's checksum. A deleted file's
        // entries have lost their sequence numbers and its short name its
        // first byte, so they are taken in order and the checksum is tried
        // with every first byte.
        std::array<std::uint8_t, 11> raw{};
        for (int k = 0; k < 11; ++k) raw[k] = e.u8(k);
        QString longName;
        bool matched = false;
        int parts = 0;
        bool ended = false;
        for (std::int64_t j = i - 1; j >= 0 && parts < kMaxLongEntries; --j) {
            const ByteView l = bytes.sub(j * kEntry, kEntry);
            if (l.u8(0x0B) != kLongName || l.u16(0x1A) != 0) break;
            const std::uint8_t seq = l.u8(0);
            if (deleted != (seq == kDeletedMark)) break;
            if (!deleted && (seq & 0x1F) != parts + 1) break;
            if (parts > 0 && l.u8(0x0D) != bytes.sub((j + 1) * kEntry, kEntry).u8(0x0D)) break;
            appendLongChars(l, longName, ended);
            ++parts;
            if (!deleted && (seq & 0x40)) {
                matched = true;
                break;
            }
        }
        if (parts > 0 && !deleted && matched) {
            matched = bytes.sub((i - 1) * kEntry, kEntry).u8(0x0D) == shortNameChecksum(raw.data());
        } else if (parts > 0 && deleted) {
            // Every checksum is met by exactly one first byte; the long
            // name says which one it must have been: its first character
            // upper-cased, or a lead byte of GBK for a name that starts
            // beyond ASCII.
            const std::uint8_t want = bytes.sub((i - 1) * kEntry, kEntry).u8(0x0D);
            int lost = -1;
            for (int b = 1; b < 256 && lost < 0; ++b) {
                raw[0] = static_cast<std::uint8_t>(b);
                if (shortNameChecksum(raw.data()) == want) lost = b;
            }
            matched = lost > 0 && !longName.isEmpty() && lostByteFits(longName.at(0), static_cast<std::uint8_t>(lost));
        }
        // Padding past the terminator is 0xFFFF.
        while (longName.endsWith(QChar(0xFFFF))) longName.chop(1);
        if (matched && !longName.isEmpty()) {
            d.name = longName;
        } else {
            d.name = shortName(e, deleted);
            d.nameWhole = parts == 0;
        }
        if (d.name.isEmpty()) continue;
        out.push_back(std::move(d));
    }
}

std::uint16_t setChecksum(const ByteView& set, bool restoreInUse) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i == 2 || i == 3) continue;
        std::uint8_t b = set.u8(static_cast<std::int64_t>(i));
        if (restoreInUse && i % kEntry == 0) b |= 0x80;
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

void exfatEntries(const ByteView& bytes, bool withDeleted, std::vector<DirEntry>& out) {
    const std::int64_t count = static_cast<std::int64_t>(bytes.size() / kEntry);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t type = bytes.u8(i * kEntry);
        if (type == 0x00) return;
        if (type != 0x85 && type != 0x05) continue;
        const bool deleted = type == 0x05;
        if (deleted && !withDeleted) continue;
        const ByteView file = bytes.sub(i * kEntry, kEntry);
        const int secondary = file.u8(1);
        if (secondary < 2 || secondary > 18 || i + secondary >= count) continue;
        const ByteView stream = bytes.sub((i + 1) * kEntry, kEntry);
        if (stream.u8(0) != (deleted ? 0x40 : 0xC0)) continue;
        const ByteView set = bytes.sub(i * kEntry, std::int64_t(secondary + 1) * kEntry);
        const bool whole = setChecksum(set, deleted) == file.u16(2);
        if (!whole && !deleted) continue;

        DirEntry d;
        d.deleted = deleted;
        d.nameWhole = whole;
        d.directory = (file.u16(4) & kDirectoryAttribute) != 0;
        d.contiguous = (stream.u8(1) & 0x02) != 0;
        d.firstCluster = stream.u32(0x14);
        d.size = stream.u64(0x18);
        d.validSize = stream.u64(0x08);
        if (d.validSize > d.size) d.validSize = d.size;
        d.position = static_cast<std::uint64_t>(i + 1) * kEntry;
        readExfatFileTimes(file, d);
        const int length = stream.u8(3);
        QString name;
        for (int n = 2; n <= secondary && name.size() < length; ++n) {
            const ByteView part = bytes.sub((i + n) * kEntry, kEntry);
            if (part.u8(0) != (deleted ? 0x41 : 0xC1)) break;
            name += utf16UpToNul(part, 2, std::min(15, length - static_cast<int>(name.size())));
        }
        if (name.isEmpty()) continue;
        if (name.size() < length) d.nameWhole = false;
        d.name = name;
        out.push_back(std::move(d));
        i += secondary;
    }
}

}  // namespace

void readShortEntryTimes(const ByteView& e, DirEntry& d) {
    d.created = fatTime(e.u16(0x10), e.u16(0x0E), e.u8(0x0D));
    d.modified = fatTime(e.u16(0x18), e.u16(0x16));
    d.accessed = fatTime(e.u16(0x12), 0);
}

bool readExfatFileTimes(const ByteView& file, DirEntry& d) {
    if ((file.u8(0) != 0x85 && file.u8(0) != 0x05) || file.u8(1) < 2) return false;
    d.directory = (file.u16(4) & kDirectoryAttribute) != 0;
    d.created = exfatTime(file.u32(0x08), file.u8(0x14), file.u8(0x16));
    d.modified = exfatTime(file.u32(0x0C), file.u8(0x15), file.u8(0x17));
    d.accessed = exfatTime(file.u32(0x10), 0, file.u8(0x18));
    return true;
}

std::uint8_t shortNameChecksum(const std::uint8_t* name) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

std::vector<DirEntry> parseDirectory(const FatLayout& layout, const ByteView& bytes, bool withDeleted) {
    std::vector<DirEntry> out;
    if (layout.exfat())
        exfatEntries(bytes, withDeleted, out);
    else
        fatEntries(layout, bytes, withDeleted, out);
    return out;
}

bool readDataEntry(const FatLayout& layout, const ByteView& e, DirEntry& out) {
    if (!e.contains(0, kEntry)) return false;
    if (layout.exfat()) {
        const std::uint8_t type = e.u8(0);
        if (type != 0xC0 && type != 0x40) return false;
        out.deleted = type == 0x40;
        out.contiguous = (e.u8(1) & 0x02) != 0;
        out.firstCluster = e.u32(0x14);
        out.size = e.u64(0x18);
        out.validSize = std::min(e.u64(0x08), out.size);
        return true;
    }
    const std::uint8_t attributes = e.u8(0x0B);
    if (e.u8(0) == 0 || attributes == kLongName || (attributes & kVolumeLabel)) return false;
    out.deleted = e.u8(0) == kDeletedMark;
    out.directory = (attributes & kDirectoryAttribute) != 0;
    out.firstCluster = std::uint32_t(e.u16(0x1A)) | (layout.type == FatType::Fat32 ? std::uint32_t(e.u16(0x14)) << 16 : 0);
    out.size = out.directory ? 0 : e.u32(0x1C);
    out.validSize = out.size;
    readShortEntryTimes(e, out);
    return true;
}

bool findExfatBitmap(const ByteView& root, std::uint32_t& firstCluster, std::uint64_t& length) {
    for (std::int64_t at = 0; root.contains(at, kEntry); at += kEntry) {
        const std::uint8_t type = root.u8(at);
        if (type == 0x00) return false;
        // The first bitmap is the first FAT's (TexFAT's second one is not used).
        if (type == 0x81 && (root.u8(at + 1) & 1) == 0) {
            firstCluster = root.u32(at + 0x14);
            length = root.u64(at + 0x18);
            return true;
        }
    }
    return false;
}

bool startsFatFolder(const ByteView& c) {
    static const char kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static const char kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    return c.matches(0, kDot, 11) && (c.u8(0x0B) & kDirectoryAttribute) && c.matches(kEntry, kDotDot, 11) &&
           (c.u8(kEntry + 0x0B) & kDirectoryAttribute);
}

}  // namespace fat
