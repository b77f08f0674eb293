// FILE record checks, attribute walks, names and data sizes on hand-made
// records; attribute-list entries; the boot-sector test and cluster sizes.
#include "ntfs/attribute_list.h"
#include "ntfs/boot_sector.h"
#include "ntfs/data_attribute.h"
#include "ntfs/data_pieces.h"
#include "ntfs/file_name.h"
#include "ntfs/record_check.h"
#include "ntfs/standard_information.h"
#include "ntfs_crafted.h"

#include <gtest/gtest.h>

namespace {

using crafted::Record;

// A record as a file has it: standard information, a name, data, end marker.
Record plainFile(std::uint32_t number, const QString& name) {
    // The attributes go in by rising type, 0x10, 0x30, 0x80, the order NTFS keeps them in. The ten
    // value bytes of 0x80 are the size that the data size test expects back from this record.
    Record r(number);
    r.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    r.fileName(5, name);
    r.resident(0x80, std::vector<std::uint8_t>(10, 'x'));
    r.end();
    return r;
}

// The name is read through the fixed-up view, not from the raw bytes, so a character lying on the
// last two bytes of a sector comes from the update sequence array.
QString nameOf(const MftRecord& rec) { return ntfs::recordName(FixedUpView::record(rec.view())); }

TEST(RecordCheck, AcceptsOnlyTheRequestedSoundRecord) {
    // 0x1234 is the update sequence number, stored low byte first: 0x34 at byte 510 and 0x12 at
    // byte 511. Each damaged record below is a fresh copy with one byte changed, so a refusal has
    // a single cause.
    const MftRecord good = plainFile(70, "a.txt").finish(0x1234);
    EXPECT_TRUE(ntfs::passesFullRecordCheck(good.view(), 70));
    EXPECT_FALSE(ntfs::passesFullRecordCheck(good.view(), 71)) << "a stale copy at the wrong place";

    MftRecord tornFirst = good;
    tornFirst.bytes[510] ^= 1;
    EXPECT_FALSE(ntfs::passesFullRecordCheck(tornFirst.view(), 70));
    EXPECT_FALSE(ntfs::passesRecordAtSectorCheck(tornFirst.view()));

    MftRecord tornSecond = good;
    tornSecond.bytes[1022] ^= 1;
    EXPECT_TRUE(ntfs::passesFullRecordCheck(tornSecond.view(), 70)) << "the second trailer is not compared";

    // The sector trailers still match here, so the refusal comes from the signature, which no
    // longer begins with the F of FILE.
    MftRecord notFile = good;
    notFile.bytes[0] = 'B';
    EXPECT_FALSE(ntfs::passesRecordAtSectorCheck(notFile.view()));

    // The probe of the MFT search compares the low bytes only.
    MftRecord highDiffers = good;
    // Byte 511 is the high half of the little-endian trailer: 0x12 becomes 0x52 while the low byte
    // still matches. The at-sector check compares both halves and refuses the same record.
    highDiffers.bytes[511] ^= 0x40;
    EXPECT_TRUE(ntfs::passesProbeCheck(highDiffers.view()));
    EXPECT_FALSE(ntfs::passesRecordAtSectorCheck(highDiffers.view()));
}

TEST(RecordName, ReadsLongAndChineseNames) {
    const QString chinese = crafted::name16(u"报告-最终版.txt");
    EXPECT_EQ(nameOf(plainFile(40, chinese).finish()), chinese);
    // 255 characters is the longest name NTFS allows. Behind a standard information value of 0x30
    // bytes it starts at 0xDA and runs 510 bytes to 0x2D8, so it crosses the first sector end as
    // well.
    const QString longName = QString(255, QLatin1Char('n'));
    Record r(41);
    r.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
    r.fileName(5, longName);
    r.end();
    EXPECT_EQ(nameOf(r.finish()), longName);
}

TEST(RecordName, PassesOverTheDosNameToTheLongOne) {
    Record r(42);
    r.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    // The short name comes first, so a walk that simply took the first 0x30 attribute would return
    // it. The third argument is the name space: 2 for DOS, 1 for Win32.
    r.fileName(5, "LONGFI~1.TXT", 2);
    r.fileName(5, "long file name.txt", 1);
    r.end();
    EXPECT_EQ(nameOf(r.finish()), "long file name.txt");

    // A DOS name with no $FILE_NAME behind it is the only name there is.
    Record dosOnly(43);
    dosOnly.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    dosOnly.fileName(5, "README.TXT", 2);
    dosOnly.resident(0x80, {1, 2, 3});
    dosOnly.end();
    EXPECT_EQ(nameOf(dosOnly.finish()), "README.TXT");
}

TEST(RecordName, TakesTheTrueCharactersAcrossBothSectorEnds) {
    // The name has 22 characters, 44 bytes, so it covers bytes 510-511 from each of these starts.
    // A different character lies there each time: the sixteenth from 480, the sixth from 500, the
    // first from 510.
    for (int nameStart : {480, 500, 504, 508, 510}) {
        // Place the $FILE_NAME so that its name (value + 0x42) starts at nameStart.
        const int attributeAt = nameStart - 0x42 - 0x18;
        Record r(44);
        // The first attribute starts at 0x38, so this length makes the next one land on
        // attributeAt. For a name at 510, attributeAt is 420 and the length 364.
        r.attribute(0x10, attributeAt - 0x38);
        const QString name = crafted::name16(u"跨扇区的名字abcdefghijklmnop");
        r.fileName(5, name, 1, attributeAt);
        r.end();
        EXPECT_EQ(nameOf(r.finish(0xBEEF)), name) << "name at " << nameStart;
    }
    // A name that runs into bytes 1022-1023, the last unit of the record.
    Record r(45);
    const int attributeAt = 1024 - 2 * 20 - 0x42 - 0x18;
    // attributeAt is 894 here, so the twenty characters fill bytes 984 to 1023. No end marker is
    // written, as none would fit; the walk meets the name before it needs one.
    r.attribute(0x10, attributeAt - 0x38);
    r.fileName(5, QString(20, QLatin1Char('z')), 1, attributeAt);
    EXPECT_EQ(nameOf(r.finish(0xBEEF)), QString(20, QLatin1Char('z')));
}

TEST(RecordName, AppliesTheLengthRule) {
    // A name ends at its first zero character, so the stored five units of "ab", zero, "cd" give
    // "ab". A stored length of zero gives one zero character, not an empty string. The explicit
    // lengths 5 and 4 keep fromUtf16 from stopping at the inner zero.
    struct Case {
        QString stored;
        QString expected;
    } cases[] = {
        {QString(), QString(QChar(0))},
        {QStringLiteral("x"), QStringLiteral("x")},
        {QString::fromUtf16(u"ab\0cd", 5), QStringLiteral("ab")},
        {QString::fromUtf16(u"a\0cd", 4), QStringLiteral("a")},
    };
    for (const Case& c : cases) EXPECT_EQ(nameOf(plainFile(46, c.stored).finish()), c.expected) << c.stored.size();
}

TEST(RecordName, ReportsMissingNamesAndStopsOnDamagedWalks) {
    Record noName(47);
    noName.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    noName.resident(0x80, {1});
    noName.end();
    EXPECT_EQ(nameOf(noName.finish()), ntfs::noFileNameText());
    // The literal text is pinned once here, because the other checks compare with the function's
    // own result and would pass whatever it returned.
    EXPECT_EQ(ntfs::noFileNameText(), QStringLiteral("找不到30属性"));

    // A walk that steps by the attribute length would stay on this attribute for good. It has to
    // end here, with the same answer as for a missing name.
    Record zeroLength(48);
    zeroLength.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    zeroLength.attribute(0x40, 0);
    EXPECT_EQ(nameOf(zeroLength.finish()), ntfs::noFileNameText());

    Record pastEnd(49);
    pastEnd.attribute(0x10, 0x3F0);  // lands at 0x428, past the record
    // A walk led out of the record gives an empty string, not the missing-name text, so the two
    // outcomes stay distinct.
    EXPECT_EQ(nameOf(pastEnd.finish()), QString());

    // The walk does not look at the first attribute.
    Record firstIsName(50);
    firstIsName.fileName(5, "first");
    firstIsName.end();
    EXPECT_EQ(nameOf(firstIsName.finish()), ntfs::noFileNameText());

    // A name whose stated length runs past the record reads no bytes there.
    Record cut(51);
    const int attributeAt = 1024 - 0x42 - 0x18 - 4;
    // attributeAt is 930, which puts the name at 1020 and leaves room for two characters. The
    // attribute is written field by field because its stated sizes must not agree with the space
    // it has.
    cut.attribute(0x10, attributeAt - 0x38);
    cut.put32(attributeAt, 0x30);
    cut.put16(attributeAt + 4, 0x60);
    cut.put16(attributeAt + 0x14, 0x18);
    // The name claims 200 characters, of which two lie inside the record. The second sits on the
    // last trailer, so it also has to come from the update sequence array.
    cut.put8(attributeAt + 0x18 + 0x40, 200);
    cut.putUtf16(attributeAt + 0x18 + 0x42, "ab");
    EXPECT_EQ(nameOf(cut.finish()), QStringLiteral("ab"));
}

TEST(RecordName, ParentOfTheNameAttribute) {
    Record r(52);
    r.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    // The two names carry different parents, so the result shows which attribute was chosen: 5
    // would mean the DOS name.
    r.fileName(5, "DOSNAM~1", 2);
    r.fileName(0x123456, "long name", 1);
    r.end();
    const MftRecord rec = r.finish();
    const FixedUpView view = FixedUpView::record(rec.view());
    const std::int64_t at = ntfs::recordFileNameAttribute(view);
    ASSERT_GE(at, 0);
    EXPECT_EQ(ntfs::fileNameParent(view, at), 0x123456u);
}

TEST(RecordDataSize, NonResidentResidentAndMissing) {
    Record nonResident(60);
    nonResident.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    nonResident.nonResident(0x80, {0x11, 0x01, 0x10, 0x00}, 0xFFFF000012345678ull);  // the top 16 bits are not part of it
    nonResident.end();
    EXPECT_EQ(ntfs::recordDataSize(FixedUpView::record(nonResident.finish().view())), 0x12345678ull);

    Record nonResident48(61);
    // A 48-bit size must keep its six low bytes. A read of 32 bits would give 0xEF012345 here.
    nonResident48.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    nonResident48.nonResident(0x80, {0x00}, 0x0000ABCDEF012345ull);
    nonResident48.end();
    EXPECT_EQ(ntfs::recordDataSize(FixedUpView::record(nonResident48.finish().view())), 0xABCDEF012345ull);

    EXPECT_EQ(ntfs::recordDataSize(FixedUpView::record(plainFile(62, "r").finish().view())), 10u);

    // The size lookup does consider the first attribute, unlike the name walk, which starts at the
    // second.
    Record firstIsData(63);
    firstIsData.resident(0x80, std::vector<std::uint8_t>(33, 1));
    firstIsData.end();
    EXPECT_EQ(ntfs::recordDataSize(FixedUpView::record(firstIsData.finish().view())), 33u);

    Record none(64);
    none.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    none.end();
    none.resident(0x80, {1, 2, 3});  // behind the end marker: not part of the record
    EXPECT_EQ(ntfs::recordDataSize(FixedUpView::record(none.finish().view())), 0u);
}

// A resident value length is the whole u32 at 0x10: a damaged one with high
// bits set is reported as it stands, never cut to 16 or 24 bits.
TEST(RecordDataSize, ResidentLengthIsReadWhole) {
    Record r(67);
    r.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    // resident() returns the offset of the attribute it wrote, so single header fields can be
    // patched afterwards.
    const int data = r.resident(0x80, {1, 2, 3, 4, 5});
    r.end();
    // The value still has five bytes; just the stated length changes. Cut to 16 bits it would read
    // 5, and cut to 24 bits 0x010005.
    r.put32(data + 0x10, 0x01010005);
    const MftRecord rec = r.finish();
    const FixedUpView view = FixedUpView::record(rec.view());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((ntfs::AttributeAt{view, data}.valueLength()), 0x01010005u);
    EXPECT_EQ(ntfs::recordDataSize(view), 0x01010005u);
    EXPECT_EQ(ntfs::listedDataSize(view, -1), 0x01010005u);
}

TEST(DataRunList, ResidentDataHasNoRunsAndARunListIsFound) {
    EXPECT_TRUE(ntfs::dataRunList(FixedUpView::record(plainFile(65, "r").finish().view())).runs.empty());
    Record r(66);
    r.resident(0x10, std::vector<std::uint8_t>(0x48, 0));
    // Header 0x31 means one length byte and three offset bytes: 0x10 is 16 clusters, and 00 01 00,
    // low byte first, is cluster 256.
    r.nonResident(0x80, {0x31, 0x10, 0x00, 0x01, 0x00, 0x00});
    r.end();
    const MftRecord rec = r.finish();
    const auto runs = ntfs::dataRunList(FixedUpView::record(rec.view())).runs;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].length, 16u);
    EXPECT_EQ(runs[0].lcn, 256);
    std::int64_t lcn = 0;
    ASSERT_TRUE(ntfs::dataFirstCluster(FixedUpView::record(rec.view()), lcn));
    EXPECT_EQ(lcn, 256);
}

