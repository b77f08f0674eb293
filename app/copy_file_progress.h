#pragma once
// The dialog that follows a copy of ticked items: the file being written,
// its progress, the progress of the whole copy with its rate and time left,
// and "取消". It holds no logic; the copy feeds it through the setters.

#include <QWidget>
#include <memory>

namespace Ui {
class CopyFileProgress;
}

class CopyFileProgress : public QWidget {
    Q_OBJECT

public:
    explicit CopyFileProgress(QWidget* parent = nullptr);
    ~CopyFileProgress() override;

    void startTotal(int maximum);
    void setTotalValue(int value);
    void startFile(int maximum);
    void setFileValue(int value);
    void setFileName(const QString& text);
    void setFileSize(const QString& text);
    // One trailing "/" is dropped: the folder reads as a folder, not a prefix.
    void setSavePath(const QString& path);
    // Completion text, full bars and a close button; closes the dialog (the
    // changed window flags hide it anyway), so the caller shows it again.
    void finish();
    // Replaces the completion text after finish(), for a copy that ended
    // another way.
    void setCompletionText(const QString& text);
    // The line under the bars: rate and time left.
    void setDetail(const QString& text);
    // Shows or hides "取消"; showing it forgets an earlier press.
    void allowCancel(bool on);
    bool cancelRequested() const { return cancelRequested_; }

private:
    std::unique_ptr<Ui::CopyFileProgress> ui;
    class QLabel* detail_ = nullptr;
    class QPushButton* cancel_ = nullptr;
    bool cancelRequested_ = false;
};
