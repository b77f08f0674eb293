/*
 * Drives the preview panel the way a user's clicks do and checks what its label, title and size
 * end up as. A test writes bytes to a scratch path, sets the shared selection's name and
 * extension, calls showSelection, and reads the panel back through its child label or a grab of
 * its pixels. The order matters: the click names a kind of content but carries none, so the
 * scratch file has to be written first. A few tests skip the panel and call the encoding, loading
 * and extension functions directly. Helpers at the top build the pictures, damaged headers and
 * UTF-16 texts used as input.
 */
#include "app/painter.h"
#include "app/widget_seam.h"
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
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCodec>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

QApplication& application() { return testsupport::guiApplication(); }

// The bytes follow the format asked for and carry no file name, so a test can put JPEG content
// behind a .bmp name. QBuffer writes straight into the returned array, and nothing reaches the
// disk until writeFile is called.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// White in the upper left quarter, blue elsewhere. At 300 by 200 the white ends at x 150 and y
// 100, so a probe at (250, 150) has to find blue. The painter is a temporary that ends with its
// statement, which finishes the painting before the image is returned.
QImage colouredPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 144, 255));
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::white);
    return image;
}

// One bit a pixel: 8192 by 8192 is 67,108,864 pixels but takes only 8 MiB, where 32 bits a pixel
// would take 256 MiB.
QImage blankPicture(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    return image;
}

// A BMP header claiming a huge picture; the pixels that would follow are
// never there. This is what a damaged disk can hand to the preview.
QByteArray bmpHeaderClaiming(qint32 width, qint32 height) {
    // 54 bytes are the 14-byte file header and the 40-byte info header of a BMP. The fields not
    // written below stay zero.
    QByteArray bytes(54, '\0');
    // BMP fields are little-endian whatever the host is, so values go through the conversion and
    // are not copied as they lie in memory.
    auto put32 = [&](int offset, quint32 value) { qToLittleEndian(value, bytes.data() + offset); };
    auto put16 = [&](int offset, quint16 value) { qToLittleEndian(value, bytes.data() + offset); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The file size field is truthful, 118 bytes; only the dimensions lie. 20000 by 20000 at 24
    // bits would need 1,200,000,000 bytes of pixels, and 64 follow.
    put32(2, 54 + 64);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    // The cast keeps the bit pattern, so a negative height reaches the reader as the same negative
    // number. In a BMP that means rows stored from the top down.
    put32(22, quint32(height));
    put16(26, 1);
    put16(28, 24);
    return bytes + QByteArray(64, '\x7f');
}

// Replaces the file whole, so no bytes of a longer earlier one remain. The QFile closes at the
// return, which flushes the data before a reader opens the path. A failed ASSERT leaves only this
// helper: the failure is recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// googletest builds a new fixture for each test, so a folder, panel or selection changed by one
// test is not seen by the next.
class Preview : public ::testing::Test {
protected:
    // Declared first and therefore initialised first: the application has to exist before a widget
    // is made.
    QApplication& app = application();
    QString appFolder = testsupport::makeTempDir();
    std::unique_ptr<Painter> panel;
    QSize standbySize;

    void SetUp() override {
        // The data folder comes first because the stand-by picture is then read from the path
        // inside it. The tests compare panel sizes with the picture's real size, so replacing the
        // picture needs no change here.
        prepareDataFolder(appFolder, QStringLiteral(":/images/standby.png"));
        standbySize = QImage(standbyPicturePath()).size();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // panel without a null check.
        ASSERT_FALSE(standbySize.isEmpty());
        panel.reset(new Painter);
        // The panel is given the address once. Later changes to the fields count from the next
        // showSelection, without handing the selection over again.
        panel->setSelection(&selection);
    }

    // What a click in the tree brings: a new selection, shown.
    void click(const QString& name, const QString& extension) {
        // Both fields are set before the panel is told to look. The content is whatever the
        // scratch file holds at this moment.
        selection.fileName = name;
        selection.extension = extension;
        panel->showSelection();
    }
    PreviewSelection selection;
    // One paint, as showing or resizing the panel brings.
    void paint() { panel->grab(); }
    // Looked up by object name on each call; a renamed label gives null here, which
    // StartsAsDesigned checks before it uses the result.
    QLabel* label() { return panel->findChild<QLabel*>(QStringLiteral("label")); }
    bool labelShowsPicture() { return !label()->pixmap(Qt::ReturnByValue).isNull(); }
};

// No click comes before these checks, so the label still has the text it was built with. The paint
// is what the geometry check relies on: afterwards the label covers the whole panel.
TEST_F(Preview, StartsAsDesigned) {
    EXPECT_EQ(panel->objectName(), QStringLiteral("Painter"));
    EXPECT_EQ(panel->size(), QSize(530, 316));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("预览"));
    ASSERT_NE(label(), nullptr);
    EXPECT_EQ(label()->text(), QStringLiteral("TextLabel"));
    paint();
    EXPECT_EQ(label()->geometry(), QRect(0, 0, 530, 316));
}

