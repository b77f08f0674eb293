// quorvane-bitlocker-writer PLAIN OFFSET BYTES OUT xts|cbc: the test tree's
// writer of BitLocker volumes (bitlocker_writer.h) for the benchmarks; the
// password and recovery password come from QUORVANE_BITLOCKER_PASSWORD and
// QUORVANE_BITLOCKER_RECOVERY, as quorvane-cli takes them.
#include "support/bitlocker_writer.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: quorvane-bitlocker-writer PLAIN OFFSET BYTES OUT xts|cbc\n");
        return 64;
    }
    testsupport::BitLockerVolumeOptions options;
    options.cipher = std::strcmp(argv[5], "cbc") == 0 ? testsupport::BitLockerVolumeOptions::Cipher::Aes128Cbc
                                                   : testsupport::BitLockerVolumeOptions::Cipher::Aes128Xts;
    options.password = qEnvironmentVariable("QUORVANE_BITLOCKER_PASSWORD");
    options.recoveryPassword = qEnvironmentVariable("QUORVANE_BITLOCKER_RECOVERY");
    const QString problem = testsupport::writeBitLockerVolume(QString::fromLocal8Bit(argv[1]), std::atoll(argv[2]),
                                                              std::atoll(argv[3]), QString::fromLocal8Bit(argv[4]), options);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "quorvane-bitlocker-writer: %s\n", problem.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
