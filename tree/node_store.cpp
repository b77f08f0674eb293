/*
 * Keeps the tree in flat vectors whose entries refer to each other by index: a node names its
 * parent, its child list and its volume description by number. append and its variants add to
 * these vectors together, and the readers follow the numbers back. Appending, removing and
 * clearing are bracketed by begin and end calls to the listener, while changes of a check, mark or
 * note send a single notification afterwards.
 */
#include "tree/node_store.h"

namespace {
// One shared empty description lets volumeOf return a reference even when the row has none.
const VolumeDescription& noVolume() {
    static const VolumeDescription none;
    return none;
}
}  // namespace

QString branchName(Branch branch) {
    switch (branch) {
    case Branch::DeletedFiles: return deletedFilesBranchName();
    case Branch::LostPaths: return lostPathBranchName();
    case Branch::FormerFiles: return formerFilesBranchName();
    case Branch::Carved: return carvedFilesBranchName();
    case Branch::ShadowCopies: return shadowCopiesBranchName();
    case Branch::None: break;
    }
    return QString();
}

// The root takes index 0, which is kTreeRoot, so the first appended row gets number 1.
NodeStore::NodeStore() {
    TreeNode root;
    root.kind = NodeKind::Root;
    nodes_.push_back(root);
}

int NodeStore::childCount(NodeId id) const {
    const std::uint32_t list = nodes_[id].children;
    return list == kNoNode ? 0 : static_cast<int>(childLists_[list].size());
}

NodeId NodeStore::child(NodeId id, int row) const {
    const std::uint32_t list = nodes_[id].children;
    if (list == kNoNode || row < 0 || static_cast<std::size_t>(row) >= childLists_[list].size()) return kNoNode;
    return childLists_[list][static_cast<std::size_t>(row)];
}

NodeId NodeStore::topLevel(NodeId id) const {
    if (id == kTreeRoot || !valid(id)) return kNoNode;
    while (nodes_[id].parent != kTreeRoot) id = nodes_[id].parent;
    return id;
}

// Stops at the first described row on the way up, or at the top-level row even if that has no
// description.
NodeId NodeStore::volumeRowOf(NodeId id) const {
    if (id == kTreeRoot || !valid(id)) return kNoNode;
    while (nodes_[id].parent != kTreeRoot && nodes_[id].volume == kNoNode) id = nodes_[id].parent;
    return id;
}

// Looks at this row alone and does not climb; for a file inside a volume, pass the result of
// volumeRowOf.
const VolumeDescription& NodeStore::volumeOf(NodeId id) const {
    if (!valid(id)) return noVolume();
    const std::uint32_t v = nodes_[id].volume;
    return v == kNoNode ? noVolume() : volumes_[v];
}

// Creates the description on first use. The returned reference holds only until another
// description is added, as volumes_ may then move.
VolumeDescription& NodeStore::editVolume(NodeId id) {
    std::uint32_t& v = nodes_[id].volume;
    if (v == kNoNode) {
        v = static_cast<std::uint32_t>(volumes_.size());
        volumes_.emplace_back();
    }
    return volumes_[v];
}

NodeId NodeStore::append(NodeId parent, TreeNode node) { return append(parent, std::move(node), kNoNode); }

NodeId NodeStore::append(NodeId parent, TreeNode node, std::uint32_t volume) {
    // Only the rows appended with a description describe a volume, whatever
    // row the node was copied from.
    node.volume = volume;
    // This reference must not be used after the push_back into nodes_, which may move every node.
    // The siblings reference points into childLists_ and outlives that step.
    TreeNode& p = nodes_[parent];
    if (p.children == kNoNode) {
        p.children = static_cast<std::uint32_t>(childLists_.size());
        childLists_.emplace_back();
    }
    std::vector<NodeId>& siblings = childLists_[p.children];
    const auto id = static_cast<NodeId>(nodes_.size());
    node.parent = parent;
    node.row = static_cast<std::uint32_t>(siblings.size());
    node.children = kNoNode;
    // Announced while childCount still gives the old number; the new row is the old count, so a
    // fourth child is announced as row 3.
    if (listener_) listener_->beginAppend(parent, static_cast<int>(node.row));
    nodes_.push_back(std::move(node));
    siblings.push_back(id);
    if (listener_) listener_->endAppend();
    return id;
}

