#include "records/scan_record_line.h"

#include "tree/columns.h"
#include "volume/volume.h"

#include <QStringList>
#include <climits>

namespace {

// The two scrambling pairs. Multipliers stay below 512, so that every sector
// up to kScanRecordMaxSector scrambles without leaving 64 bits and comes back
// exactly; a file written with other constants does not read back.
constexpr std::uint64_t kStartMultiplier = 173;
constexpr std::uint64_t kStartAddend = 0x5A3C9E17;
constexpr std::uint64_t kExtentMultiplier = 389;
constexpr std::uint64_t kExtentAddend = 0x2D7F4B61;

// An MFT numbers its records in 32 bits: a line that claims more is not
// a volume's.
constexpr std::int64_t kMaxRecords = std::int64_t(UINT32_MAX) + 1;

// The sector must lie between 0 and kScanRecordMaxSector. Sector 2048 with the partition pair
// gives 2048 * 173 + 1513922071 = 1514276375.
std::uint64_t scramble(std::int64_t sector, std::uint64_t multiplier, std::uint64_t addend) {
    return static_cast<std::uint64_t>(sector) * multiplier + addend;
}

std::optional<std::int64_t> unscramble(std::uint64_t stored, std::uint64_t multiplier, std::uint64_t addend) {
    // Checked before the subtraction, which in unsigned arithmetic would wrap and turn a too small
    // number into a huge one.
    if (stored < addend) return std::nullopt;
    const std::uint64_t scaled = stored - addend;
    // A remainder means that the number was not made with this pair: 1514276376 is one more than
    // sector 2048 gives, so it yields nothing.
    if (scaled % multiplier != 0) return std::nullopt;
    const std::uint64_t sector = scaled / multiplier;
    if (sector > static_cast<std::uint64_t>(kScanRecordMaxSector)) return std::nullopt;
    return static_cast<std::int64_t>(sector);
}

// Plain decimal digits only (no sign, no blanks), without overflow.
std::optional<std::uint64_t> decimal(const QString& text) {
    // The largest 64-bit number, 18446744073709551615, has 20 digits; a longer text is refused
    // even if it only has leading zeros.
    if (text.isEmpty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c.unicode() - '0');
        // Tested before multiplying, since the product would wrap silently. After
        // 1844674407370955161 a further 5 still fits, a further 6 does not.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> decimalUpTo(const QString& text, std::int64_t maximum) {
    const auto value = decimal(text);
    // `maximum` itself is allowed. It must not be negative, because it is compared as unsigned.
    if (!value || *value > static_cast<std::uint64_t>(maximum)) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// Texts go between the separators: the separators themselves and line ends
// would cut the line apart when it is read back.
QString fieldText(QString text) {
    text.replace(QLatin1Char('|'), QChar(0xFF5C));
    text.replace(QLatin1Char('!'), QChar(0xFF01));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

}  // namespace

std::uint64_t scramblePartitionStart(std::int64_t sector) { return scramble(sector, kStartMultiplier, kStartAddend); }
std::uint64_t scrambleExtentStart(std::int64_t sector) { return scramble(sector, kExtentMultiplier, kExtentAddend); }

std::optional<std::int64_t> unscramblePartitionStart(std::uint64_t stored) {
    return unscramble(stored, kStartMultiplier, kStartAddend);
}
std::optional<std::int64_t> unscrambleExtentStart(std::uint64_t stored) {
    return unscramble(stored, kExtentMultiplier, kExtentAddend);
}

QString formatScanRecordHead(const ScanRecordLine& line) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7!")
        .arg(line.diskNumber)
        .arg(fieldText(line.name))
        .arg(fileSystemName(line.fileSystem))
        .arg(scramblePartitionStart(line.partitionStart))
        .arg(line.mftOffset)
        .arg(line.sectorsPerCluster)
        .arg(scanMarkText(line.scanKind));
}

QString formatScanRecordExtents(const RunList& extents) {
    QString text;
    // A gap of a map rebuilt from scattered records (records found nowhere)
    // is written as an extent at sector 0, where no MFT can lie: the drive's
    // first sector holds its partition table or the volume's boot sector.
    for (const DataRun& run : extents)
        text += QStringLiteral("%1,%2|").arg(scrambleExtentStart(std::max<std::int64_t>(run.startSector, 0))).arg(run.count);
    return text;
}

QString formatScanRecordLine(const ScanRecordLine& line) {
    return formatScanRecordHead(line) + formatScanRecordExtents(line.extents);
}

std::optional<ScanRecordLine> parseScanRecordLine(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('!'));
    if (parts.size() != 2) return std::nullopt;
    const QStringList fields = parts.at(0).split(QLatin1Char('|'));
    if (fields.size() != 7) return std::nullopt;

    const auto disk = decimalUpTo(fields.at(0), INT_MAX);
    const auto storedStart = decimal(fields.at(3));
    const auto start = storedStart ? unscramblePartitionStart(*storedStart) : std::nullopt;
    const auto mftOffset = decimalUpTo(fields.at(4), kScanRecordMaxSector);
    const auto clusterSectors = decimalUpTo(fields.at(5), kScanRecordMaxSectorsPerCluster);
    if (!disk || !start || !mftOffset || !clusterSectors || *clusterSectors == 0) return std::nullopt;

    ScanRecordLine line;
    line.diskNumber = static_cast<int>(*disk);
    line.name = fields.at(1);
    line.fileSystem = fileSystemNamed(fields.at(2));
    line.partitionStart = *start;
    line.mftOffset = *mftOffset;
    line.sectorsPerCluster = static_cast<int>(*clusterSectors);
    line.scanKind = scanKindOfMark(fields.at(6));

    std::int64_t records = 0;
    for (const QString& piece : parts.at(1).split(QLatin1Char('|'))) {
        const QStringList pair = piece.split(QLatin1Char(','));
        if (pair.size() != 2) continue;
        const auto stored = decimal(pair.at(0));
        const auto extentStart = stored ? unscrambleExtentStart(*stored) : std::nullopt;
        const auto count = decimalUpTo(pair.at(1), INT32_MAX);
        if (!extentStart || !count) return std::nullopt;
        records += *count;
        if (records > kMaxRecords) return std::nullopt;
        DataRun run;
        run.startSector = *extentStart == 0 ? kUnlocatedSector : *extentStart;
        run.count = *count;
        line.extents.append(run);
    }
    return line;
}
