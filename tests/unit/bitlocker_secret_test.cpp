// What a typed secret is taken for, and a recovery password checked before
// any key is made from it: 48 digits in 8 groups, with or without dashes or
// spaces, each group a multiple of 11 below 720896; the wrong group named.

#include "bitlocker/unlock.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

secret::KeyBytes bytesOf(const char* text) {
    return secret::KeyBytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

TEST(BitLockerSecret, RecoveryPasswordsAreCheckedGroupByGroup) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"235818-357951-253979-013365-241120-245575-342914-591910", ""},
        {"235818 357951 253979 013365 241120 245575 342914 591910", ""},
        {"235818357951253979013365241120245575342914591910", ""},
        {"235818-357951-253978-013365-241120-245575-342914-591910", "第3组数字不正确"},
        {"720896-357951-253979-013365-241120-245575-342914-591910", "第1组数字不正确"},  // 11 × 65536
        {"235818-357951-253979-013365-241120-245575-342914-59191", "恢复密钥应为48位数字（8组，每组6位）"},
        {"235818-357951-253979-013365-241120-245575-342914-5919100", "恢复密钥应为48位数字（8组，每组6位）"},
        {"2358-18357951-253979-013365-241120-245575-342914-591910", "恢复密钥应为48位数字（8组，每组6位）"},
        {"235818-357951-253979-013365-241120-245575-342914-59191x", "恢复密钥应为48位数字（8组，每组6位）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        secret::KeyBytes key;
        EXPECT_EQ(bitlocker::recoveryPasswordProblem(bytesOf(c.text), &key), QString::fromUtf8(c.problem));
        EXPECT_EQ(key.size(), *c.problem ? 0u : 16u);
    }
    // The key is the groups divided by 11, 16 bits each, little-endian.
    secret::KeyBytes key;
    bitlocker::recoveryPasswordProblem(bytesOf("000011-000022-720885-000000-000000-000000-000000-000000"), &key);
    const std::uint8_t expected[16] = {1, 0, 2, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(std::memcmp(key.data(), expected, 16), 0);
}

TEST(BitLockerSecret, TypedTextIsARecoveryPasswordOnlyByItsShape) {
    EXPECT_TRUE(bitlocker::typedAsRecoveryPassword(bytesOf("235818-357951")));
    EXPECT_TRUE(bitlocker::typedAsRecoveryPassword(bytesOf("235818357951253979013365241120245575342914591910")));
    EXPECT_FALSE(bitlocker::typedAsRecoveryPassword(bytesOf("12345678")));  // a password of digits
    EXPECT_FALSE(bitlocker::typedAsRecoveryPassword(bytesOf("anaconda")));
    EXPECT_FALSE(bitlocker::typedAsRecoveryPassword(bytesOf("235818-35795a")));
}

}  // namespace