TEST_F(Preview, PictureSizesThePanelWhateverItsFileNameClaims) {
    // The format is judged by the content: a JPEG named .bmp still shows.
    const std::pair<const char*, const char*> cases[] = {{"PNG", "png"}, {"JPG", "bmp"}, {"BMP", "jpeg"}};
    // The formats go through the same scratch path one after another, so each round also replaces
    // the picture of the round before.
    for (const auto& c : cases) {
        writeFile(pictureScratchPath(), encoded(colouredPicture(300, 200), c.first));
        click(QStringLiteral("照片.") + QLatin1String(c.second), QLatin1String(c.second));
        paint();
        EXPECT_EQ(panel->size(), QSize(300, 200)) << c.first;
        EXPECT_EQ(label()->size(), QSize(300, 200)) << c.first;
        EXPECT_TRUE(labelShowsPicture()) << c.first;
        EXPECT_EQ(panel->windowTitle(), selection.fileName);
    }
    const QImage shown = panel->grab().toImage();
    // The last case is a BMP, which is lossless, so the colour can be compared exactly. After a
    // JPEG the value could be slightly off; keep a lossless format last when adding cases.
    EXPECT_EQ(shown.pixelColor(250, 150), QColor(30, 144, 255));
}

TEST_F(Preview, UnreadableOrOversizedPictureSaysItCannotBeShownOverTheStandbyPicture) {
    const QString cannotShow = QStringLiteral("无法预览：图片已损坏或格式不支持");
    // Four ways to fail: no known signature, no bytes, dimensions too large, and a PNG cut short.
    // The 8-byte signature and 25-byte header chunk of a PNG end at byte 33, so the 40 bytes kept
    // still declare 300 by 200 while the pixels are gone.
    const std::pair<const char*, QByteArray> cases[] = {
        {"garbage", QByteArray("this is not a picture at all")},
        {"empty", QByteArray()},
        {"huge declared size", bmpHeaderClaiming(20000, 20000)},
        {"truncated png", encoded(colouredPicture(300, 200), "PNG").left(40)},
    };
    for (const auto& c : cases) {
        // A good picture first: nothing of it may stay.
        writeFile(pictureScratchPath(), encoded(colouredPicture(64, 48), "PNG"));
        click(QStringLiteral("good.png"), QStringLiteral("png"));
        // Without a picture on show first, the later check that none is left would pass for
        // nothing.
        ASSERT_TRUE(labelShowsPicture());
        writeFile(pictureScratchPath(), c.second);
        click(QStringLiteral("a.png"), QStringLiteral("png"));
        const QImage shown = panel->grab().toImage();
        EXPECT_EQ(panel->size(), standbySize) << c.first;
        EXPECT_FALSE(labelShowsPicture()) << c.first;
        EXPECT_EQ(label()->text(), cannotShow) << c.first;
        // The stand-by picture is behind the words: its corner shows.
        EXPECT_EQ(shown.pixelColor(2, 2), QImage(standbyPicturePath()).pixelColor(2, 2)) << c.first;
    }
}

TEST_F(Preview, WithoutTheStandbyPictureABrokenPictureKeepsThePanelsSizeAndSaysSo) {
    // The removal must succeed, or this would only repeat the case with the stand-by picture
    // present. With no picture to take a size from, the panel stays at firstSize.
    ASSERT_TRUE(QFile::remove(standbyPicturePath()));
    writeFile(pictureScratchPath(), "broken");
    click(QStringLiteral("a.gif"), QStringLiteral("gif"));
    paint();
    EXPECT_EQ(panel->size(), Painter::firstSize());
    EXPECT_FALSE(labelShowsPicture());
    EXPECT_EQ(label()->text(), QStringLiteral("无法预览：图片已损坏或格式不支持"));
}

