#pragma once
// The preview panel: shows the file clicked last in the recovery tree, a
// picture as it is (scaled down only when larger than the screen), a text
// file as wrapped, scrolling text, anything else as the stand-by picture.
// Each click has it read anew: showSelection takes the scratch files of the
// data folder and the session's preview selection as they are now.

#include "core/preview_state.h"

#include <QImage>
#include <QWidget>
#include <memory>

namespace Ui {
class Painter;
}

class Painter : public QWidget {
    Q_OBJECT

public:
    explicit Painter(QWidget* parent = nullptr);
    ~Painter() override;

    // The file it shows (the session's selection); none: the stand-by picture.
    void setSelection(const PreviewSelection* selection) { selection_ = selection; }

    // Shows the selection as it is now: its name as the title, its scratch
    // file as the content, the window sized for it. Called on every click,
    // whether the panel is already on screen or not.
    void showSelection();

    // The size the panel first opens at; a text is never shown smaller.
    static QSize firstSize() { return QSize(530, 316); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPicture();
    void showText();
    void showStandby(const QString& message);
    void showPixmapInLabel(const QImage& image);
    void showTextInLabel(const QString& text, Qt::Alignment alignment);
    // The window's new size, kept within the screen's available area when
    // it is on screen.
    void resizeWithin(const QSize& size);
    // Room for the window's content on its screen: the available area less
    // the frame the window manager puts around it.
    QSize availableArea() const;
    // Width the title bar needs for the title, its icon and its buttons.
    int titleWidth() const;

    std::unique_ptr<Ui::Painter> ui;
    // Painted behind the label: the stand-by picture, unless a picture is shown.
    QImage background_;
    const PreviewSelection* selection_ = nullptr;
    PreviewKind shown_ = PreviewKind::None;
    // The size a text is shown at: the user's, once a text window was resized.
    QSize textSize_ = firstSize();
};