// Four list entries of 0x20 bytes: the walk yields their fields and ends at
// an entry of type 0 or length 0 and where no whole entry fits before `end`.
TEST(AttributeList, EntriesAndWhereTheWalkEnds) {
    struct Case {
        const char* what;
        int damagedEntry;  // -1: none
        std::uint32_t damagedType;
        std::uint16_t damagedLength;
        // The walk's limit, counted from the start of the list. It may fall inside an entry, as
        // 0x79 does in the fourth, which starts at 0x60.
        std::int64_t end;
        // How many bytes must remain before `end` for an entry to be yielded. With 0x1A, an end of
        // 0x79 leaves the fourth entry 0x19 bytes and drops it; with 0x18, an end of 0x78 just
        // suffices.
        std::int64_t minimum;
        std::vector<std::uint32_t> types;
    };
    const Case cases[] = {
        {"sound", -1, 0, 0, 0x80, 0x1A, {0x10, 0x30, 0x80, 0xA0}},
        {"type 0", 2, 0, 0x20, 0x80, 0x1A, {0x10, 0x30}},
        {"length 0", 1, 0x30, 0, 0x80, 0x1A, {0x10}},
        {"no whole entry left", -1, 0, 0, 0x60 + 0x19, 0x1A, {0x10, 0x30, 0x80}},
        {"header is enough", -1, 0, 0, 0x60 + 0x18, 0x18, {0x10, 0x30, 0x80, 0xA0}},
    };
    for (const Case& c : cases) {
        crafted::Sectors<512> list;
        const std::uint32_t types[] = {0x10, 0x30, 0x80, 0xA0};
        for (int k = 0; k < 4; ++k) {
            list.put32(0x20 * k, types[k]);
            list.put16(0x20 * k + 0x04, 0x20);
            list.put64(0x20 * k + 0x08, 7 * k);
            list.put64(0x20 * k + 0x10, 0x0002000000000040ull + k);  // sequence number 2 above 48 bits
            list.put16(0x20 * k + 0x18, static_cast<std::uint16_t>(k + 1));
        }
        // One entry gets a name length, so a read from the wrong entry or the wrong byte shows up.
        list.put8(0x20 * 2 + 0x06, 4);
        // The damage comes after the four sound entries are written, so the entries behind the
        // damaged one stay valid and would be yielded if the walk went on.
        if (c.damagedEntry >= 0) {
            list.put32(0x20 * c.damagedEntry, c.damagedType);
            list.put16(0x20 * c.damagedEntry + 0x04, c.damagedLength);
        }
        std::vector<ntfs::AttributeListEntry> seen;
        // The view spans the whole 512 bytes while c.end limits the walk, so the id at 0x78 can be
        // read even when `end` is 0x78. The callback returns true to keep going, which leaves the
        // stop to the list itself.
        ntfs::forEachAttributeListEntry(ByteView(list.b.data(), list.b.size()), 0, c.end, c.minimum,
                                        [&](const ntfs::AttributeListEntry& e) {
                                            seen.push_back(e);
                                            return true;
                                        });
        // This must be an assertion that stops the test, since the loop below indexes c.types by
        // the entries seen.
        ASSERT_EQ(seen.size(), c.types.size()) << c.what;
        for (std::size_t k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].type, c.types[k]) << c.what;
            EXPECT_EQ(seen[k].offset, static_cast<std::int64_t>(0x20 * k)) << c.what;
            EXPECT_EQ(seen[k].lowestVcn, 7 * k) << c.what;
            EXPECT_EQ(seen[k].holderRecord(), static_cast<std::int64_t>(0x40 + k)) << c.what;
            EXPECT_EQ(seen[k].attributeId, k + 1) << c.what << ": read where it stands, past `end` too";
            EXPECT_EQ(seen[k].nameLength, k == 2 ? 4 : 0) << c.what;
        }
    }
}

