#include "app/widget_seam.h"

#include "app/secret_dialog.h"

#include "app/copy_file_progress.h"
#include "app/painter.h"
#include "app/scan_progress.h"
#include "tree/columns.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QAbstractItemModel>
#include <QSet>
#include <QTabWidget>
#include <QTreeView>

#include <algorithm>
#include <vector>

// Copies the pointers and owns none of the widgets; they must outlive the seam.
WidgetSeam::WidgetSeam(const SeamWidgets& widgets) : w_(widgets) {}

void WidgetSeam::setStatus(const QString& text) { w_.statusLabel->setText(text); }

QString WidgetSeam::status() const { return w_.statusLabel->text(); }

void WidgetSeam::processEvents() {
    showRates();
    // Clicks and repaints are handled inside this call, so slots can run before it returns and the
    // caller's state may have changed.
    QCoreApplication::processEvents();
}

void WidgetSeam::showRates() {
    QString text;
    // While a task supplies its own text the scan meter is not even asked, so it cannot overwrite
    // that text.
    if (!detailFromTask_ && scanMeter_.due(bytesRead(), text)) w_.scanProgress->setDetail(text);
    if (copyMeter_.due(bytesRead(), text)) w_.copyProgress->setDetail(text);
}

void WidgetSeam::showScanProgress() {
    // The line under the bar belongs to the task that wrote it: each task's
    // dialog starts with the rate and time left, whatever ran before.
    detailFromTask_ = false;
    w_.scanProgress->setDetail(QString());
    w_.scanProgress->show();
}

void WidgetSeam::closeScanProgress() {
    scanMeter_.stop();
    detailFromTask_ = false;
    w_.scanProgress->setDetail(QString());
    w_.scanProgress->close();
}

void WidgetSeam::setScanRange(int minimum, int maximum) {
    scanMinimum_ = minimum;
    // The meter counts steps from zero: a range of 100 to 500 is 400 steps. An empty or reversed
    // range gives 0, as the unsigned cast would turn a negative span into a huge one.
    scanMeter_.start(maximum > minimum ? static_cast<std::uint64_t>(maximum - minimum) : 0, bytesRead());
    w_.scanProgress->setScanRange(minimum, maximum);
}

void WidgetSeam::setScanValue(int value) {
    // Measured from the same start: with a minimum of 100, value 250 means 150 done, and values
    // below the minimum count as 0.
    scanMeter_.setDone(value > scanMinimum_ ? static_cast<std::uint64_t>(value - scanMinimum_) : 0);
    w_.scanProgress->setScanValue(value);
}

void WidgetSeam::setProgressDetail(const QString& text) {
    // A non-empty text takes the line over from the meter; the task must pass an empty one to give
    // it back.
    detailFromTask_ = !text.isEmpty();
    w_.scanProgress->setDetail(text);
}

void WidgetSeam::allowCancel(bool on) {
    // Both dialogs are set alike, whichever of them is showing, and cancelRequested accepts a
    // press in either. This also forgets earlier presses in both.
    w_.scanProgress->allowCancel(on);
    w_.copyProgress->allowCancel(on);
}

bool WidgetSeam::cancelRequested() {
    return w_.scanProgress->cancelRequested() || w_.copyProgress->cancelRequested();
}

void WidgetSeam::showCopyProgress() { w_.copyProgress->show(); }

void WidgetSeam::startTotal(int maximum) {
    copyMeter_.start(maximum > 0 ? static_cast<std::uint64_t>(maximum) : 0, bytesRead());
    // Removes the rate left by an earlier copy until the meter has a new one.
    w_.copyProgress->setDetail(QString());
    w_.copyProgress->startTotal(maximum);
}

void WidgetSeam::setTotalValue(int value) {
    copyMeter_.setDone(value > 0 ? static_cast<std::uint64_t>(value) : 0);
    w_.copyProgress->setTotalValue(value);
}

void WidgetSeam::startFile(int maximum) { w_.copyProgress->startFile(maximum); }

void WidgetSeam::setFileValue(int value) { w_.copyProgress->setFileValue(value); }

void WidgetSeam::setFileName(const QString& text) { w_.copyProgress->setFileName(text); }

void WidgetSeam::setFileSize(const QString& text) { w_.copyProgress->setFileSize(text); }

void WidgetSeam::setSavePath(const QString& path) { w_.copyProgress->setSavePath(path); }

void WidgetSeam::finishCopy(const QString& completionText) {
    copyMeter_.stop();
    // finish() writes the standard completion text, so a different one has to be set after it; an
    // empty argument keeps the standard one.
    w_.copyProgress->finish();
    if (!completionText.isEmpty()) w_.copyProgress->setCompletionText(completionText);
    // finish() closes the dialog; shown again, it keeps the result on screen,
    // now with a close button, until the user closes it.
    w_.copyProgress->show();
}

