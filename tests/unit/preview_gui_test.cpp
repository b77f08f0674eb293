/*
 * Drives the preview panel through its scratch files: a test writes bytes to the picture or text
 * scratch path, sets the clicked name and extension in a selection the panel reads through a
 * pointer, forces a paint, and checks the resulting size, title and label. Painting is what loads
 * the file, so the write and the click come before paint(). A refused picture takes two paints:
 * the first puts the stand-by picture into the scratch file, the second shows it. The last test
 * calls the picture loader and the extension lookup directly, without a panel.
 */
#include "app/app_setup.h"
#include "app/painter.h"
#include "core/data_folder.h"
#include "core/preview_state.h"
#include "support/test_support.h"
#include "support/gui_application.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextCodec>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

QApplication& application() { return testsupport::guiApplication(); }

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage colouredPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 144, 255));
    // The temporary painter ends with this statement, so the image is no longer being painted on
    // when it is returned. For 300 x 200 the white covers x 0 to 149 and y 0 to 99.
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::white);
    return image;
}

QImage blankPicture(int width, int height) {
    // Eight pixels share a byte here, so 8192 x 8192 takes 8 MiB, where a 32-bit image would take
    // 256 MiB.
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    return image;
}

// A BMP header claiming a huge picture; the pixels that would follow are
// never there. This is what a damaged disk can hand to the preview.
QByteArray bmpHeaderClaiming(qint32 width, qint32 height) {
    // 14 bytes of file header and 40 of info header, both little-endian; fields not set below stay
    // zero.
    QByteArray bytes(54, '\0');
    auto put32 = [&](int offset, quint32 value) { qToLittleEndian(value, bytes.data() + offset); };
    auto put16 = [&](int offset, quint16 value) { qToLittleEndian(value, bytes.data() + offset); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The file size field agrees with the 118 bytes returned, so it is the width and height that
    // do not fit the data.
    put32(2, 54 + 64);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    // The cast keeps the bits of a negative height, which in a BMP means rows stored from the top
    // down.
    put32(22, quint32(height));
    put16(26, 1);
    // At 24 bits a pixel, 20000 x 20000 would need 1.2 GB once decoded.
    put16(28, 24);
    return bytes + QByteArray(64, '\x7f');
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // A new file is made instead of the old one being reopened, so permissions left on the old one
    // do not matter to the open below.
    QFile::remove(path);
    QFile file(path);
    // ASSERT_TRUE returns from the function it stands in, which is why this helper returns void.
    // It ends the helper, not the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class Preview : public ::testing::Test {
protected:
    QApplication& app = application();
    QString appFolder = testsupport::makeTempDir();
    std::unique_ptr<Painter> panel;
    QSize standbySize;

    void SetUp() override {
        // The stand-by and scratch paths are asked for without naming a folder, so the data folder
        // has to be prepared before the first of them is used.
        prepareDataFolder(appFolder, QStringLiteral(":/images/standby.png"));
        standbySize = QImage(standbyPicturePath()).size();
        // Later checks compare against this size. A fatal failure in SetUp keeps the test body
        // from running with a size that means nothing.
        ASSERT_FALSE(standbySize.isEmpty());
        panel.reset(new Painter);
        // The panel keeps the address, so a later click() reaches it without another call.
        panel->setSelection(&selection);
    }

    // Fills in the selection and nothing more; no repaint follows, so the test calls paint()
    // itself.
    void click(const QString& name, const QString& extension) {
        selection.fileName = name;
        selection.extension = extension;
    }
    PreviewSelection selection;
    // One paint, as showing or resizing the panel brings.
    void paint() { panel->grab(); }
    QLabel* label() { return panel->findChild<QLabel*>(QStringLiteral("label")); }
    bool labelShowsPicture() { return !label()->pixmap(Qt::ReturnByValue).isNull(); }
};

// Looks at the panel before any paint, because a paint may change the size, the title and the
// label.
TEST_F(Preview, StartsAsDesigned) {
    EXPECT_EQ(panel->objectName(), QStringLiteral("Painter"));
    EXPECT_EQ(panel->size(), QSize(530, 316));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("预览"));
    ASSERT_NE(label(), nullptr);
    EXPECT_EQ(label()->geometry(), QRect(0, 0, 531, 311));
    EXPECT_EQ(label()->text(), QStringLiteral("TextLabel"));
}

