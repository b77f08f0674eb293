#pragma once
// The dialog that asks for an encrypted volume's secret: a masked field for
// a password or the 48-digit recovery key, a button for a startup key file
// (.BEK), and while the secret is tried (a password's key takes a million
// rounds of SHA-256) a moving bar that says it works. A secret that opens
// nothing is said in the dialog, which stays for another try.

#include "core/user_seam.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class SecretDialog : public QDialog {
    Q_OBJECT
public:
    SecretDialog(const QString& prompt, SecretTry tryOpen, QWidget* parent = nullptr);
    void reject() override;

private:
    void tryTyped();
    void tryKeyFile();
    // Tries `secret` on a thread of its own, the dialog's loop running.
    void tryOpen(SecretKind kind, secret::KeyBytes secret);

    SecretTry tryOpen_;
    QLineEdit* field_;
    QLabel* problem_;
    QProgressBar* busy_;
    QPushButton* open_;
    QPushButton* keyFile_;
    QPushButton* cancel_;
    bool working_ = false;
};