// Writes the byte order mark and then each code unit by hand, so the result does not depend on the
// host's byte order. U+4E2D becomes 4E 2D when big-endian and 2D 4E otherwise. A character outside
// the basic plane is two QChars and comes out as its surrogate pair.
QByteArray utf16(const QString& text, bool bigEndian) {
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar ch : text) {
        const char hi = static_cast<char>(ch.unicode() >> 8), lo = static_cast<char>(ch.unicode() & 0xFF);
        // The explicit length of 1 keeps zero bytes. The high byte of an ASCII letter is 0 and
        // would be lost if it were appended as a C string.
        bytes += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return bytes;
}

TEST_F(Preview, TextsAreReadAsTheirMarkSaysElseAsUtf8WhenValidElseAsGbk) {
    // The codec makes both the GBK input and the expected text of the invalid UTF-8 cases, so it
    // has to be present before the table is built.
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    ASSERT_NE(gbk, nullptr);
    const QString chinese = QStringLiteral("中文说明\nline two");
    // Some literals need their odd form. "a\xC0\xAF" and "b" are apart because a hex escape would
    // swallow the b as another digit. The half mark has an explicit length of 7 because it
    // contains a zero byte, where a C string would end. The odd last byte of a UTF-16 text is
    // expected to be dropped.
    const struct {
        const char* name;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"gbk", gbk->fromUnicode(chinese), chinese},
        {"utf-8", chinese.toUtf8(), chinese},
        {"utf-8 with four-byte character", QStringLiteral("照片 😀").toUtf8(), QStringLiteral("照片 😀")},
        {"ascii", QByteArray("plain text"), QStringLiteral("plain text")},
        {"utf-8 mark", QByteArray("\xEF\xBB\xBF") + chinese.toUtf8(), chinese},
        {"utf-16le mark", utf16(chinese, false), chinese},
        {"utf-16be mark", utf16(chinese, true), chinese},
        // A CR in UTF-16 is two bytes: taken out by a text mode it would
        // shift every character after it.
        {"utf-16le dos line ends", utf16(QStringLiteral("一\r\n二\r\n"), false), QStringLiteral("一\n二\n")},
        {"utf-16 odd last byte", utf16(QStringLiteral("ab"), false) + QByteArray("x"), QStringLiteral("ab")},
        {"gbk dos line ends", gbk->fromUnicode(QStringLiteral("甲\r\n乙")), QStringLiteral("甲\n乙")},
        // Not UTF-8: an overlong slash, a surrogate, a stray continuation
        // byte, a character cut off at the end of the whole file.
        {"overlong", QByteArray("a\xC0\xAF" "b"), gbk->toUnicode(QByteArray("a\xC0\xAF" "b"))},
        {"surrogate", QByteArray("\xED\xA0\x80"), gbk->toUnicode(QByteArray("\xED\xA0\x80"))},
        {"stray continuation", QByteArray("ab\x80"), gbk->toUnicode(QByteArray("ab\x80"))},
        {"cut character", QByteArray("ab\xE4\xB8"), gbk->toUnicode(QByteArray("ab\xE4\xB8"))},
        {"half a mark", QByteArray("\xEF\xBB\0rest", 7), gbk->toUnicode(QByteArray("\xEF\xBB\0rest", 7))},
        {"empty", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        // Each case runs twice, through the function alone and through the scratch file and panel.
        // If only the second check fails, the fault lies in reading or showing and not in the
        // choice of encoding.
        EXPECT_EQ(previewText(c.bytes), c.shown) << c.name;
        writeFile(textScratchPath(), c.bytes);
        click(QStringLiteral("readme.txt"), QStringLiteral("txt"));
        paint();
        EXPECT_EQ(label()->text(), c.shown) << c.name;
        EXPECT_FALSE(labelShowsPicture()) << c.name;
    }
}

TEST(PreviewText, Utf8CutAtTheEndOfWhatWasReadIsStillUtf8) {
    // The character is E4 B8 AD in UTF-8 and only E4 B8 is kept, as when a read stops at a byte
    // limit. The flag tells the check that the end may be cut. Without it the same four bytes are
    // invalid, which is what sends a whole file ending so to GBK.
    const QByteArray head = QByteArray("ab") + QStringLiteral("中").toUtf8().left(2);
    EXPECT_FALSE(isValidUtf8(head));
    EXPECT_TRUE(isValidUtf8(head, true));
    EXPECT_EQ(previewEncodingOf(head, true), TextEncoding::Utf8);
    // Only the end may be cut: a broken character before it is not UTF-8.
    EXPECT_FALSE(isValidUtf8(head + "cd", true));
}