TEST_F(Preview, PictureSizesThePanelWhateverItsFileNameClaims) {
    // The format is judged by the content: a JPEG named .bmp still shows.
    const std::pair<const char*, const char*> cases[] = {{"PNG", "png"}, {"JPG", "bmp"}, {"BMP", "jpeg"}};
    for (const auto& c : cases) {
        writeFile(pictureScratchPath(), encoded(colouredPicture(300, 200), c.first));
        click(QStringLiteral("照片.") + QLatin1String(c.second), QLatin1String(c.second));
        paint();
        EXPECT_EQ(panel->size(), QSize(300, 200)) << c.first;
        EXPECT_EQ(label()->size(), QSize(300, 200)) << c.first;
        EXPECT_TRUE(labelShowsPicture()) << c.first;
        EXPECT_EQ(panel->windowTitle(), selection.fileName);
    }
    // The last case was a BMP, which is lossless, so the exact fill colour can be asked for. The
    // point (250, 150) lies outside the white quarter.
    const QImage shown = panel->grab().toImage();
    EXPECT_EQ(shown.pixelColor(250, 150), QColor(30, 144, 255));
}

TEST_F(Preview, UnreadableOrOversizedPictureIsReplacedByTheStandbyPicture) {
    const QByteArray standby = contentOf(standbyPicturePath());
    const std::pair<const char*, QByteArray> cases[] = {
        {"garbage", QByteArray("this is not a picture at all")},
        {"empty", QByteArray()},
        {"huge declared size", bmpHeaderClaiming(20000, 20000)},
    };
    for (const auto& c : cases) {
        // Back to the starting size, so that 800 x 600 below has to come from this case's own
        // paint.
        panel->resize(530, 316);
        writeFile(pictureScratchPath(), c.second);
        click(QStringLiteral("a.png"), QStringLiteral("png"));
        paint();
        EXPECT_EQ(panel->size(), QSize(800, 600)) << c.first;
        // The first paint has already overwritten the bad bytes, which is why the next paint finds
        // a good picture.
        EXPECT_EQ(contentOf(pictureScratchPath()), standby) << c.first;
        paint();  // the resize paints again, now with the stand-by picture
        EXPECT_EQ(panel->size(), standbySize) << c.first;
        EXPECT_TRUE(labelShowsPicture()) << c.first;
    }
}

// With no stand-by file to copy, the broken scratch file is removed and nothing takes its place.
// The second paint finds no picture, so the size stays as the first one left it.
TEST_F(Preview, WithoutTheStandbyPictureABrokenPictureLeavesThePanelAt800x600) {
    ASSERT_TRUE(QFile::remove(standbyPicturePath()));
    writeFile(pictureScratchPath(), "broken");
    click(QStringLiteral("a.gif"), QStringLiteral("gif"));
    paint();
    paint();
    EXPECT_EQ(panel->size(), QSize(800, 600));
    EXPECT_FALSE(QFile::exists(pictureScratchPath()));
    EXPECT_FALSE(labelShowsPicture());
}

