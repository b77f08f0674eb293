/*
 * Runs one search from filter to result text, loading folders before filtering because rows not
 * yet loaded cannot match.
 */
#include "recovery/tree_search.h"

#include "recovery/tree_listing.h"

SearchOutcome searchTree(RecoverySession& s, const TreeFilter& filter) {
    SearchOutcome outcome;
    if (!filter.active()) {
        s.model->clearFilter();
        return outcome;
    }
    // False also when other work is running, with nothing loaded; the filter is still applied to
    // the rows present and the text gets the suffix below.
    outcome.listedAll = listFoldersForSearch(s);
    s.model->setFilter(filter);
    outcome.filtered = true;
    outcome.matches = s.model->matchCount();
    outcome.text = outcome.matches == 0 ? QStringLiteral("没有找到符合条件的文件")
                                        : QStringLiteral("找到%1个文件").arg(outcome.matches);
    if (!outcome.listedAll) outcome.text += QStringLiteral("（未读完所有文件夹）");
    return outcome;
}
