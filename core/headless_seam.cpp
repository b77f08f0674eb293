/*
 * Keeps what the engine reports in plain members and answers its dialogs from a prepared list, so
 * that tasks run without a window. Only the progress detail is written out, and only to a
 * terminal. A copy's completion text is cleared by startTotal and set again by finishCopy.
 */
#include "core/headless_seam.h"

#include <cstdio>
#include <unistd.h>

void HeadlessSeam::setStatus(const QString& text) {
    status_ = text;
    statusHistory << text;
}

void HeadlessSeam::processEvents() {
    // Calling an empty std::function would throw, and the hook is optional.
    if (onProcessEvents) onProcessEvents();
}

void HeadlessSeam::setScanRange(int minimum, int maximum) {
    scanMinimum = minimum;
    scanMaximum = maximum;
    scanValue = minimum;
}

void HeadlessSeam::startTotal(int maximum) {
    totalMaximum = maximum;
    totalValue = 0;
    copyCompletionText.clear();
}

void HeadlessSeam::startFile(int maximum) {
    fileMaximum = maximum;
    fileValue = 0;
}

void HeadlessSeam::setSavePath(const QString& path) {
    savePath = path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

void HeadlessSeam::finishCopy(const QString& completionText) {
    copyCompletionText = completionText.isEmpty()
                             ? QStringLiteral("数据已完全复制完毕，请检查恢复出的数据！！！")
                             : completionText;
    // Both bars end at 100 of 100, whatever maximum they were started with.
    totalMaximum = fileMaximum = 100;
    totalValue = fileValue = 100;
}

void HeadlessSeam::information(const QString& title, const QString& text) {
    messages.append(qMakePair(title, text));
}

QString HeadlessSeam::nextAnswer() {
    // All three dialogs draw on this one queue, so answers must stand in the order the dialogs
    // open. An exhausted queue gives an empty string, as a cancelled Qt file dialog does.
    return dialogAnswers.isEmpty() ? QString() : dialogAnswers.takeFirst();
}

QString HeadlessSeam::chooseDirectory(const QString&) { return nextAnswer(); }
QString HeadlessSeam::chooseOpenFile(const QString&, const QString&) { return nextAnswer(); }
QString HeadlessSeam::chooseSaveFile(const QString&, const QString&) { return nextAnswer(); }

void HeadlessSeam::setProgressDetail(const QString& text) {
    progressDetail = text;
    static const bool console = ::isatty(2) != 0;
    if (!console) return;
    // One line, written over in place.
    std::fprintf(stderr, "\r\033[K%s", text.toUtf8().constData());
    if (text.isEmpty()) std::fflush(stderr);
}
