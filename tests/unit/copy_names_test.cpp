// Names read from a disk never steer a path: separators, "..", ".", NUL,
// control characters and broken UTF-16 are replaced before a name becomes a
// path component, overlong names are cut, and nothing lands outside the
// chosen destination, also for names patched into a real volume.

#include "copy_support.h"

#include "recovery/copy_out.h"
#include "recovery/safe_name.h"

using namespace copytest;

namespace {

// Inside a name, each separator, control character or NUL turns into one underscore. The names "."
// and ".." get one underscore per dot and one more, and an empty name becomes "_". Three dots or a
// leading dot have no special meaning in a path and pass unchanged.
TEST(SafeName, EveryNameBecomesOneHarmlessComponent) {
    const QString lone = QStringLiteral("lone") + QChar(0xD800) + QStringLiteral("x");
    const QString pair = QStringLiteral("emoji") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral(".txt");
    const struct {
        QString name;
        QString safe;
    } cases[] = {
        {QStringLiteral("report.txt"), QStringLiteral("report.txt")},
        {QStringLiteral("报告.txt"), QStringLiteral("报告.txt")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
        {QStringLiteral("a\\b"), QStringLiteral("a_b")},
        {QStringLiteral(".."), QStringLiteral("___")},
        {QStringLiteral("."), QStringLiteral("__")},
        {QString(), QStringLiteral("_")},
        {QString(QChar(0)), QStringLiteral("_")},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a_b")},
        {QStringLiteral("tab\there\nnew\x7f"), QStringLiteral("tab_here_new_")},
        {QStringLiteral("..."), QStringLiteral("...")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
        {lone, QStringLiteral("lone") + QChar(0xFFFD) + QStringLiteral("x")},
        {pair, pair},
    };
    for (const auto& c : cases) EXPECT_EQ(safeName(c.name), c.safe) << c.name.toStdString();
}

TEST(SafeName, LongNamesAreCutToTheSystemsLimitKeepingTheExtension) {
    // 255 UTF-16 units are a valid NTFS name; in UTF-8 they are 765 bytes.
    const QString chinese = QString(250, QChar(0x6587)) + QStringLiteral(".docx");
    // The input is 250 * 3 + 5 = 755 bytes in UTF-8. With five bytes kept for ".docx", 83 whole
    // characters fit; asking for 80 below still fails a cut that drops too much.
    const QString safe = safeName(chinese);
    EXPECT_LE(safe.toUtf8().size(), 255);
    EXPECT_TRUE(safe.endsWith(QStringLiteral(".docx")));
    EXPECT_TRUE(safe.startsWith(QString(80, QChar(0x6587))));
    // Surrogate pairs are never split.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100);
    EXPECT_LE(safeName(emoji).toUtf8().size(), 255);
    EXPECT_FALSE(safeName(emoji).contains(QChar(0xFFFD)));
    // Each emoji is two UTF-16 units, so an odd count would mean half a pair.
    EXPECT_EQ(safeName(emoji).size() % 2, 0);
    // The number has to fit too: " (12).docx" takes 10 bytes, which leaves the stem 245 bytes, or
    // 81 of these characters.
    EXPECT_LE(nameVariant(chinese, 12).toUtf8().size(), 255);
    EXPECT_TRUE(nameVariant(chinese, 12).endsWith(QStringLiteral(" (12).docx")));
}

// The number goes before the last dot only, and a leading dot starts no extension, so ".bashrc" is
// numbered at its end.
TEST(SafeName, FreeVariantsNumberTheStem) {
    EXPECT_EQ(nameVariant(QStringLiteral("名称.ext"), 2), QStringLiteral("名称 (2).ext"));
    EXPECT_EQ(nameVariant(QStringLiteral("archive.tar.gz"), 3), QStringLiteral("archive.tar (3).gz"));
    EXPECT_EQ(nameVariant(QStringLiteral("README"), 2), QStringLiteral("README (2)"));
    EXPECT_EQ(nameVariant(QStringLiteral(".bashrc"), 2), QStringLiteral(".bashrc (2)"));
}

TEST(CopyHostileNames, PatchedNamesStayInsideTheDestinationAndAreCounted) {
    const QString image = testsupport::fixtureImage(QStringLiteral("copy-hostile-names"));
    ASSERT_FALSE(image.isEmpty());
    // The destination is a subfolder of an otherwise empty folder, so a name climbing two levels
    // from out/Hostile would land in parent, where the listing below shows it.
    const QString parent = scratchDir();
    const QString out = parent + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    Scanned scan(image);
    scan.tickAll();
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);

    EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("out")});
    const QString lone = QStringLiteral("lone") + QChar(0xFFFD) + QStringLiteral("urr.txt");
    // The mirror still holds each file under its placeholder name, which is how the expected bytes
    // are found.
    const struct {
        const char* placeholder;
        QString written;
    } files[] = {
        {"up-escape.txt", QStringLiteral(".._.._esc.txt")}, {"dotdir/inside.txt", QStringLiteral("___/inside.txt")},
        {"dotfil", QStringLiteral("__")},                    {"ctrlchars.txt", QStringLiteral("ctrl____s.txt")},
        {"bkXsl.txt", QStringLiteral("bk_sl.txt")},          {"lonesurr.txt", lone},
        {"plain.txt", QStringLiteral("plain.txt")},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.placeholder);
        // For a file it cannot open, fileBytes returns a text with the path. The two paths differ,
        // so two missing files never compare equal.
        EXPECT_EQ(fileBytes(out + QStringLiteral("/Hostile/") + f.written),
                  fileBytes(mirror(image) + QString::fromUtf8(f.placeholder)));
    }
    // Six changed names (five files and the folder), each in the report.
    EXPECT_EQ(copied.account.problems.size(), 6);
    // The number in the status is the count of problems, so the renamed folder counts as a file
    // here, while plain.txt and inside.txt, whose own names did not change, add nothing.
    EXPECT_EQ(scan.seam.status(), QStringLiteral("复制数据完毕，有6个文件未能完整复制，详见恢复报告"));
    const QString report = QString::fromUtf8(fileBytes(out + QLatin1Char('/') + copyReportName()));
    EXPECT_TRUE(report.contains(QStringLiteral("Hostile/.._.._esc.txt"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Hostile/___/"))) << report.toStdString();
}

}  // namespace
