#pragma once
// The seam to the user, made of the main window's real widgets: what the work
// below app/ asks of the interface lands here.

#include "core/progress_rate.h"
#include "core/user_seam.h"

#include <QFileIconProvider>
#include <QHash>
#include <cstdint>
#include <functional>

class CopyFileProgress;
class Painter;
class QLabel;
class QListWidget;
class QAbstractItemModel;
class QTabWidget;
class QTreeView;
class QWidget;
class ScanProgress;

struct SeamWidgets {
    QWidget* window = nullptr;  // parent of the file dialogs
    QLabel* statusLabel = nullptr;
    QListWidget* diskList = nullptr;
    QTabWidget* tabs = nullptr;
    QTreeView* tree = nullptr;
    CopyFileProgress* copyProgress = nullptr;
    ScanProgress* scanProgress = nullptr;
    Painter* painter = nullptr;
};

class WidgetSeam : public UserSeam {
public:
    explicit WidgetSeam(const SeamWidgets& widgets);

    // The model the tree view shows; treeReset attaches it again.
    void setTreeModel(QAbstractItemModel* model) { model_ = model; }
    // Bytes read from the drive so far: the rate the progress dialogs show.
    void setReadCounter(std::function<std::uint64_t()> counter) { bytesRead_ = std::move(counter); }

    void setStatus(const QString& text) override;
    QString status() const override;
    void processEvents() override;

    void showScanProgress() override;
    void closeScanProgress() override;
    void setScanRange(int minimum, int maximum) override;
    void setScanValue(int value) override;
    void setProgressDetail(const QString& text) override;
    void allowCancel(bool on) override;
    bool cancelRequested() override;

    void showCopyProgress() override;
    void startTotal(int maximum) override;
    void setTotalValue(int value) override;
    void startFile(int maximum) override;
    void setFileValue(int value) override;
    void setFileName(const QString& text) override;
    void setFileSize(const QString& text) override;
    void setSavePath(const QString& path) override;
    void finishCopy(const QString& completionText) override;

    void information(const QString& title, const QString& text) override;
    QString chooseDirectory(const QString& caption) override;
    QString chooseOpenFile(const QString& caption, const QString& filter) override;
    QString chooseSaveFile(const QString& caption, const QString& filter) override;

    bool askVolumeSecret(const QString& prompt, const SecretTry& tryOpen) override;

    void showPreview() override;
    void closePreview() override;

    void setDiskRows(const QStringList& rows) override;
    void showTreeTab() override;
    void treeReset() override;
    void treeFilled() override;

    QIcon driveIcon() override;
    QIcon folderIcon() override;
    QIcon fileTypeIcon(const QString& fileName) override;

private:
    std::uint64_t bytesRead() const { return bytesRead_ ? bytesRead_() : 0; }
    void showRates();

    SeamWidgets w_;
    QAbstractItemModel* model_ = nullptr;
    std::function<std::uint64_t()> bytesRead_;
    // Rate and time left under each dialog's bar, unless the task writes
    // the line itself (the imaging, which knows its passes).
    ProgressMeter scanMeter_, copyMeter_;
    int scanMinimum_ = 0;
    bool detailFromTask_ = false;
    QFileIconProvider iconProvider_;
    QHash<QString, QIcon> typeIcons_;
};

// Column widths of the recovery tree; columns not listed keep the default.
// Columns 2 to 8 are hidden at width 0 and 8 cannot be dragged open.
void applyTreeColumnWidths(QTreeView& tree);

// The 状态 column's width before a scan ends, and the most a fitted one
// takes: a carved row's note ("不完整，内容未校验，3段，偏移 1073741824")
// fits, and on a 1400-pixel window the name, size and last-access columns
// still show beside it.
constexpr int kStateColumnWidth = 80;
constexpr int kStateColumnWidest = 320;

// Widens (or narrows back) the 状态 column to its texts, between the two
// widths above.
void fitTreeStateColumn(QTreeView& tree);