TEST_F(Preview, AUtf8TextLargerThanThePreviewShowsAsUtf8) {
    // Three-byte characters do not end evenly at the preview's byte limit.
    QByteArray text;
    while (text.size() < kMaxPreviewTextBytes + 100) text += QStringLiteral("日志第一行\n").toUtf8();
    ASSERT_NE(kMaxPreviewTextBytes % 3, 0);
    // The text is at least 100 bytes over the limit, so the panel gets only a part of it.
    writeFile(textScratchPath(), text);
    click(QStringLiteral("server.txt"), QStringLiteral("txt"));
    paint();
    // Two lines are enough to tell the encoding: read as GBK, the same bytes would give other
    // characters from the start.
    EXPECT_TRUE(label()->text().startsWith(QStringLiteral("日志第一行\n日志第一行\n")));
}

TEST_F(Preview, AHugeTextShowsOnlyItsBeginning) {
    QByteArray text;
    while (text.size() < kMaxPreviewTextBytes * 3) text += "log line of a long text file\n";
    // Pure ASCII, so one byte is one character and the byte limit can be compared with the length
    // of the label's text.
    writeFile(textScratchPath(), text);
    click(QStringLiteral("server.txt"), QStringLiteral("txt"));
    paint();
    const QString shown = label()->text();
    EXPECT_EQ(shown.size(), kMaxPreviewTextBytes);
    // Compared inside EXPECT_TRUE, so a mismatch reports a plain false and does not print both
    // long texts.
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
    EXPECT_FALSE(labelShowsPicture());
    // A null QString equals an empty one, so this holds whichever of the two the label returns.
    EXPECT_EQ(label()->text(), QString());
}

TEST_F(Preview, OtherExtensionsAndOtherSpellingsShowTheStandbyPictureWithoutText) {
    // Both scratch files hold good content, so an extension wrongly taken for a picture or a text
    // would show up at once. Matching is exact: "JPG" and "Txt" fail on their case, and "tif" is
    // not accepted although "tiff" is.
    writeFile(pictureScratchPath(), encoded(colouredPicture(300, 200), "PNG"));
    writeFile(textScratchPath(), "some text");
    for (const char* extension : {"doc", "JPG", "Txt", "", "tif"}) {
        // Moves the panel away from the stand-by size before each click; otherwise the second
        // round would pass on the size left by the first.
        panel->resize(300, 200);
        click(QStringLiteral("x.") + QLatin1String(extension), QLatin1String(extension));
        paint();
        EXPECT_EQ(panel->size(), standbySize) << extension;
        EXPECT_EQ(label()->size(), standbySize) << extension;
        EXPECT_EQ(label()->text(), QString()) << extension;
        EXPECT_FALSE(labelShowsPicture()) << extension;
    }
}

TEST_F(Preview, AShownPanelSettlesInsteadOfRepaintingForever) {
    writeFile(pictureScratchPath(), encoded(colouredPicture(120, 90), "PNG"));
    click(QStringLiteral("a.png"), QStringLiteral("png"));
    // Counts the paint events sent to the panel itself. Returning false lets the event go on to
    // the panel, which must really paint for the test to mean something.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    panel->installEventFilter(&counter);
    panel->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents();
    // The first 300 ms take in the paints that belong to opening. In the next 300 ms one late
    // paint is tolerated; a paint that changed the panel's size or label each time would call for
    // the next one and push the count far beyond that.
    const int afterShow = counter.paints;
    EXPECT_GE(afterShow, 1);
    counter.paints = 0;
    settle.restart();
    while (settle.elapsed() < 300) QCoreApplication::processEvents();
    EXPECT_LE(counter.paints, 1);
    panel->close();
}

