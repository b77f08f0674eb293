#include "recovery/copy_out.h"

#include "core/size_text.h"
#include "recovery/copy_target.h"
#include "recovery/destination_guard.h"
#include "recovery/extraction.h"
#include "recovery/safe_name.h"
#include "recovery/selected_size.h"
#include "recovery/ticked_walk.h"
#include "scan/carved_rows.h"
#include "scan/fat_scan.h"
#include "scan/directory_walk.h"
#include "scan/scan_driver.h"
#include "tree/columns.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

namespace {

constexpr std::uint64_t kMiB = 1ULL << 20;

QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

const QString kOtherDiskText = QStringLiteral("恢复的数据不能直接保存到原盘,请将数据保存到其它盘");

// The walk of a copy below a row taken whole: files are written below the
// folder the walk stands in, every directory gets a folder of its own, and
// everything below a directory is walked; nothing is added to the tree.
class CopySink : public ExtractingSink {
public:
    // A folder made by the walk and the directory record it stands for.
    struct Folder {
        QString path;
        std::int64_t record = -1;
    };

    CopySink(CopyTarget& target, CopyAccount& account, bool withStreams)
        : ExtractingSink(target, withStreams), account_(account) {}
    bool directoryRow(DirectoryWalk&, const WalkPlace&, std::int64_t record, const QString&, bool,
                      NodeId& row) override {
        row = kNoNode;
        directoryRecord_ = record;
        return true;
    }
    QString directoryFolder(DirectoryWalk&, const WalkPlace& at, const QString& name) override {
        const QString folder = makeCopyFolder(account_, at.folder, name);
        folders_.append({folder, directoryRecord_});
        return folder;
    }
    // Every folder made, in the order they were made.
    const QVector<Folder>& folders() const { return folders_; }
    bool walksEntries() const override { return true; }
    // A copy counts what it could not even find.
    void unreadable(DirectoryWalk&, const WalkPlace& at, std::int64_t record) override {
        noteUnreadableRecord(account_, at.folder, record);
    }

private:
    CopyAccount& account_;
    std::int64_t directoryRecord_ = -1;  // the directory whose folder comes next
    QVector<Folder> folders_;
};

// A folder gets the times of its directory record once everything in it is
// written. A record that cannot be read now leaves the folder as it is.
void giveFolderItsTimes(const Volume& volume, std::int64_t record, const QString& folder) {
    MftRecord directory;
    if (record >= 0 && volume.readRecord(record, directory)) setFolderTimes(folder, recoveredTimesOf(directory));
}

// One copy: the ticked items written below the destination, everything
// about them in its own account.
class Copy : public TickedSink {
public:
    Copy(RecoverySession& s, const QString& destination) : s_(s), destination_(destination), target_(s, account) {}

    CopyAccount account;

