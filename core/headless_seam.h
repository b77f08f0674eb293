#pragma once
// The seam without a display: records what it was told, answers dialogs from a
// script. Used by quorvane-cli and by the tests.

#include "core/user_seam.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

class HeadlessSeam : public UserSeam {
public:
    // Answers handed out in order to the file and folder dialogs.
    QStringList dialogAnswers;
    // Everything shown in information boxes, as (title, text).
    QList<QPair<QString, QString>> messages;
    // Every status text, in order.
    QStringList statusHistory;
    // The disk list's texts, as the last refresh showed them.
    QStringList diskRows;
    int scanMinimum = 0, scanMaximum = 0, scanValue = 0;
    bool scanProgressVisible = false;
    bool copyProgressVisible = false;
    bool previewVisible = false;
    bool treeTabShown = false;
    QString copyCompletionText;
    QString savePath, fileName, fileSize;
    int totalMaximum = 0, totalValue = 0, fileMaximum = 0, fileValue = 0;
    // Called from processEvents(), so a test can act "while the loop runs".
    std::function<void()> onProcessEvents;
    // Asked by tasks that can stop (a signal handler's flag in the CLI).
    std::function<bool()> shouldCancel;
    // Answers askVolumeSecret (the CLI's from its environment or a prompt;
    // a test's scripted); unset, nothing is asked.
    std::function<bool(const QString& prompt, const SecretTry& tryOpen)> volumeSecret;
    // The last progress detail; printed to standard error when it is a
    // terminal, so that a person at a console sees the rate and time left.
    QString progressDetail;

    void setStatus(const QString& text) override;
    QString status() const override { return status_; }
    void processEvents() override;
    void showScanProgress() override { scanProgressVisible = true; }
    void closeScanProgress() override { scanProgressVisible = false; }
    void setScanRange(int minimum, int maximum) override;
    void setScanValue(int value) override { scanValue = value; }
    void setProgressDetail(const QString& text) override;
    bool cancelRequested() override { return shouldCancel && shouldCancel(); }
    void showCopyProgress() override { copyProgressVisible = true; }
    void startTotal(int maximum) override;
    void setTotalValue(int value) override { totalValue = value; }
    void startFile(int maximum) override;
    void setFileValue(int value) override { fileValue = value; }
    void setFileName(const QString& text) override { fileName = text; }
    void setFileSize(const QString& text) override { fileSize = text; }
    void setSavePath(const QString& path) override;
    void finishCopy(const QString& completionText) override;
    void information(const QString& title, const QString& text) override;
    QString chooseDirectory(const QString& caption) override;
    QString chooseOpenFile(const QString& caption, const QString& filter) override;
    QString chooseSaveFile(const QString& caption, const QString& filter) override;
    bool askVolumeSecret(const QString& prompt, const SecretTry& tryOpen) override {
        return volumeSecret && volumeSecret(prompt, tryOpen);
    }
    void showPreview() override { previewVisible = true; }
    void closePreview() override { previewVisible = false; }
    void setDiskRows(const QStringList& rows) override { diskRows = rows; }
    void showTreeTab() override { treeTabShown = true; }
    QIcon driveIcon() override { return QIcon(); }
    QIcon folderIcon() override { return QIcon(); }
    QIcon fileTypeIcon(const QString&) override { return QIcon(); }

private:
    QString nextAnswer();
    QString status_;
};
