#include "recovery/check_state.h"

#include "scan/session.h"

#include <QObject>
#include <QStandardItem>
#include <QStandardItemModel>

namespace {

// The stored check state as a number, or `ok` false when the item holds
// none (or something that is not a number).
int storedState(const QStandardItem* item, bool* ok) {
    return item->data(Qt::CheckStateRole).toInt(ok);
}

bool isTriState(const QStandardItem* item) { return item->isUserTristate(); }

void setState(QStandardItem* item, int state) {
    item->setCheckState(static_cast<Qt::CheckState>(state));
}

// Restores the guard on every way out of the handler.
struct IdleHold {
    int& idle;
    explicit IdleHold(int& flag) : idle(flag) { idle = 0; }
    ~IdleHold() { idle = 1; }
};

}  // namespace

void onModelItemChanged(RecoverySession& session, QStandardItem* item) {
    if (session.idle == 0) return;
    IdleHold hold(session.idle);
    session.ui.processEvents();

    if (!item || !item->isCheckable()) return;

    // Whatever was ticked before, the size computed for it no longer holds.
    session.selectedBytes = 0;
    session.ui.setStatus(QString());

    bool ok = false;
    const int state = storedState(item, &ok);
    if (!ok) {
        if (isTriState(item)) setCheckStateRecursive(item, false);
        updateAncestorCheckStates(item);
    } else if (isTriState(item)) {
        // The middle state is a step of the user's click cycle, not a choice
        // to pass on to the children.
        if (state == Qt::PartiallyChecked) return;
        setCheckStateRecursive(item, state == Qt::Checked);
        updateAncestorCheckStates(item);
    } else {
        updateAncestorCheckStates(item);
    }
}

void connectCheckBoxLogic(RecoverySession& session) {
    QStandardItemModel* model = session.model.get();
    QObject::connect(model, &QStandardItemModel::itemChanged, model,
                     [&session](QStandardItem* item) { onModelItemChanged(session, item); });
}

void setCheckStateRecursive(QStandardItem* item, bool checked) {
    if (!item) return;
    for (int row = 0; row < item->rowCount(); ++row) setCheckStateRecursive(item->child(row, 0), checked);
    if (item->isCheckable()) setState(item, checked ? Qt::Checked : Qt::Unchecked);
}

int aggregateSiblingState(QStandardItem* item) {
    if (!item) return Qt::Unchecked;
    QStandardItem* parent = item->parent();
    if (!parent) {
        bool ok = false;
        const int own = storedState(item, &ok);
        return ok ? own : Qt::Unchecked;
    }
    int unchecked = 0;
    int checked = 0;
    for (int row = 0; row < parent->rowCount(); ++row) {
        const QStandardItem* child = parent->child(row, 0);
        bool ok = false;
        const int state = child ? storedState(child, &ok) : 0;
        if (!ok || state == Qt::Unchecked) {
            ++unchecked;
        } else if (state == Qt::PartiallyChecked) {
            return Qt::PartiallyChecked;
        } else if (state == Qt::Checked) {
            ++checked;
        }
        if (unchecked > 0 && checked > 0) return Qt::PartiallyChecked;
    }
    return unchecked == 0 ? Qt::Checked : Qt::Unchecked;
}

void updateAncestorCheckStates(QStandardItem* item) {
    QStandardItem* current = item;
    while (current) {
        const int state = aggregateSiblingState(current);
        QStandardItem* parent = current->parent();
        if (!parent) break;
        if (parent->isCheckable()) {
            if (state != Qt::PartiallyChecked || isTriState(parent)) setState(parent, state);
        }
        current = parent;
    }
}

QModelIndex topLevelIndex(const QModelIndex& index) {
    if (!index.isValid()) return QModelIndex();
    QModelIndex top = index;
    while (top.parent().isValid()) top = top.parent();
    return top.sibling(top.row(), 0);
}
