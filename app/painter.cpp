#include "app/painter.h"

#include "core/data_folder.h"
#include "core/preview_state.h"
#include "ui_painter.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

Painter::Painter(QWidget* parent) : QWidget(parent), ui(new Ui::Painter) { ui->setupUi(this); }

Painter::~Painter() = default;

void Painter::paintEvent(QPaintEvent*) {
    const PreviewSelection none;
    const PreviewSelection& selection = selection_ ? *selection_ : none;
    setWindowTitle(selection.fileName);
    QPainter painter(this);
    const QFont font(QStringLiteral("黑体"), 22);
    switch (previewKindOf(selection.extension)) {
    case PreviewKind::Picture:
        paintPicture(painter, font);
        break;
    case PreviewKind::Text:
        paintText(painter, font);
        break;
    case PreviewKind::None:
        paintStandby(painter, font);
        break;
    }
}

void Painter::paintPicture(QPainter& painter, const QFont& font) {
    const QImage picture = loadPreviewPicture(pictureScratchPath());
    showImageInLabel(picture);
    ui->label->resize(picture.size());
    if (picture.width() != 0) {
        resize(picture.size());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawImage(0, 0, picture);
        ui->label->setFont(font);
        return;
    }
    // Not a picture we can show (damaged, or too large to decode safely):
    // the stand-by picture takes its place, and the resize paints again.
    QFile::remove(pictureScratchPath());
    copyStandbyPicture(pictureScratchPath());
    resize(800, 600);
}

void Painter::paintText(QPainter& painter, const QFont& font) {
    QFont textFont = font;
    textFont.setPointSize(12);
    // The stand-by picture is only the background here: the label carries
    // the text over it.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, loadPreviewPicture(standbyPicturePath()));

    // Read as bytes: a text mode would take the CR out of a UTF-16 line end
    // and shift every character after it.
    QByteArray content;
    bool cutShort = false;
    QFile file(textScratchPath());
    if (file.open(QIODevice::ReadOnly)) {
        content = file.read(kMaxPreviewTextBytes);
        cutShort = file.size() > content.size();
    }
    ui->label->setFont(textFont);
    showTextInLabel(previewText(content, cutShort));
}

void Painter::paintStandby(QPainter& painter, const QFont& font) {
    const QImage standby = loadPreviewPicture(standbyPicturePath());
    // Without a stand-by picture there is nothing to size the panel by; it
    // keeps its size rather than shrinking to nothing.
    if (!standby.isNull()) {
        ui->label->resize(standby.size());
        resize(standby.size());
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, standby);
    ui->label->setFont(font);
    showTextInLabel(QString());
}

void Painter::showImageInLabel(const QImage& image) {
    if (image.isNull()) {
        showTextInLabel(QString());
        return;
    }
    if (!ui->label->pixmap(Qt::ReturnByValue).isNull() && labelImage_ == image) return;
    labelImage_ = image;
    ui->label->setPixmap(QPixmap::fromImage(image));
}

void Painter::showTextInLabel(const QString& text) {
    // A label that shows a picture reports an empty text, and setting the
    // text it already has changes nothing: the picture must go first.
    if (!ui->label->pixmap(Qt::ReturnByValue).isNull()) ui->label->clear();
    labelImage_ = QImage();
    ui->label->setText(text);
}
