#pragma once
// The one window: the disk list, the recovery tree, the four buttons and the
// status text. It only holds widgets and slots; the work is done below app/
// on the session it owns, and reaches the widgets back through the seam.

#include <QMainWindow>
#include <QModelIndex>
#include <memory>

class CopyFileProgress;
class Painter;
class QAction;
class QLabel;
class RecoverySession;
class ScanProgress;
class SearchBar;
class WidgetSeam;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    RecoverySession& session() { return *session_; }

private slots:
    void on_ReloadButton_released();
    void on_ScanButton_clicked();
    void on_listWidget_doubleClicked(const QModelIndex& index);
    void on_treeView_clicked(const QModelIndex& index);
    void on_treeView_doubleClicked(const QModelIndex& index);
    void on_SaveFileButton_clicked();
    void on_tabWidget_currentChanged(int index);
    void on_ButtonRecord_clicked();
    void ergodicAllItemCopy();
    void SelectedFileSize();
    void StopFileSize();
    void createDiskImage();
    void openDiskImage();
    void deepScanDiskRow();
    void searchTree();

private:
    void addTreeActions();
    void addSearchBar();
    void addDiskListActions();

    // Top-level windows of their own, made before the widgets and kept for
    // the whole run.
    std::unique_ptr<Painter> painter;
    std::unique_ptr<CopyFileProgress> copyProgress;
    std::unique_ptr<ScanProgress> scanProgress;
    std::unique_ptr<Ui::MainWindow> ui;
    QLabel* statusLabel = nullptr;
    SearchBar* searchBar = nullptr;
    // The record button saves the scan on the tree tab and opens a record
    // on the disk tab, where the window starts.
    bool recordButtonSaves = false;
    // The deep scan's option in the disk list's menu: clusters in use too.
    QAction* deepScanAllClusters = nullptr;
    std::unique_ptr<WidgetSeam> seam_;
    std::unique_ptr<RecoverySession> session_;
};
