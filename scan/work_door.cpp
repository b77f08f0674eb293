/*
 * Admits one piece of work at a time: the slot is tested, then held while the work runs, and a
 * refused request is dropped, not queued, leaving only a status text.
 */
#include "scan/work_door.h"

#include "scan/session.h"

bool runWork(RecoverySession& s, WorkKind kind, const std::function<void()>& work) {
    if (!s.work.idle()) {
        s.ui.setStatus(busyText(s.work.running()));
        return false;
    }
    // Needs its name: an unnamed temporary would give the slot back before work() ran.
    const WorkSlot::Hold hold(s.work, kind);
    work();
    return true;
}

QString busyText(WorkKind running) {
    // The one table of these texts; a kind added without its text does not compile quietly (-Wswitch).
    switch (running) {
    case WorkKind::Ticks: return QStringLiteral("正在更改勾选，请等待完成或取消");
    case WorkKind::DiskList: return QStringLiteral("正在刷新磁盘列表，请等待完成或取消");
    case WorkKind::OpenImage: return QStringLiteral("正在打开磁盘镜像，请等待完成或取消");
    case WorkKind::Scan: return QStringLiteral("正在扫描，请等待完成或取消");
    case WorkKind::DeepScan: return QStringLiteral("正在按内容搜索文件，请等待完成或取消");
    case WorkKind::Imaging: return QStringLiteral("正在创建磁盘镜像，请等待完成或取消");
    case WorkKind::FolderLoad: return QStringLiteral("正在读取文件夹，请等待完成或取消");
    case WorkKind::Preview: return QStringLiteral("正在读取预览，请等待完成或取消");
    case WorkKind::Search: return QStringLiteral("正在搜索，请等待完成或取消");
    case WorkKind::Size: return QStringLiteral("正在计算文件大小，请等待完成或取消");
    case WorkKind::Copy: return QStringLiteral("正在复制，请等待完成或取消");
    case WorkKind::RecordOpen: return QStringLiteral("正在读取记录文件，请等待完成或取消");
    case WorkKind::RecordSave: return QStringLiteral("正在保存记录文件，请等待完成或取消");
    }
    // Reached only by a value without a case above, which gives an empty text. A default label in
    // the switch would silence the warning about a forgotten kind.
    return QString();
}