// The panel as the window drives it: each click writes the scratch file and
// asks the seam to show the preview, the panel perhaps already on screen.
TEST_F(Preview, EveryClickShowsTheFileClickedWhetherThePanelIsOpenOrNot) {
    SeamWidgets widgets;
    // The seam gets a plain pointer. The fixture's unique_ptr goes on owning the panel, and the
    // seam, being local, is gone before it.
    widgets.painter = panel.get();
    WidgetSeam seam(widgets);
    // The order mixes kinds on purpose: picture to picture, picture to text, text to text and text
    // back to picture. Each change has to clear what the one before left in the label.
    const struct {
        const char* name;
        const char* extension;
        QImage picture;  // null: a text
        QByteArray text;
    } clicks[] = {
        {"第一张.png", "png", colouredPicture(400, 300), {}},
        {"second.bmp", "bmp", [] {
             QImage red(320, 80, QImage::Format_RGB32);
             red.fill(Qt::red);
             return red;
         }(), {}},
        {"说明.txt", "txt", {}, QByteArray("first text")},
        {"other.c", "c", {}, QByteArray("int main;")},
        {"last.jpg", "jpg", colouredPicture(360, 100), {}},
    };
    for (const auto& c : clicks) {
        // Only the red picture is 320 wide, so it alone is saved as BMP and the others as PNG.
        // last.jpg therefore holds PNG content, shown by what it is and not by its name.
        if (c.picture.isNull()) writeFile(textScratchPath(), c.text);
        else writeFile(pictureScratchPath(), encoded(c.picture, c.picture.width() == 320 ? "BMP" : "PNG"));
        selection.fileName = QString::fromUtf8(c.name);
        selection.extension = QLatin1String(c.extension);
        seam.showPreview();
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel->isVisible()) << c.name;
        EXPECT_EQ(panel->windowTitle(), QString::fromUtf8(c.name));
        if (c.picture.isNull()) {
            EXPECT_FALSE(labelShowsPicture()) << c.name;
            EXPECT_EQ(label()->text(), QString::fromLatin1(c.text)) << c.name;
        } else {
            EXPECT_EQ(panel->size(), c.picture.size()) << c.name;
            EXPECT_EQ(label()->pixmap(Qt::ReturnByValue).size(), c.picture.size()) << c.name;
            const QImage shown = panel->grab().toImage();
            // Five pixels in from the lower right corner, (395, 295) for the first picture. A
            // picture that was left over, shifted or cut short would give another colour there.
            EXPECT_EQ(shown.pixelColor(c.picture.width() - 5, c.picture.height() - 5),
                      c.picture.pixelColor(c.picture.width() - 5, c.picture.height() - 5))
                << c.name;
        }
    }
    seam.closePreview();
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(Preview, ATextOpensAtLeastAtTheFirstSizeWrapsScrollsAndFollowsTheWindow) {
    // A 16 by 16 picture makes the panel small first, so the size checks below show that the text
    // enlarged it again.
    writeFile(pictureScratchPath(), encoded(colouredPicture(16, 16), "PNG"));
    click(QStringLiteral("i.png"), QStringLiteral("png"));
    ASSERT_TRUE(labelShowsPicture());
    // Six characters sixty times give one line of 360, too long for the window without wrapping.
    // The 200 short lines after it give the height that scrolling needs.
    const QString longLine = QStringLiteral("这一行很长，").repeated(60);
    QString text = longLine;
    for (int line = 0; line < 200; ++line) text += QStringLiteral("\n第 %1 行").arg(line);
    writeFile(textScratchPath(), text.toUtf8());
    click(QStringLiteral("notes.txt"), QStringLiteral("txt"));
    panel->show();
    QCoreApplication::processEvents();
    EXPECT_GE(panel->width(), Painter::firstSize().width());
    EXPECT_GE(panel->height(), Painter::firstSize().height());
    EXPECT_EQ(label()->text(), text);

    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Runs the event loop first, because layout and scroll bar changes after a show or resize
    // arrive as events. The label must also fill the width the scroll bar leaves, so wrapping at a
    // fixed narrow width would fail.
    auto check = [&](const char* when) {
        QCoreApplication::processEvents();
        // Long lines wrap: nothing lies beyond the right edge...
        EXPECT_LE(label()->width(), scroll->viewport()->width()) << when;
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << when;
        // ...and the lines below the window are reached by scrolling.
        EXPECT_GT(label()->height(), scroll->viewport()->height()) << when;
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << when;
        EXPECT_GE(label()->width(), panel->width() - scroll->verticalScrollBar()->width()) << when;
    };
    check("first size");
    const int heightAtFirstSize = label()->height();
    panel->resize(760, 480);
    check("enlarged");
    // Wider, the long line takes fewer rows.
    EXPECT_LT(label()->height(), heightAtFirstSize);
    // Scrolled to the end, so that the later check for position 0 proves a reset and not just an
    // untouched bar.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);

    // The next text opens at the size the user gave the last one, from the
    // top, whatever picture came between.
    click(QStringLiteral("i.png"), QStringLiteral("png"));
    QCoreApplication::processEvents();
    // The picture must have changed the size. Only then does finding 760 by 480 after the next
    // click mean that it was remembered.
    EXPECT_NE(panel->size(), QSize(760, 480));
    click(QStringLiteral("again.txt"), QStringLiteral("txt"));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->size(), QSize(760, 480));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    panel->close();
}