TEST_F(Preview, TextIsDecodedAsGbkAndByteOrderMarksAreRefused) {
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    ASSERT_NE(gbk, nullptr);
    const QString refusal = QStringLiteral("此文件编码不支持预览");
    // The marks of UTF-8 and of UTF-16 in both byte orders are refused. EF BB 00 shares two bytes
    // with the UTF-8 mark but not the third, so it is decoded as GBK. Explicit lengths keep the
    // zero bytes, at which a bare literal would end.
    const std::pair<QByteArray, QString> cases[] = {
        {gbk->fromUnicode(QStringLiteral("中文说明\nline two")), QStringLiteral("中文说明\nline two")},
        {QByteArray("\xEF\xBB\xBFutf-8 text"), refusal},
        {QByteArray("\xFF\xFEu\0t\0f\0", 8), refusal},
        {QByteArray("\xFE\xFF\0u\0t\0f", 8), refusal},
        {QByteArray("\xEF\xBB\0rest", 7), gbk->toUnicode(QByteArray("\xEF\xBB\0rest", 7))},
        {QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(previewText(c.first), c.second);
        writeFile(textScratchPath(), c.first);
        click(QStringLiteral("readme.txt"), QStringLiteral("txt"));
        paint();
        EXPECT_EQ(label()->text(), c.second) << c.first.toHex().toStdString();
        EXPECT_FALSE(labelShowsPicture());
    }
    // That case takes its expected text from the codec, so this makes sure it is not the refusal
    // itself.
    EXPECT_NE(gbk->toUnicode(QByteArray("\xEF\xBB\0rest", 7)), refusal);
}

TEST_F(Preview, AHugeTextShowsOnlyItsBeginning) {
    QByteArray text;
    while (text.size() < kMaxPreviewTextBytes * 3) text += "log line of a long text file\n";
    writeFile(textScratchPath(), text);
    click(QStringLiteral("server.txt"), QStringLiteral("txt"));
    paint();
    const QString shown = label()->text();
    // The text is plain ASCII, one byte a character in GBK, so the limit in bytes is also the
    // length in characters.
    EXPECT_EQ(shown.size(), kMaxPreviewTextBytes);
    EXPECT_TRUE(shown.toLatin1() == text.left(kMaxPreviewTextBytes));
}

TEST_F(Preview, AnEmptyTextAfterAPictureShowsNoPictureInTheLabel) {
    writeFile(pictureScratchPath(), encoded(colouredPicture(64, 48), "PNG"));
    click(QStringLiteral("a.png"), QStringLiteral("png"));
    paint();
    ASSERT_TRUE(labelShowsPicture());
    writeFile(textScratchPath(), QByteArray());
    click(QStringLiteral("empty.c"), QStringLiteral("c"));
    paint();
    // A label showing a picture has an empty text as well, so text() alone could not tell that the
    // picture has gone.
    EXPECT_FALSE(labelShowsPicture());
    EXPECT_EQ(label()->text(), QString());
}

TEST_F(Preview, OtherExtensionsAndOtherSpellingsShowTheStandbyPictureWithoutText) {
    // Both scratch files hold something that could be shown, so a wrongly matched extension would
    // put a picture or text in the label.
    writeFile(pictureScratchPath(), encoded(colouredPicture(300, 200), "PNG"));
    writeFile(textScratchPath(), "some text");
    for (const char* extension : {"doc", "JPG", "Txt", "", "tif"}) {
        // Undoes the size the previous extension brought, so the current one has to set it again.
        panel->resize(300, 200);
        click(QStringLiteral("x.") + QLatin1String(extension), QLatin1String(extension));
        paint();
        EXPECT_EQ(panel->size(), standbySize) << extension;
        EXPECT_EQ(label()->size(), standbySize) << extension;
        EXPECT_EQ(label()->text(), QString()) << extension;
        EXPECT_FALSE(labelShowsPicture()) << extension;
    }
}

// A paint can resize the panel and a resize brings another paint. The loop ends only if a paint
// that finds the size already right leaves it alone.
TEST_F(Preview, AShownPanelSettlesInsteadOfRepaintingForever) {
    writeFile(pictureScratchPath(), encoded(colouredPicture(120, 90), "PNG"));
    click(QStringLiteral("a.png"), QStringLiteral("png"));
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            // Returning false passes the event on, so the panel still paints while it is being
            // counted.
            return false;
        }
    } counter;
    panel->installEventFilter(&counter);
    panel->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents();
    const int afterShow = counter.paints;
    EXPECT_GE(afterShow, 1);
    counter.paints = 0;
    settle.restart();
    while (settle.elapsed() < 300) QCoreApplication::processEvents();
    // One late paint is allowed; a panel that kept resizing itself would bring many in 300 ms.
    EXPECT_LE(counter.paints, 1);
    panel->close();
}

TEST(PreviewPicture, DeclaredSizeDecidesBeforeAnyPixelIsDecoded) {
    application();
    const QString folder = testsupport::makeTempDir();
    // 8192 x 8192 is 67,108,864 pixels and loads; one more column is refused. The negative height
    // gives a product of -10,000,000,000, which a plain "not above the limit" test would let
    // through.
    const struct {
        const char* name;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"small png", encoded(colouredPicture(16, 8), "PNG"), true},
        // One bit a pixel keeps these small in memory and on disk; the
        // count of pixels is what the limit is about.
        {"at the limit", encoded(blankPicture(8192, 8192), "PNG"), true},
        {"above the limit", encoded(blankPicture(8193, 8192), "PNG"), false},
        {"huge bmp header", bmpHeaderClaiming(20000, 20000), false},
        {"negative height", bmpHeaderClaiming(100, -100000000), false},
        {"text", QByteArray("hello"), false},
    };
    for (const auto& c : cases) {
        const QString path = folder + QStringLiteral("/p");
        writeFile(path, c.bytes);
        EXPECT_EQ(!loadPreviewPicture(path).isNull(), c.loads) << c.name;
    }
    // Extensions match by exact spelling: "tiff" is a picture, while "tif" and upper-case "PNG"
    // are not.
    EXPECT_EQ(previewKindOf(QStringLiteral("tiff")), PreviewKind::Picture);
    EXPECT_EQ(previewKindOf(QStringLiteral("html")), PreviewKind::Text);
    EXPECT_EQ(previewKindOf(QStringLiteral("PNG")), PreviewKind::None);
}

}  // namespace
