#include "recovery/tree_search.h"

#include "recovery/tree_listing.h"

SearchOutcome searchTree(RecoverySession& s, const TreeFilter& filter) {
    SearchOutcome outcome;
    // No filter over the rows: the status is the tree's own, not a search's
    // (a reset took any filter away with the tree it stood over).
    const bool searching = s.model->visibleRows() != nullptr;
    if (!filter.active()) {
        s.model->clearFilter();
        if (searching) s.ui.setStatus(s.statusBeforeSearch);
        s.statusBeforeSearch.clear();
        return outcome;
    }
    if (!searching) s.statusBeforeSearch = s.ui.status();
    outcome.listedAll = listFoldersForSearch(s);
    s.model->setFilter(filter);
    outcome.filtered = true;
    outcome.matches = s.model->matchCount();
    outcome.text = outcome.matches == 0 ? QStringLiteral("没有找到符合条件的文件")
                                        : QStringLiteral("找到%1个文件").arg(outcome.matches);
    if (!outcome.listedAll) outcome.text += QStringLiteral("（未读完所有文件夹）");
    s.ui.setStatus(outcome.text);
    return outcome;
}