TEST_F(Preview, APictureLargerThanTheScreenIsScaledToItsAvailableAreaAspectKept) {
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    // The sizes derive from the screen, so the cases hold on any. With 800 by 600 available, 2400
    // by 1800 becomes 800 by 600, 300 by 1200 becomes 150 by 600, and 840 by 200 becomes 800 by
    // 190. The last is too large in one direction only.
    const struct {
        const char* name;
        QSize picture;
    } cases[] = {
        {"wider", QSize(room.width() * 3, room.width() * 9 / 4)},
        {"taller", QSize(room.height() / 2, room.height() * 2)},
        {"wide only", QSize(room.width() + 40, room.height() / 3)},
    };
    for (const auto& c : cases) {
        writeFile(pictureScratchPath(), encoded(blankPicture(c.picture.width(), c.picture.height()), "PNG"));
        click(QStringLiteral("camera.jpg"), QStringLiteral("jpg"));
        const QSize expected = c.picture.scaled(room, Qt::KeepAspectRatio);
        // A narrow picture's window is as wide as its title needs.
        EXPECT_EQ(panel->height(), expected.height()) << c.name;
        EXPECT_GE(panel->width(), expected.width()) << c.name;
        EXPECT_LE(panel->width(), room.width()) << c.name;
        EXPECT_EQ(label()->pixmap(Qt::ReturnByValue).size(), expected) << c.name;
        // At least one side has to meet the screen's exactly, so a picture scaled down further
        // than needed does not pass.
        EXPECT_TRUE(expected.width() == room.width() || expected.height() == room.height()) << c.name;
    }
    writeFile(textScratchPath(), "after the photo");
    click(QStringLiteral("a.txt"), QStringLiteral("txt"));
    // No text has been resized by hand in this test, so the text opens at firstSize and does not
    // inherit the large picture's size.
    EXPECT_EQ(panel->size(), Painter::firstSize());
}

TEST_F(Preview, APictureWindowIsNeverNarrowerThanItsTitle) {
    writeFile(pictureScratchPath(), encoded(colouredPicture(16, 16), "PNG"));
    const QString title = QStringLiteral("一张很小的图标，名字却很长.ico.png");
    click(title, QStringLiteral("png"));
    panel->show();
    QCoreApplication::processEvents();
    // Strictly wider than the bare title, as the title bar needs room for more than its text.
    EXPECT_GT(panel->width(), panel->fontMetrics().horizontalAdvance(title));
    EXPECT_GE(panel->height(), 16);
    // The picture itself stays at its own size.
    EXPECT_EQ(label()->pixmap(Qt::ReturnByValue).size(), QSize(16, 16));
    panel->close();
}

TEST(PreviewPicture, DeclaredSizeDecidesBeforeAnyPixelIsDecoded) {
    // There is no fixture here to make the application, so the test asks for it itself.
    application();
    const QString folder = testsupport::makeTempDir();
    // 8192 by 8192 is still accepted, and one more column, 8,192 pixels, is refused. The negative
    // height declares 10,000,000,000 pixels, more than 32 bits hold; with its sign kept, the
    // product would be negative and so lie below any upper limit.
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
        // The path has no extension, so loading can go only by the content.
        const QString path = folder + QStringLiteral("/p");
        writeFile(path, c.bytes);
        EXPECT_EQ(!loadPreviewPicture(path).isNull(), c.loads) << c.name;
    }
    EXPECT_EQ(previewKindOf(QStringLiteral("tiff")), PreviewKind::Picture);
    EXPECT_EQ(previewKindOf(QStringLiteral("html")), PreviewKind::Text);
    EXPECT_EQ(previewKindOf(QStringLiteral("PNG")), PreviewKind::None);
}

}  // namespace
