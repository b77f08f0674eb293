#pragma once
// The preview panel: shows the file clicked last in the recovery tree, a
// picture as it is, a text file as text, anything else as the stand-by
// picture. It keeps nothing of its own: every paint reads the scratch files
// of the data folder and the session's preview selection anew.

#include "core/preview_state.h"

#include <QImage>
#include <QWidget>
#include <memory>

class QPainter;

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPicture(QPainter& painter, const QFont& font);
    void paintText(QPainter& painter, const QFont& font);
    void paintStandby(QPainter& painter, const QFont& font);
    // Every change of the label repaints the panel beneath it, so these
    // change it only when it shows something else; setting it on each paint
    // would repaint without end.
    void showImageInLabel(const QImage& image);
    void showTextInLabel(const QString& text);

    std::unique_ptr<Ui::Painter> ui;
    QImage labelImage_;
    const PreviewSelection* selection_ = nullptr;
};
