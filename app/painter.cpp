#include "app/painter.h"

#include "core/data_folder.h"
#include "core/preview_state.h"
#include "ui_painter.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

namespace {

// Room the title bar takes besides the title: the window icon, the buttons
// and the space between them.
constexpr int kTitleBarAllowance = 160;
constexpr int kTextMargin = 6;

const QString& brokenPictureText() {
    static const QString text = QStringLiteral("无法预览：图片已损坏或格式不支持");
    return text;
}

}  // namespace

Painter::Painter(QWidget* parent) : QWidget(parent), ui(new Ui::Painter) {
    ui->setupUi(this);
    // The stand-by picture is painted by the panel itself, behind the
    // scrolling text; the scroll area would otherwise cover it.
    ui->scrollArea->viewport()->setAutoFillBackground(false);
    ui->scrollAreaWidgetContents->setAutoFillBackground(false);
}

Painter::~Painter() = default;

void Painter::showSelection() {
    const PreviewSelection none;
    const PreviewSelection& selection = selection_ ? *selection_ : none;
    setWindowTitle(selection.fileName);
    shown_ = previewKindOf(selection.extension);
    switch (shown_) {
    case PreviewKind::Picture:
        showPicture();
        break;
    case PreviewKind::Text:
        showText();
        break;
    case PreviewKind::None:
        showStandby(QString());
        break;
    }
    update();
}

void Painter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (shown_ == PreviewKind::Text) textSize_ = size();
}

void Painter::paintEvent(QPaintEvent*) {
    if (background_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, background_);
}

void Painter::showPicture() {
    const QImage picture = loadPreviewPicture(pictureScratchPath());
    if (picture.isNull()) {
        // Damaged, not a picture, or too large to decode safely.
        showStandby(brokenPictureText());
        return;
    }
    background_ = QImage();
    const QSize room = availableArea();
    QImage shown = picture;
    if (picture.width() > room.width() || picture.height() > room.height())
        shown = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    showPixmapInLabel(shown);
    QSize size = shown.size();
    size.setWidth(qMax(size.width(), qMin(titleWidth(), room.width())));
    resizeWithin(size);
}

void Painter::showText() {
    background_ = loadPreviewPicture(standbyPicturePath());
    // Read as bytes: a text mode would take the CR out of a UTF-16 line end
    // and shift every character after it.
    QByteArray content;
    bool cutShort = false;
    QFile file(textScratchPath());
    if (file.open(QIODevice::ReadOnly)) {
        content = file.read(kMaxPreviewTextBytes);
        cutShort = file.size() > content.size();
    }
    QFont textFont(QStringLiteral("黑体"), 12);
    ui->label->setFont(textFont);
    showTextInLabel(previewText(content, cutShort), Qt::AlignLeft | Qt::AlignTop);
    // A text opens at the size the last text had, whatever picture came
    // between; never below the first size, and within the screen.
    resizeWithin(textSize_.expandedTo(firstSize())
                     .expandedTo(QSize(titleWidth(), 0))
                     .boundedTo(availableArea()));
}

void Painter::showStandby(const QString& message) {
    background_ = loadPreviewPicture(standbyPicturePath());
    ui->label->setFont(QFont(QStringLiteral("黑体"), 22));
    showTextInLabel(message, Qt::AlignCenter);
    // Without a stand-by picture there is nothing to size the panel by; it
    // keeps its size rather than shrinking to nothing.
    if (!background_.isNull()) resizeWithin(background_.size());
}

void Painter::showPixmapInLabel(const QImage& image) {
    ui->label->setWordWrap(false);
    ui->label->setMargin(0);
    ui->label->setAlignment(Qt::AlignCenter);
    ui->label->setPixmap(QPixmap::fromImage(image));
}

void Painter::showTextInLabel(const QString& text, Qt::Alignment alignment) {
    // A label that shows a picture reports an empty text, and setting the
    // text it already has changes nothing: the picture must go first.
    if (!ui->label->pixmap(Qt::ReturnByValue).isNull()) ui->label->clear();
    ui->label->setWordWrap(true);
    // A text set against the window's edge is hard to read.
    ui->label->setMargin(kTextMargin);
    ui->label->setAlignment(alignment);
    ui->label->setText(text);
    ui->scrollArea->verticalScrollBar()->setValue(0);
}

void Painter::resizeWithin(const QSize& size) {
    resize(size);
    if (!isVisible()) return;
    // A window grown past the screen's edge is moved back onto it.
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect frame(pos(), size.grownBy(margins));
    if (area.contains(frame)) return;
    const int x = qMax(area.left(), qMin(frame.left(), area.right() + 1 - frame.width()));
    const int y = qMax(area.top(), qMin(frame.top(), area.bottom() + 1 - frame.height()));
    move(x, y);
}

QSize Painter::availableArea() const {
    const QScreen* screen = this->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return QSize(800, 600);
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    return screen->availableGeometry().size().shrunkBy(frame).expandedTo(QSize(1, 1));
}

int Painter::titleWidth() const { return fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarAllowance; }