TEST(BootSector, JumpAndEndSignatureMakeAnNtfsBootSector) {
    std::array<std::uint8_t, 512> s{};
    // The rest of the sector stays zero, the OEM name at byte 3 included, so a pass shows that
    // these five bytes are enough.
    s[0] = 0xEB, s[1] = 0x52, s[2] = 0x90, s[510] = 0x55, s[511] = 0xAA;
    EXPECT_TRUE(ntfs::isNtfsBootSector(ByteView(s.data(), s.size())));
    s[511] = 0;
    EXPECT_FALSE(ntfs::isNtfsBootSector(ByteView(s.data(), s.size()))) << "EB 52 90 without 55 AA";
    // The end signature is put back before the jump changes, so the jump alone causes this
    // refusal.
    s[511] = 0xAA, s[1] = 0x3C;
    EXPECT_FALSE(ntfs::isNtfsBootSector(ByteView(s.data(), s.size())));
    EXPECT_FALSE(ntfs::isNtfsBootSector(ByteView(s.data(), 100))) << "a short buffer";
}

TEST(BootSector, LargeClusterSizesAreEncodedAsNegativePowers) {
    // Small values are plain counts, up to 128 even though its top bit is set. The high ones are
    // negative exponents of two: 0xF8 is -8 as a signed byte, giving 256, and 0xF4 is -12, giving
    // 4096.
    const std::pair<std::uint8_t, std::int64_t> cases[] = {
        {1, 1}, {8, 8}, {128, 128}, {0xF8, 256}, {0xF7, 512}, {0xF4, 4096}, {0xFF, 2}};
    for (const auto& c : cases) EXPECT_EQ(ntfs::sectorsPerClusterFromByte(c.first), c.second) << int(c.first);
}

