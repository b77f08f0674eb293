// A corruption sweep: seeded damaged variants of real ntfs-3g volumes run
// through scan, copy and the scan record, each command as its own process.
// A variant fails the sweep on a crash, a hang, a sanitizer report, a byte
// of the source changed, or a command that ends well having shown or
// written nothing without a word. (In the sanitizer build the commands run
// under AddressSanitizer and UndefinedBehaviorSanitizer.)
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr qint64 kVolumeByte = 2048LL * 512;  // every fixture disk puts its volume there
constexpr int kCommandTimeoutMs = 120000;
constexpr int kVariantsPerKind = 3;

struct CliRun {
    int status = 0;  // -1: crashed, -2: did not end in time
    QByteArray out, err;
};

CliRun runCli(const QStringList& arguments, const QString& image) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_DISKS"), image);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUORVANE_CLI), arguments);
    CliRun run;
    if (!p.waitForFinished(kCommandTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        run.status = -2;
    } else {
        run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// Where the volume's MFT lies, from its boot sector.
qint64 mftByte(QFile& image) {
    image.seek(kVolumeByte);
    const QByteArray boot = image.read(512);
    if (boot.size() < 512) return -1;
    const auto u8 = [&](int at) { return static_cast<quint8>(boot[at]); };
    qint64 cluster = 0;
    for (int i = 7; i >= 0; --i) cluster = cluster * 256 + u8(0x30 + i);
    const qint64 sectorsPerCluster = u8(0x0D);
    return kVolumeByte + cluster * sectorsPerCluster * 512;
}

// One damage: bytes written over the image at offsets (or its end cut).
struct Damage {
    QString what;
    QVector<QPair<qint64, QByteArray>> patches;
    qint64 truncateTo = -1;
};

// A byte of record `record` that no update sequence covers.
qint64 plainRecordByte(qint64 mft, int record, std::mt19937& random) {
    std::uniform_int_distribution<int> offset(0x38, 1021);
    int at = offset(random);
    if (at >= 510 && at < 512) at = 512;
    return mft + qint64(record) * 1024 + at;
}

QVector<Damage> damagesFor(QFile& image, std::mt19937& random) {
    QVector<Damage> damages;
    const qint64 mft = mftByte(image);
    if (mft < 0) return damages;
    std::uniform_int_distribution<int> record(0, 127);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int k = 0; k < kVariantsPerKind; ++k) {
        Damage flips{QStringLiteral("flipped bytes in MFT records"), {}, -1};
        for (int i = 0; i < 64; ++i)
            flips.patches.append({plainRecordByte(mft, record(random), random), QByteArray(1, char(byte(random)))});
        damages << flips;

        // Lengths, sizes and run-list offsets of attribute headers (0x04,
        // 0x10, 0x20, 0x28-0x37 from an attribute's start) at their extremes.
        Damage extreme{QStringLiteral("extreme attribute fields"), {}, -1};
        for (int i = 0; i < 16; ++i) {
            const qint64 at = plainRecordByte(mft, record(random), random) & ~qint64(7);
            extreme.patches.append({at, QByteArray(8, char(i % 2 ? 0xFF : 0x7F))});
        }
        damages << extreme;

        const int zeroed = record(random) / 4 * 4;
        damages << Damage{QStringLiteral("a zeroed MFT block"), {{mft + zeroed * 1024LL, QByteArray(4096, '\0')}}, -1};
    }
    damages << Damage{QStringLiteral("a zeroed boot sector"), {{kVolumeByte, QByteArray(512, '\0')}}, -1};
    damages << Damage{QStringLiteral("a zeroed MFT start"), {{mft, QByteArray(16384, '\0')}}, -1};
    damages << Damage{QStringLiteral("an image cut short in its MFT"), {}, mft + 64 * 1024};
    return damages;
}

class DamageSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(DamageSweep, EveryCommandEndsAndTellsWhatItFound) {
    const QString sound = testsupport::fixtureImage(QString::fromLatin1(GetParam()));
    ASSERT_FALSE(sound.isEmpty());
    const QString folder = testsupport::makeTempDir();
    const QString image = folder + QStringLiteral("/variant.img");
    // Fixture images are sparse; so is the working copy.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), sound, image}), 0);

    std::mt19937 random(20261216);
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QVector<Damage> damages = damagesFor(file, random);
    ASSERT_FALSE(damages.isEmpty());
    const qint64 size = file.size();

    int variant = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what.toStdString() + " (variant " + std::to_string(variant++) + ")");
        // What the damage covers, to put back afterwards.
        QVector<QPair<qint64, QByteArray>> original;
        for (const auto& patch : damage.patches) {
            file.seek(patch.first);
            original.append({patch.first, file.read(patch.second.size())});
            file.seek(patch.first);
            file.write(patch.second);
        }
        QByteArray cutTail;
        if (damage.truncateTo >= 0) {
            file.seek(damage.truncateTo);
            cutTail = file.read(size - damage.truncateTo);
            file.resize(damage.truncateTo);
        }
        file.flush();
        const QByteArray before = testsupport::fileSha256(image);

        const QString destination = testsupport::makeTempDir();
        const QString record = destination + QStringLiteral(".dscn");
        const struct {
            QStringList arguments;
            bool showsSomethingOnSuccess;
        } commands[] = {
            {{QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, true},
            {{QStringLiteral("copy"), QStringLiteral("0"), destination}, true},
            {{QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("0"), record}, false},
            {{QStringLiteral("record"), QStringLiteral("load"), record, QStringLiteral("--expand")}, false},
        };
        for (const auto& command : commands) {
            const CliRun run = runCli(command.arguments, image);
            const std::string what = command.arguments.join(QLatin1Char(' ')).toStdString();
            EXPECT_GE(run.status, 0) << what << (run.status == -2 ? " did not end" : " crashed") << "\n"
                                     << run.err.toStdString();
            EXPECT_FALSE(run.err.contains("Sanitizer") || run.err.contains("runtime error:"))
                << what << "\n" << run.err.toStdString();
            // Ending well means having shown a row below a volume, or
            // having written a file; otherwise the command says why.
            if (run.status == 0 && command.showsSomethingOnSuccess) {
                const bool shown = command.arguments.first() == QLatin1String("scan") ? run.out.contains('/')
                                                                                      : !run.out.isEmpty();
                EXPECT_TRUE(shown) << what << " ended well with nothing to show";
            }
        }
        EXPECT_EQ(testsupport::fileSha256(image), before) << "the damaged source was changed";

        for (const auto& patch : original) {
            file.seek(patch.first);
            file.write(patch.second);
        }
        if (damage.truncateTo >= 0) {
            file.seek(damage.truncateTo);
            file.write(cutTail);
        }
        file.flush();
        QDir(destination).removeRecursively();
        QFile::remove(record);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, DamageSweep,
                         ::testing::Values("populated", "populated-formatted", "deleted", "deleted-paths", "compressed",
                                           "ntfs-small-clusters", "ntfs-fragmented-mft", "exact-links", "split-data"));

}  // namespace
