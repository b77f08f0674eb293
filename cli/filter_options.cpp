/*
 * Turns the search options of a command line into a TreeFilter and applies that filter to the
 * session's tree. takeFilterOptions comes first: it reads values through kindNamed and sizeNamed
 * and hands back a complaint as text for the caller to print. applyCliFilter follows once the tree
 * has its rows, because it loads folders from them and works out which rows stay visible.
 */
#include "cli/filter_options.h"

#include "recovery/tree_listing.h"
#include "scan/session.h"

#include <QDate>

namespace {

std::optional<FileKind> kindNamed(const QString& text) {
    // The order must follow the values of FileKind, since the index is cast to the kind.
    static const char* const english[kFileKindCount] = {"all", "picture", "document", "media", "archive", "other"};
    for (int k = 0; k < kFileKindCount; ++k) {
        const auto kind = static_cast<FileKind>(k);
        if (text == fileKindText(kind) || text.compare(QLatin1String(english[k]), Qt::CaseInsensitive) == 0)
            return kind;
    }
    return std::nullopt;
}

// "4096", "10K", "1.5M", "2G": bytes, with 1024-based suffixes.
std::optional<std::uint64_t> sizeNamed(QString text) {
    std::uint64_t unit = 1;
    const QChar last = text.isEmpty() ? QChar() : text.back().toUpper();
    if (last == QLatin1Char('K')) unit = 1ULL << 10;
    if (last == QLatin1Char('M')) unit = 1ULL << 20;
    if (last == QLatin1Char('G')) unit = 1ULL << 30;
    if (unit != 1) text.chop(1);
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The ceiling lies just below 2^64 (about 1.845e19), as converting a double beyond that is
    // undefined.
    if (!ok || value < 0 || value * static_cast<double>(unit) > 1.8e19) return std::nullopt;
    return static_cast<std::uint64_t>(value * static_cast<double>(unit));
}

}  // namespace

// On a complaint `arguments` is unchanged, but `filter` may already hold the options read before
// the bad one.
QString takeFilterOptions(QStringList& arguments, TreeFilter& filter) {
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments.at(i);
        if (option == QLatin1String("--deleted")) {
            filter.deletedOnly = true;
            continue;
        }
        if (option == QLatin1String("--intact")) {
            filter.intactOnly = true;
            continue;
        }
        const bool takesValue = option == QLatin1String("--name") || option == QLatin1String("--type") ||
                                option == QLatin1String("--min-size") || option == QLatin1String("--max-size") ||
                                option == QLatin1String("--from") || option == QLatin1String("--to");
        if (!takesValue) {
            rest << option;
            continue;
        }
        if (i + 1 >= arguments.size()) return QStringLiteral("%1 needs a value").arg(option);
        // The next argument is the value whatever it looks like: "--name --deleted" searches for
        // the text "--deleted".
        const QString value = arguments.at(++i);
        if (option == QLatin1String("--name")) {
            filter.pattern = value;
        } else if (option == QLatin1String("--type")) {
            const auto kind = kindNamed(value);
            if (!kind) return QStringLiteral("--type takes 全部, 图片, 文档, 音视频, 压缩包 or 其他 (got \"%1\")").arg(value);
            filter.kind = *kind;
        } else if (option.endsWith(QLatin1String("-size"))) {
            const auto size = sizeNamed(value);
            if (!size) return QStringLiteral("%1 takes a size in bytes, or with K, M, G (got \"%2\")").arg(option, value);
            (option == QLatin1String("--min-size") ? filter.minSize : filter.maxSize) = *size;
        } else {
            const QDate day = QDate::fromString(value, Qt::ISODate);
            if (!day.isValid()) return QStringLiteral("%1 takes a day as YYYY-MM-DD (got \"%2\")").arg(option, value);
            if (option == QLatin1String("--from"))
                filter.from = dayStartTime(day);
            else
                filter.to = dayEndTime(day);
        }
    }
    arguments = rest;
    return QString();
}

bool applyCliFilter(CliContext& context, const TreeFilter& filter, VisibleRows& shown, bool listFolders) {
    // `shown` is left untouched here, so the caller must not filter by it after false.
    if (!filter.active()) return false;
    RecoverySession& s = context.session;
    // filterTree gets only the tree and no session, so the folders have to be loaded before it
    // runs.
    if (listFolders) expandAllFolders(s);
    shown = filterTree(s.tree, filter);
    return true;
}
