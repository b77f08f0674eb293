#include "scan/session.h"

RecoverySession::RecoverySession(UserSeam& seam) : ui(seam), model(new TreeModel(tree, &seam)) {}

RecoverySession::~RecoverySession() = default;

void RecoverySession::resetTree() {
    tree.clear();
    ui.treeReset();
}
