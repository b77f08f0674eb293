#include "cli/volume_secret.h"

#include "cli/command.h"

#include <openssl/crypto.h>

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

// Taken out of the environment at the first ask.
struct GivenSecret {
    bool taken = false;
    bool given = false;
    SecretKind kind = SecretKind::Typed;
    secret::KeyBytes bytes;
    QString problem;  // why what the environment named cannot be used
};

// Moves the value of `name` out of the environment into `out`.
bool takeVariable(const char* name, secret::KeyBytes& out) {
    char* value = std::getenv(name);
    if (!value) return false;
    const std::size_t n = std::strlen(value);
    out = secret::KeyBytes(reinterpret_cast<const std::uint8_t*>(value), n);
    OPENSSL_cleanse(value, n);
    unsetenv(name);
    return true;
}

GivenSecret& given() {
    static GivenSecret secret;
    if (secret.taken) return secret;
    secret.taken = true;
    secret::KeyBytes path;
    if (takeVariable("QUORVANE_BITLOCKER_PASSWORD", secret.bytes)) {
        secret.kind = SecretKind::Password;
        secret.given = true;
    } else if (takeVariable("QUORVANE_BITLOCKER_RECOVERY", secret.bytes)) {
        secret.kind = SecretKind::RecoveryPassword;
        secret.given = true;
    } else if (takeVariable("QUORVANE_BITLOCKER_KEY", path)) {
        secret.kind = SecretKind::KeyFile;
        secret.given = true;
        const QString file = QString::fromUtf8(reinterpret_cast<const char*>(path.data()), static_cast<int>(path.size()));
        QFile bek(file);
        // A startup key file is a few hundred bytes; a larger one is none.
        if (!bek.open(QIODevice::ReadOnly) || bek.size() > 64 * 1024) {
            secret.problem = QStringLiteral("启动密钥文件无法读取：%1").arg(file);
        } else {
            QByteArray bytes = bek.readAll();
            secret.bytes = secret::KeyBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                            static_cast<std::size_t>(bytes.size()));
            OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
        }
    }
    return secret;
}

// One line typed at the terminal without echo; false at end of input.
bool readHidden(const QString& prompt, secret::KeyBytes& out) {
    std::fprintf(stderr, "%s: ", prompt.toUtf8().constData());
    std::fflush(stderr);
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    out = secret::KeyBytes();
    bool any = false;
    for (;;) {
        std::uint8_t c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n != 1) break;
        any = true;
        if (c == '\n' || c == '\r') break;
        out.append(&c, 1);
        c = 0;
    }
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    return any;
}

}  // namespace

bool cliVolumeSecret(const QString& prompt, const SecretTry& tryOpen) {
    GivenSecret& secret = given();
    if (secret.given) {
        if (!secret.problem.isEmpty()) {
            cliProblem(secret.problem);
            return false;
        }
        return tryOpen(secret.kind, secret.bytes).isEmpty();
    }
    if (!isatty(STDIN_FILENO)) return false;
    // A person at a terminal may mistype: three tries, as a login gives.
    for (int attempt = 0; attempt < 3; ++attempt) {
        secret::KeyBytes typed;
        if (!readHidden(prompt, typed) || typed.empty()) return false;
        const QString problem = tryOpen(SecretKind::Typed, typed);
        if (problem.isEmpty()) return true;
        if (attempt < 2) cliProblem(problem);
    }
    return false;
}
