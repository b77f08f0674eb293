#include "scan/open_image.h"

#include "disk/platform.h"
#include "scan/disk_refresh.h"
#include "scan/scan_driver.h"

#include <QFile>
#include <QFileInfo>

const QString kOpenImageCaption = QStringLiteral("打开磁盘镜像");
const QString kOpenImageFilter =
    QStringLiteral("磁盘镜像 (*.img *.dd *.raw *.bin *.ima *.image *.001 *.aa *.E01 *.e01 *.Ex01 *.vhd *.vhdx *.vmdk "
                   "*.qcow *.qcow2 *.qcow3);;所有文件 (*)");

namespace {

// Why an image could not be added, in the window's words.
QString refusal(const platform::AddedDrive& added) {
    if (added.tooSmall) return QStringLiteral("文件太小，不是磁盘镜像");
    if (added.noNumberLeft) return QStringLiteral("已经打开了太多的磁盘和镜像");
    return openErrorChinese(added.error, added.container, added.problem);
}

}  // namespace

OpenImageOutcome openDiskImages(RecoverySession& s, QStringList paths) {
    OpenImageOutcome outcome;
    if (paths.isEmpty()) {
        const QString chosen = s.ui.chooseOpenFile(kOpenImageCaption, kOpenImageFilter);
        if (chosen.isEmpty()) {
            outcome.noFileChosen = true;
            return outcome;
        }
        paths << chosen;
    }

    QStringList opened;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        const platform::AddedDrive added = platform::addImageDrive(QFile::encodeName(path).toStdString());
        if (added.alreadyListed) {
            // One substitution for both: a "%2" in a file's name stays as it is.
            opened << QStringLiteral("%1已在列表中（磁盘%2）").arg(name, QString::number(added.number));
        } else if (added.number >= 0) {
            // Only new drives are noted here, so when every image was already listed the refresh
            // below is skipped.
            outcome.added.append(added.number);
            opened << QStringLiteral("%1（磁盘%2）").arg(name, QString::number(added.number));
        } else {
            outcome.problems << QStringLiteral("%1：%2").arg(path, refusal(added));
        }
    }

    // What the refresh found worth saying (sectors it could not read, a
    // table of other sectors) stays in the status text.
    QString refreshNotes;
    if (!outcome.added.isEmpty()) {
        const QString refreshed = refreshDiskList(s).status;
        // The success prefix is cut off, because the rest is appended to the line naming the
        // opened images.
        if (refreshed.startsWith(kRefreshSucceeded)) refreshNotes = refreshed.mid(kRefreshSucceeded.size());
    }
    if (!opened.isEmpty())
        outcome.status = QStringLiteral("已打开磁盘镜像：") + opened.join(QStringLiteral("；")) + refreshNotes;
    if (!outcome.problems.isEmpty()) {
        const QString refused = QStringLiteral("无法打开磁盘镜像：") + outcome.problems.join(QStringLiteral("；"));
        // With one image opened and one refused, the status holds both parts; the message box
        // names only the refusal.
        outcome.status = outcome.status.isEmpty() ? refused : outcome.status + QStringLiteral("；") + refused;
        s.ui.information(QStringLiteral("无法打开磁盘镜像"), outcome.problems.join(QLatin1Char('\n')));
    }
    s.ui.setStatus(outcome.status);
    return outcome;
}