// The four times at the start of $STANDARD_INFORMATION, only from a sound
// first attribute: resident, long enough, inside its attribute and record.
TEST(StandardInformation, TimesOnlyFromASoundFirstAttribute) {
    // The 32 time bytes are all different, 0x10 to 0x17 for the first time and 0x20 to 0x27 for
    // the second, so swapped fields or a wrong byte order would show in the values below.
    std::vector<std::uint8_t> value(0x48, 0);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 8; ++k) value[8 * i + k] = static_cast<std::uint8_t>(0x10 * (i + 1) + k);
    const auto timesOf = [](Record r) { return ntfs::readStandardTimes(FixedUpView::record(r.finish().view())); };

    Record sound(70);
    sound.resident(0x10, value);
    sound.end();
    const auto times = timesOf(sound);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->created, 0x1716151413121110ull);
    EXPECT_EQ(times->modified, 0x2726252423222120ull);
    EXPECT_EQ(times->changed, 0x3736353433323130ull);
    EXPECT_EQ(times->accessed, 0x4746454443424140ull);

    Record shortest(71);  // the 0x30 bytes of the first version
    shortest.resident(0x10, std::vector<std::uint8_t>(value.begin(), value.begin() + 0x30));
    shortest.end();
    EXPECT_TRUE(timesOf(shortest));

    Record tooShort(72);
    // Four times of eight bytes need 0x20 bytes; 0x1F cuts off the last byte of the fourth.
    tooShort.resident(0x10, std::vector<std::uint8_t>(value.begin(), value.begin() + 0x1F));
    tooShort.end();
    EXPECT_FALSE(timesOf(tooShort));

    // The standard information is sound but comes second, and the reader does not search for it.
    Record nameFirst(73);
    nameFirst.fileName(5, QStringLiteral("a"));
    nameFirst.resident(0x10, value);
    nameFirst.end();
    EXPECT_FALSE(timesOf(nameFirst));

    Record nonResident(74);
    const int at = nonResident.resident(0x10, value);
    // Byte 8 of an attribute header is the non-resident flag. The value bytes remain in place, so
    // the flag alone causes the refusal.
    nonResident.put8(at + 8, 1);
    nonResident.end();
    EXPECT_FALSE(timesOf(nonResident));

    Record valuePastAttribute(75);  // a value offset that leads out of the attribute
    const int off = valuePastAttribute.resident(0x10, value);
    // The attribute is 0x18 + 0x48 = 0x60 bytes long. A value of 0x48 bytes starting at 0x50 would
    // end at 0x98, outside it though still inside the record.
    valuePastAttribute.put16(off + 0x14, 0x50);
    valuePastAttribute.end();
    EXPECT_FALSE(timesOf(valuePastAttribute));

    Record pastRecord(76);  // the attribute claims to run past the record's end
    const int first = pastRecord.resident(0x10, value);
    // The length field at offset 4 now says 4096 bytes, in a record of 1024.
    pastRecord.put32(first + 4, 0x1000);
    EXPECT_FALSE(timesOf(pastRecord));
}

}  // namespace
