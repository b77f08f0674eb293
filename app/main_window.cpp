#include "app/main_window.h"

#include "app/app_setup.h"
#include "app/copy_file_progress.h"
#include "app/image_drop.h"
#include "app/painter.h"
#include "app/scan_progress.h"
#include "app/search_bar.h"
#include "app/widget_seam.h"
#include "app/window_size.h"
#include "core/data_folder.h"
#include "recovery/check_state.h"
#include "recovery/copy_out.h"
#include "recovery/disk_image.h"
#include "recovery/selected_size.h"
#include "recovery/tree_click.h"
#include "recovery/tree_search.h"
#include "records/scan_record.h"
#include "scan/deep_scan_driver.h"
#include "scan/disk_refresh.h"
#include "scan/open_image.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "scan/work_door.h"
#include "ui_main_window.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTreeView>

namespace {

// What the tree shows after a search: the result at the bar's end, the
// folders opened when the result is small, and the row that was current.
void showSearchResult(SearchBar& bar, QTreeView& view, const TreeModel& model, const SearchOutcome& outcome,
                      NodeId current) {
    // Opening every folder of a huge result would keep the window busy for
    // long; beyond this many files the folders open on a click.
    constexpr std::size_t kOpenAllUpTo = 20000;
    bar.setResult(outcome.text);
    if (outcome.filtered && outcome.matches <= kOpenAllUpTo) view.expandAll();
    const QModelIndex again = model.indexOf(current);
    if (again.isValid()) {
        view.setCurrentIndex(again);
        view.scrollTo(again);
    }
}

// The branch of a deep scan's finds, opened and made current.
void showDeepScanBranch(QTreeView& view, const TreeModel& model, const DeepScanRowOutcome& outcome) {
    const QModelIndex branch = model.indexOf(outcome.branch);
    if (!branch.isValid()) return;
    view.expand(branch.parent());
    view.expand(branch);
    view.setCurrentIndex(branch);
    view.scrollTo(branch);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      painter(new Painter),
      copyProgress(new CopyFileProgress),
      scanProgress(new ScanProgress),
      ui(new Ui::MainWindow) {
    loadAppResources();
    ui->setupUi(this);
    // The window's gradient background reaches the tree's check boxes too and
    // paints ticked and unticked boxes almost the same dark colour; give the
    // boxes plain, clearly different faces so a user can see what is ticked.
    ui->treeView->setStyleSheet(QStringLiteral(
        "QTreeView::indicator { width: 12px; height: 12px; border: 1px solid rgb(170, 0, 255);"
        " background-color: white; }"
        "QTreeView::indicator:checked { background-color: rgb(170, 0, 255); }"
        "QTreeView::indicator:indeterminate { background-color: rgb(225, 170, 255); }"));
    statusLabel = new QLabel(this);
    SeamWidgets widgets;
    widgets.window = this;
    widgets.statusLabel = statusLabel;
    widgets.diskList = ui->listWidget;
    widgets.tabs = ui->tabWidget;
    widgets.tree = ui->treeView;
    widgets.copyProgress = copyProgress.get();
    widgets.scanProgress = scanProgress.get();
    widgets.painter = painter.get();
    seam_.reset(new WidgetSeam(widgets));
    session_.reset(new RecoverySession(*seam_));
    painter->setSelection(&session_->preview);

    prepareDataFolder(QCoreApplication::applicationDirPath(), QStringLiteral(":/images/standby.png"));

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        applyDesktopSizeRule(*this, screen->geometry().size());

    ui->listWidget->setIconSize(QSize(50, 50));

    statusLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    statusLabel->setMinimumSize(statusLabel->sizeHint());
    ui->statusBar->addWidget(statusLabel, 0);

    ui->tabWidget->setCurrentIndex(0);

    seam_->setTreeModel(session_->model.get());
    seam_->setReadCounter([this] { return session_->reader.bytesFetched(); });
    session_->resetTree();
    ui->treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Names that differ only at their end ("... blocks 200.txt", "... 201.txt")
    // stay told apart when cut, and so do a carved row's offsets.
    ui->treeView->setTextElideMode(Qt::ElideMiddle);
    connectCheckBoxLogic(*session_);
    addTreeActions();
    addDiskListActions();
    addSearchBar();

    on_ReloadButton_released();
    statusLabel->setText(QStringLiteral("双击需要恢复的盘,开始扫描恢复数据"));
}

// Defined here, where the types that the header only declares are complete, as unique_ptr needs.
// Members die in reverse order of declaration: the session before the seam, and the seam before
// the widgets.
MainWindow::~MainWindow() = default;

void MainWindow::addTreeActions() {
    auto* copy = new QAction(QStringLiteral("复制勾选的文件"), this);
    auto* size = new QAction(QStringLiteral("计算选中文件的大小"), this);
    auto* stop = new QAction(QStringLiteral("终止计算文件大小"), this);
    ui->treeView->addAction(copy);
    ui->treeView->addAction(size);
    ui->treeView->addAction(stop);
    connect(copy, &QAction::triggered, this, &MainWindow::ergodicAllItemCopy);
    connect(size, &QAction::triggered, this, &MainWindow::SelectedFileSize);
    connect(stop, &QAction::triggered, this, &MainWindow::StopFileSize);
    // With this policy Qt builds the right-click menu from the actions added above, in that order.
    ui->treeView->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::addDiskListActions() {
    auto* open = new QAction(QStringLiteral("打开磁盘镜像…"), this);
    auto* image = new QAction(QStringLiteral("创建磁盘镜像…"), this);
    auto* deepScan = new QAction(QStringLiteral("按文件内容深度扫描"), this);
    deepScanAllClusters = new QAction(QStringLiteral("也搜索已使用的簇"), this);
    deepScanAllClusters->setCheckable(true);
    ui->listWidget->addAction(open);
    ui->listWidget->addAction(image);
    // The deep scan and its option read as one group.
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    ui->listWidget->addAction(separator);
    ui->listWidget->addAction(deepScan);
    ui->listWidget->addAction(deepScanAllClusters);
    connect(open, &QAction::triggered, this, &MainWindow::openDiskImage);
    connect(image, &QAction::triggered, this, &MainWindow::createDiskImage);
    connect(deepScan, &QAction::triggered, this, &MainWindow::deepScanDiskRow);
    ui->listWidget->setContextMenuPolicy(Qt::ActionsContextMenu);
    ui->listWidget->setAcceptDrops(true);
    ui->listWidget->viewport()->installEventFilter(
        new ImageDrop(this, [this](const QStringList& files) {
            runWork(*session_, WorkKind::OpenImage, [&] { openDiskImages(*session_, files); });
        }));
}

void MainWindow::addSearchBar() {
    // The bar goes above the tree, both in a column where the tree stood.
    auto* column = new QVBoxLayout;
    searchBar = new SearchBar(ui->treeView->parentWidget());
    // The cast is unchecked: the form must keep the tree in a box layout.
    auto* row = static_cast<QBoxLayout*>(ui->treeView->parentWidget()->layout());
    // The place is read before the tree is taken out, so that the new column lands exactly where
    // the tree stood.
    const int at = row->indexOf(ui->treeView);
    row->removeWidget(ui->treeView);
    column->addWidget(searchBar);
    column->addWidget(ui->treeView);
    row->insertLayout(at, column);
    connect(searchBar, &SearchBar::searchRequested, this, &MainWindow::searchTree);
    // The model can drop its filter without the bar having asked; reset then empties the fields
    // without starting another search.
    connect(session_->model.get(), &TreeModel::filterCleared, searchBar, &SearchBar::reset);
}

// Each slot that starts work is one call through the door (scan/work_door.h):
// a request that arrives while other work runs is refused there, and the
// status text says what runs.

void MainWindow::searchTree() {
    runWork(*session_, WorkKind::Search, [this, current = session_->model->nodeOf(ui->treeView->currentIndex())] {
        showSearchResult(*searchBar, *ui->treeView, *session_->model, ::searchTree(*session_, searchBar->filter()),
                         current);
    });
}

void MainWindow::createDiskImage() {
    runWork(*session_, WorkKind::Imaging, [this] { ::createDiskImage(*session_, ui->listWidget->currentRow()); });
}

void MainWindow::openDiskImage() {
    runWork(*session_, WorkKind::OpenImage, [this] { openDiskImages(*session_); });
}

void MainWindow::deepScanDiskRow() {
    runWork(*session_, WorkKind::DeepScan, [this] {
        DeepScanRowOptions options;
        options.allClusters = deepScanAllClusters->isChecked();
        showDeepScanBranch(*ui->treeView, *session_->model,
                           ::deepScanDiskRow(*session_, ui->listWidget->currentRow(), options));
    });
}

void MainWindow::on_ReloadButton_released() {
    runWork(*session_, WorkKind::DiskList, [this] { refreshDiskList(*session_); });
}

// Takes the same path as a double click; with no current row the index is invalid and the row
// becomes -1.
void MainWindow::on_ScanButton_clicked() { on_listWidget_doubleClicked(ui->listWidget->currentIndex()); }

void MainWindow::on_listWidget_doubleClicked(const QModelIndex& index) {
    runWork(*session_, WorkKind::Scan, [this, row = index.isValid() ? index.row() : -1] { scanDiskRow(*session_, row); });
}

void MainWindow::on_treeView_clicked(const QModelIndex& index) {
    runWork(*session_, WorkKind::Preview, [this, row = session_->model->nodeOf(index)] { treeClicked(*session_, row); });
}

void MainWindow::on_treeView_doubleClicked(const QModelIndex& index) {
    runWork(*session_, WorkKind::FolderLoad,
            [this, row = session_->model->nodeOf(index)] { treeDoubleClicked(*session_, row); });
}

void MainWindow::on_SaveFileButton_clicked() { ergodicAllItemCopy(); }

void MainWindow::on_tabWidget_currentChanged(int index) {
    // On the tree tab there is a scan to save; on the disk tab one to open.
    if (index == 1) {
        recordButtonSaves = true;
        ui->ButtonRecord->setText(QStringLiteral("保存记录"));
        ui->ButtonRecord->setIcon(QIcon(QStringLiteral(":/images/SaveRecord.png")));
    } else if (index == 0) {
        recordButtonSaves = false;
        ui->ButtonRecord->setText(QStringLiteral("打开记录"));
        ui->ButtonRecord->setIcon(QIcon(QStringLiteral(":/images/OpenRecord.png")));
    }
}

void MainWindow::on_ButtonRecord_clicked() {
    if (recordButtonSaves)
        runWork(*session_, WorkKind::RecordSave, [this] { saveScanRecord(*session_); });
    else
        runWork(*session_, WorkKind::RecordOpen, [this] { openScanRecord(*session_); });
}

void MainWindow::ergodicAllItemCopy() {
    runWork(*session_, WorkKind::Copy, [this] { ::ergodicAllItemCopy(*session_); });
}

void MainWindow::SelectedFileSize() {
    runWork(*session_, WorkKind::Size, [this] { ::SelectedFileSize(*session_); });
}

// The stop is no work of its own: it reaches the measurement under way.
void MainWindow::StopFileSize() { ::StopFileSize(*session_); }
