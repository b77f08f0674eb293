#include "scan/bitlocker_row.h"

#include "bitlocker/decrypted_source.h"
#include "core/size_text.h"
#include "volume/volume_kind.h"

#include <limits>
#include <optional>

const QString kWrongSecretText = QStringLiteral("密码或恢复密钥不正确");

namespace {

const QString kPrompt = QStringLiteral("此卷已用BitLocker加密，请输入密码或48位恢复密钥");

bitlocker::Secret secretOf(SecretKind kind, const secret::KeyBytes& bytes, QString& problem) {
    bitlocker::Secret secret;
    secret.bytes = bytes.copy();
    if (kind == SecretKind::KeyFile) {
        secret.kind = bitlocker::Secret::Kind::StartupKeyFile;
    } else if (kind == SecretKind::RecoveryPassword ||
               (kind == SecretKind::Typed && bitlocker::typedAsRecoveryPassword(bytes))) {
        secret.kind = bitlocker::Secret::Kind::RecoveryPassword;
        problem = bitlocker::recoveryPasswordProblem(bytes);
    } else {
        secret.kind = bitlocker::Secret::Kind::Password;
    }
    return secret;
}

}  // namespace

BitLockerOpening openBitLockerVolume(RecoverySession& s, const std::shared_ptr<platform::SectorSource>& drive,
                                     std::int64_t startSector, std::int64_t sectorCount) {
    BitLockerOpening opening;
    const QString unreadable = unreadableVolumeText(VolumeKind::BitLocker);
    constexpr std::int64_t kLargestSector = std::numeric_limits<std::int64_t>::max() / 512;
    if (!drive || startSector < 0 || sectorCount <= 0 || startSector > kLargestSector || sectorCount > kLargestSector) {
        opening.problem = unreadable;
        return opening;
    }
    const std::uint64_t start = static_cast<std::uint64_t>(startSector) * 512;
    const std::uint64_t driveBytes = drive->sizeBytes();
    std::uint64_t bytes = static_cast<std::uint64_t>(sectorCount) * 512;
    if (start >= driveBytes) {
        opening.problem = unreadable;
        return opening;
    }
    bytes = std::min(bytes, driveBytes - start);
    const std::optional<bitlocker::Metadata> metadata = bitlocker::readMetadata(*drive, start, bytes);
    if (!metadata) {
        opening.problem = QStringLiteral("此卷已用BitLocker加密，但它的加密信息无法读取（已损坏或是不支持的版本）");
        return opening;
    }

    bitlocker::Unlocked keys = bitlocker::unlockWithClearKey(*metadata);
    if (!keys.opened) {
        // What the last secret given came to: a recovery password of the
        // wrong shape is named before any key is made from it.
        QString lastProblem;
        const SecretTry tryOpen = [&](SecretKind kind, const secret::KeyBytes& given) {
            lastProblem.clear();
            const bitlocker::Secret secret = secretOf(kind, given, lastProblem);
            if (!lastProblem.isEmpty()) return lastProblem;
            bitlocker::Unlocked opened = bitlocker::unlockWithSecret(*metadata, secret);
            if (!opened.opened) return lastProblem = kWrongSecretText;
            keys = std::move(opened);
            return QString();
        };
        if (!s.ui.askVolumeSecret(kPrompt, tryOpen) || !keys.opened) {
            opening.wrongSecret = !lastProblem.isEmpty();
            opening.problem = opening.wrongSecret ? lastProblem : unreadable;
            return opening;
        }
    }

    QStringList notes;
    if (keys.clearKey) notes << QStringLiteral("BitLocker保护已暂停，无需密码即可读取");
    else notes << QStringLiteral("BitLocker卷已解密");
    if (metadata->encryptedBytes < bytes)
        notes << QStringLiteral("加密只进行到%1处，其后按未加密读取").arg(formatByteSize(metadata->encryptedBytes));
    opening.note = QStringLiteral("（") + notes.join(QStringLiteral("；")) + QStringLiteral("）");
    opening.source = bitlocker::decryptedSource(drive, start, bytes, *metadata, std::move(keys));
    if (!opening.source) opening.problem = unreadable;
    return opening;
}