    bool goesOn() const override { return !s_.stopRequested(); }
    QString volumePlace(NodeId row, const Volume&, bool) override {
        QString folderName = s_.tree.node(row).name;
        folderName.remove(QLatin1Char(':'));
        return makeCopyFolder(account, destination_, folderName);
    }
    QString folderPlace(NodeId row, const QString& parent) override {
        return makeCopyFolder(account, parent, s_.tree.node(row).name);
    }
    void folderDone(const Volume& volume, NodeId row, const QString& folder) override {
        RecoveredTimes times;
        if (fatEntryTimes(s_, row, times.modified, times.accessed))
            setFolderTimes(folder, times);
        else
            giveFolderItsTimes(volume, s_.tree.node(row).record(), folder);
    }
    // A directory with all below it into `place`, each file with its streams.
    void wholeRecord(const Volume& volume, std::int64_t record, const QString& place) override {
        CopySink sink(target_, account, true);
        DirectoryWalk walk(s_.walkContext(volume), sink);
        walk.walk(WalkPlace{kNoNode, place}, record);
        for (const CopySink::Folder& made : sink.folders()) giveFolderItsTimes(volume, made.record, made.path);
    }
    // A file row stands for its content alone: its streams have rows of their own.
    void fileRow(const Volume& volume, NodeId row, const RowContent* content, const QString& place) override {
        const int attemptsBefore = account.attempts;
        const int writtenBefore = account.written.size();
        if (content) {
            CopySink sink(target_, account, false);
            content->extract(target_, sink, place);
            for (const CopySink::Folder& made : sink.folders()) giveFolderItsTimes(volume, made.record, made.path);
            if (const CarvedFile* file = content->carvedFile()) {
                const bool written = account.written.size() > writtenBefore;
                account.carved.append({written ? account.written.last().path : place + safeName(file->name()), *file});
                return;
            }
        }
        // Nothing at all came of it: not a file record, or no record at all.
        if (account.attempts == attemptsBefore && !s_.stopRequested())
            account.problems.append(
                {place + safeName(s_.tree.node(row).name), QStringLiteral("找不到该文件的MFT记录，未能复制")});
    }

private:
    RecoverySession& s_;
    QString destination_;
    CopyTarget target_;
};

// The copy's report, beside the copied volumes: what was copied, where to,
// and what did not come out whole. Every line ends with a line end. Returns
// false when it could not be written.
bool writeReport(RecoverySession& s, const CopyAccount& account, const QString& destination) {
    RecoveredFile out;
    QString path;
    QStringList notes;
    if (!createCopyFile(destination, copyReportName(), out, path, notes)) return false;
    std::uint64_t bytes = 0;
    for (const CopyAccount::File& file : account.written) bytes += file.bytes;
    QString text = QStringLiteral("恢复报告\n复制时间：%1\n保存路径：%2\n")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                       .arg(QDir::toNativeSeparators(destination));
    text += QStringLiteral("已复制：%1个文件，%2个文件夹，共%3（%4字节）\n")
                .arg(account.written.size())
                .arg(account.folders)
                .arg(formatByteSize(bytes))
                .arg(bytes);
    if (s.stopRequested()) text += QStringLiteral("复制在完成前已取消：勾选的项目只复制了一部分\n");
    if (const std::uint64_t sectors = s.reader.unreadableTally())
        text += QStringLiteral("无法读取的扇区：%1个（写入零）\n").arg(sectors);
    const auto list = [&](const QVector<CopyAccount::Problem>& entries) {
        for (const auto& entry : entries) {
            const QString shown = entry.path.startsWith(destination) ? entry.path.mid(destination.size()) : entry.path;
            text += shown + QStringLiteral("\n    ") + entry.reason + QLatin1Char('\n');
        }
    };
    if (!account.problems.isEmpty()) {
        text += QStringLiteral("\n有%1个文件未能完整复制或改名保存：\n\n").arg(account.problems.size());
        list(account.problems);
    }
    if (!account.notes.isEmpty()) {
        text += QStringLiteral("\n有%1个链接没有复制（链接本身没有内容）：\n\n").arg(account.notes.size());
        list(account.notes);
    }
    if (!account.carved.isEmpty()) {
        text += QStringLiteral("\n按内容找到的文件%1个（位置为磁盘上的字节偏移）：\n\n").arg(account.carved.size());
        for (const CopyAccount::Carved& entry : account.carved) {
            const QString shown = entry.path.startsWith(destination) ? entry.path.mid(destination.size()) : entry.path;
            text += shown + QStringLiteral("\n    ") + carvedPiecesText(entry.file) + QStringLiteral("\n    校验：") +
                    entry.file.checkedBy + (entry.file.partial ? QStringLiteral("（不完整）") : QString()) +
                    QLatin1Char('\n');
        }
    }
    const QByteArray utf8 = text.toUtf8();
    out.write(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return out.finish();
}

// The closing texts of a copy stopped half-way, and its report (the file
// being written is among the problems).
QString stoppedTexts(RecoverySession& s, const CopyAccount& account, const QString& destination,
                     bool& reportWritten) {
    QString text = QStringLiteral("复制已取消：已复制%1个文件").arg(account.written.size());
    reportWritten = writeReport(s, account, destination);
    if (!account.problems.isEmpty()) {
        text += reportWritten ? QStringLiteral("，有%1个文件未能完整复制，详见恢复报告").arg(account.problems.size())
                              : QStringLiteral("，有%1个文件未能完整复制，恢复报告也无法写入").arg(account.problems.size());
    } else if (!reportWritten) {
        text += QStringLiteral("，恢复报告无法写入");
    }
    if (const std::uint64_t sectors = s.reader.unreadableTally()) text += unreadableSectorsNote(sectors);
    s.ui.setStatus(text);
    s.ui.finishCopy(text);
    return text;
}

// The closing texts, and the report of every copy that wrote something.
QString finishTexts(RecoverySession& s, const CopyAccount& account, const QString& destination,
                    bool& reportWritten) {
    reportWritten = false;
    if (s.stopRequested()) return stoppedTexts(s, account, destination, reportWritten);
    if (account.problems.isEmpty() && account.written.isEmpty()) {
        // Only folders were ticked, or folders with nothing in them: say so
        // rather than report a copy that brought nothing back.
        const QString text = QStringLiteral("复制结束：勾选的项目中没有可以复制的文件，没有写出任何文件");
        s.ui.setStatus(text);
        s.ui.finishCopy(text);
        return text;
    }
    reportWritten = writeReport(s, account, destination);
    if (account.problems.isEmpty()) {
        const QString done = QStringLiteral("复制数据完毕，请检查恢复出来的数据");
        QString text = done;
        // Links are named in the report with their targets, finds with
        // where they lay.
        if (!reportWritten)
            text += QStringLiteral("（恢复报告无法写入）");
        else if (!account.notes.isEmpty())
            text += QStringLiteral("（有%1个链接没有复制，详见恢复报告）").arg(account.notes.size());
        else if (!account.carved.isEmpty())
            text += QStringLiteral("（找到的位置见恢复报告）");
        // Unreadable index blocks can hide files without any file failing.
        if (const std::uint64_t sectors = s.reader.unreadableTally()) text += unreadableSectorsNote(sectors);
        s.ui.setStatus(text);
        if (text == done)
            s.ui.finishCopy();
        else
            s.ui.finishCopy(text);
        return text;
    }
    const int count = account.problems.size();
    QString text = reportWritten
                       ? QStringLiteral("复制数据完毕，有%1个文件未能完整复制，详见恢复报告").arg(count)
                       : QStringLiteral("复制数据完毕，有%1个文件未能完整复制，恢复报告也无法写入").arg(count);
    if (const std::uint64_t sectors = s.reader.unreadableTally()) text += unreadableSectorsNote(sectors);
    s.ui.setStatus(text);
    s.ui.finishCopy(text);
    return text;
}

}  // namespace

QString copyReportName() { return QStringLiteral("恢复报告.txt"); }

bool anyVolumeChecked(const RecoverySession& s) {
    const NodeStore& tree = s.tree;
    for (int i = 0; i < tree.childCount(kTreeRoot); ++i) {
        const TreeNode& row = tree.node(tree.child(kTreeRoot, i));
        if (row.has(TreeNode::Tristate) && anythingTicked(row.check())) return true;
    }
    return false;
}

bool destinationOnRecoveredDrive(const RecoverySession& s, const QString& destination) {
    // With drive letters: the letter of the destination against the source's.
    if (destination.size() >= 2 && destination.at(1) == QLatin1Char(':') &&
        s.sourceDriveLetter.contains(destination.at(0).toUpper()))
        return true;
    std::string source = s.sourceDrivePath;
    if (source.empty() && s.reader.driveHandle()) source = s.reader.driveHandle()->path();
    return destinationOnSourceDrive(destination, source);
}

CopyOutcome ergodicAllItemCopy(RecoverySession& s) {
    CopyOutcome outcome;
    s.ui.closePreview();
    if (!anyVolumeChecked(s)) return outcome;
    s.ui.information(QStringLiteral("重要提示！！！"), kOtherDiskText);
    SelectedFileSize(s);
    const QString answer =
        s.ui.chooseDirectory(tr("保存数据---直接将数据保存到正在恢复的盘,会破坏数据,请将数据保存到其它盘."));
    if (answer.isEmpty()) {
        outcome.result = CopyOutcome::Result::Cancelled;
        return outcome;
    }
    const QString destination = answer.endsWith(QLatin1Char('/')) ? answer : answer + QLatin1Char('/');
    if (destinationOnRecoveredDrive(s, destination)) {
        s.ui.information(QStringLiteral("请换个盘保存文件"), kOtherDiskText);
        outcome.result = CopyOutcome::Result::Refused;
        outcome.status = kOtherDiskText;
        return outcome;
    }

    s.reader.resetTally();
    const int overall = static_cast<int>(s.selectedBytes / kMiB);
    s.ui.startTotal(overall);
    s.ui.setSavePath(destination);
    s.ui.showCopyProgress();
    s.ui.allowCancel(true);
    s.ui.setStatus(tr("开始复制"));

    Copy copy(s, destination);
    walkTickedItems(s, copy);

    outcome.stopped = s.stopRequested();
    if (!outcome.stopped) s.ui.setTotalValue(overall);
    outcome.result = CopyOutcome::Result::Copied;
    outcome.unreadableSectors = s.reader.unreadableTally();
    outcome.status = finishTexts(s, copy.account, destination, outcome.reportWritten);
    s.ui.allowCancel(false);
    outcome.filesWritten = copy.account.written.size();
    outcome.problems = copy.account.problems.size();
    outcome.account = std::move(copy.account);
    return outcome;
}
