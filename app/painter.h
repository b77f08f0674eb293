#pragma once
// The preview panel: shows the file clicked last in the recovery tree, a
// picture as it is, a text file as text, anything else as the stand-by
// picture. It keeps nothing of its own: every paint reads the scratch files
// of the data folder and the program-wide name and extension anew.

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
};
