#pragma once
// The one progress bar of a scan, a lost-partition search, a record load or
// an imaging, with its rate and time left. Modal to the whole application
// and without a close button, so that a scan cannot be dismissed half-way;
// "取消" stops it and keeps what it found.

#include <QWidget>
#include <memory>

namespace Ui {
class ScanProgress;
}

class ScanProgress : public QWidget {
    Q_OBJECT

public:
    explicit ScanProgress(QWidget* parent = nullptr);
    ~ScanProgress() override;

    void setScanRange(int minimum, int maximum);
    void setScanValue(int value);
    void setDetail(const QString& text);
    // Shows or hides "取消"; showing it forgets an earlier press.
    void allowCancel(bool on);
    bool cancelRequested() const { return cancelRequested_; }

private:
    std::unique_ptr<Ui::ScanProgress> ui;
    class QLabel* detail_ = nullptr;
    class QPushButton* cancel_ = nullptr;
    bool cancelRequested_ = false;
};