NodeId NodeStore::appendTopLevel(TreeNode node, VolumeDescription volume) {
    return appendWithVolume(kTreeRoot, std::move(node), std::move(volume));
}

NodeId NodeStore::appendWithVolume(NodeId parent, TreeNode node, VolumeDescription volume) {
    // Taken before the push, so it is the index the new description gets; the description is in
    // place before the listener hears of the row.
    const auto index = static_cast<std::uint32_t>(volumes_.size());
    volumes_.push_back(std::move(volume));
    node.volume = index;
    return append(parent, std::move(node), index);
}

void NodeStore::removeLastTopLevel() {
    const int rows = childCount(kTreeRoot);
    if (rows == 0) return;
    const NodeId last = child(kTreeRoot, rows - 1);
    // A row with children stays, and the listener hears nothing.
    if (childCount(last) != 0) return;
    if (listener_) listener_->beginRemove(kTreeRoot, rows - 1);
    childLists_[nodes_[kTreeRoot].children].pop_back();
    // Nothing was made after a row without children but its own description.
    if (last + 1 == nodes_.size()) {
        // With 8 nodes and last = 7, the node is dropped, and its description too if that is the
        // newest one.
        if (nodes_[last].volume != kNoNode && nodes_[last].volume + 1 == volumes_.size()) volumes_.pop_back();
        nodes_.pop_back();
    } else {
        // Later nodes exist, so this one keeps its slot and their numbers stay right; it is only
        // detached from the root.
        nodes_[last].parent = kNoNode;
    }
    if (listener_) listener_->endRemove();
}

void NodeStore::clear() {
    if (listener_) listener_->beginClear();
    nodes_.resize(1);
    // The root survives the resize, but its old list index would point into the emptied
    // childLists_.
    nodes_[0].children = kNoNode;
    childLists_.clear();
    volumes_.clear();
    notes_.clear();
    nodes_.shrink_to_fit();
    childLists_.shrink_to_fit();
    if (listener_) listener_->endClear();
}

const std::vector<NodeId>& NodeStore::children(NodeId parent) const {
    static const std::vector<NodeId> none;
    const std::uint32_t list = nodes_[parent].children;
    return list == kNoNode ? none : childLists_[list];
}

void NodeStore::reorderChildren(NodeId parent, const std::vector<NodeId>& children) {
    const std::uint32_t list = nodes_[parent].children;
    // Only the length is compared; that the list holds the same rows is up to the caller.
    if (list == kNoNode || childLists_[list].size() != children.size()) return;
    childLists_[list] = children;
    // Each node stores its own position, so it must follow the new order: for {5, 3, 4}, node 5
    // gets row 0, node 3 row 1 and node 4 row 2.
    for (std::size_t row = 0; row < children.size(); ++row) nodes_[children[row]].row = static_cast<std::uint32_t>(row);
}

void NodeStore::setCheck(NodeId id, Qt::CheckState state) {
    // An unchanged state sends no notification, unlike setMark, which always sends one.
    if (nodes_[id].check() == state) return;
    nodes_[id].setCheck(state);
    notifyChanged(id);
}

void NodeStore::setMark(NodeId id, ListMark mark) {
    nodes_[id].mark = mark;
    notifyChanged(id);
}

void NodeStore::setNote(NodeId id, const QString& note) {
    if (!valid(id)) return;
    notes_[id] = note;
    notifyChanged(id);
}

QString NodeStore::note(NodeId id) const {
    const auto found = notes_.find(id);
    return found == notes_.end() ? QString() : found->second;
}