void WidgetSeam::information(const QString& title, const QString& text) {
    // The box is modal: this call returns only when the user has answered it.
    QMessageBox::information(nullptr, title, text, QMessageBox::Yes);
}

bool WidgetSeam::askVolumeSecret(const QString& prompt, const SecretTry& tryOpen) {
    SecretDialog dialog(prompt, tryOpen, w_.window);
    return dialog.exec() == QDialog::Accepted;
}

QString WidgetSeam::chooseDirectory(const QString& caption) {
    // Like the two file choosers below, this returns an empty string when the user cancels.
    return QFileDialog::getExistingDirectory(w_.window, caption, QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString WidgetSeam::chooseOpenFile(const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(w_.window, caption, QString(), filter);
}

QString WidgetSeam::chooseSaveFile(const QString& caption, const QString& filter) {
    return QFileDialog::getSaveFileName(w_.window, caption, QString(), filter);
}

void WidgetSeam::showPreview() {
    // Already on screen, the panel would otherwise keep the file it showed
    // first: every click shows the file clicked.
    w_.painter->showSelection();
    w_.painter->show();
    w_.painter->raise();
}

void WidgetSeam::closePreview() { w_.painter->close(); }

void WidgetSeam::setDiskRows(const QStringList& rows) {
    w_.diskList->clear();
    const QIcon icon = driveIcon();
    // The list takes ownership of each item, and the clear() above deletes the old ones.
    for (const QString& text : rows) w_.diskList->addItem(new QListWidgetItem(icon, text));
}

// If this changes the tab, the window's currentChanged slot also switches the record button to
// saving.
void WidgetSeam::showTreeTab() { w_.tabs->setCurrentIndex(1); }

void WidgetSeam::treeReset() {
    // The model goes first: the header gets its columns from it, and the widths below need those
    // columns.
    if (model_) w_.tree->setModel(model_);
    applyTreeColumnWidths(*w_.tree);
    // A new tree comes unsorted, in the order the volume lists it: the
    // header shows no sort until a column's header is clicked.
    w_.tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
}

void WidgetSeam::treeFilled() { fitTreeStateColumn(*w_.tree); }

QIcon WidgetSeam::driveIcon() { return iconProvider_.icon(QFileIconProvider::Drive); }

QIcon WidgetSeam::folderIcon() { return iconProvider_.icon(QFileIconProvider::Folder); }

QIcon WidgetSeam::fileTypeIcon(const QString& fileName) {
    // Judged by the name alone: the file is on the disk being recovered and
    // is not to be opened for an icon.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    // Keyed by the lower-case suffix, so "A.JPG" and "b.jpg" share one lookup.
    const auto cached = typeIcons_.constFind(suffix);
    if (cached != typeIcons_.constEnd()) return *cached;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // Tries the theme's icon for the exact type, then for its general group, then the plain file
    // icon.
    const QIcon icon = QIcon::fromTheme(
        type.iconName(), QIcon::fromTheme(type.genericIconName(), iconProvider_.icon(QFileIconProvider::File)));
    typeIcons_.insert(suffix, icon);
    return icon;
}

void applyTreeColumnWidths(QTreeView& tree) {
    // The header would otherwise widen the hidden columns to its minimum
    // section size and show them as narrow stripes.
    tree.header()->setMinimumSectionSize(0);
    tree.setColumnWidth(ColName, 430);
    tree.setColumnWidth(ColState, kStateColumnWidth);
    for (int column = ColCreated; column <= ColMark; ++column) tree.setColumnWidth(column, 0);
    tree.setColumnWidth(ColAccessed, 200);
    tree.header()->setSectionResizeMode(ColMark, QHeaderView::Fixed);
}

void fitTreeStateColumn(QTreeView& tree) {
    const QAbstractItemModel* model = tree.model();
    if (!model) return;
    int widest = std::max(kStateColumnWidth, tree.header()->sectionSizeHint(ColState));
    // Newest folders first, a deep scan's branch being the last one added,
    // and no more than this many rows: a volume of a million files is not
    // measured row by row while the window waits.
    constexpr int kMeasuredRows = 20000;
    int measured = 0;
    QSet<QString> seen;  // most rows share a handful of texts
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty() && measured < kMeasuredRows && widest < kStateColumnWidest) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        const int rows = model->rowCount(parent);
        for (int row = 0; row < rows && measured < kMeasuredRows; ++row, ++measured) {
            const QModelIndex name = model->index(row, ColName, parent);
            const QModelIndex state = model->index(row, ColState, parent);
            const QString text = state.data().toString();
            if (!text.isEmpty() && !seen.contains(text)) {
                seen.insert(text);
                widest = std::max(widest, tree.sizeHintForIndex(state).width());
            }
            if (model->rowCount(name) > 0) pending.push_back(name);
        }
    }
    tree.setColumnWidth(ColState, std::min(widest, kStateColumnWidest));
}
