// The key settings: valid values replace the defaults, malformed ones keep them with an error line
// that never shows the value.
#include "foundation/crypto_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qlq {
namespace {

TEST(CryptoKeys, ValidSettingsReplaceTheDefaults) {
    const CryptoKeySettings s = ParseCryptoKeySettings("00112233445566778899aabbccddeeff",
                                                       "0123456789ABCDEFfedcba98765432100F1E2D3C");
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.keys.ideaKey[0], 0x00);
    EXPECT_EQ(s.keys.ideaKey[15], 0xFF);
    EXPECT_EQ(s.keys.xorStart[0], 0x01);
    EXPECT_EQ(s.keys.xorStart[8], 0xFE);
    EXPECT_EQ(s.keys.xorStart[19], 0x3C);
}

TEST(CryptoKeys, EmptySettingsGiveTheDefaultsSilently) {
    const CryptoKeySettings s = ParseCryptoKeySettings("", "");
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.keys.ideaKey, DefaultCryptoKeys().ideaKey);
    EXPECT_EQ(s.keys.xorStart, DefaultCryptoKeys().xorStart);
}

TEST(CryptoKeys, MalformedSettingsKeepTheDefaultAndSayWhichOne) {
    const char* const bad[] = {
        "00112233445566778899aabbccddee",      // too short
        "00112233445566778899aabbccddeeff00",  // too long
        "0x112233445566778899aabbccddeeff",    // prefix
        "00112233445566778899aabbccddeefg",    // not hex
        " 0112233445566778899aabbccddeeff",    // blank
    };
    for (const char* value : bad) {
        const CryptoKeySettings s = ParseCryptoKeySettings(value, "");
        ASSERT_EQ(s.errors.size(), 1u) << value;
        EXPECT_EQ(s.errors[0], "@@@@ ERROR: OVJ2534_DEBUGKEY is invalid!");
        EXPECT_EQ(s.keys.ideaKey, DefaultCryptoKeys().ideaKey);
    }
    const CryptoKeySettings x =
        ParseCryptoKeySettings("0011223344556677", "00112233445566778899aabbccddeeff");
    ASSERT_EQ(x.errors.size(), 2u);
    EXPECT_EQ(x.errors[0], "@@@@ ERROR: OVJ2534_DEBUGKEY is invalid!");
    EXPECT_EQ(x.errors[1], "@@@@ ERROR: OVJ2534_DEBUGXOR is invalid!");
    EXPECT_EQ(x.keys.xorStart, DefaultCryptoKeys().xorStart);
}

// An empty value means "remove the variable" on both platforms: _putenv_s does that by itself,
// while setenv would leave an empty variable behind, hence the unsetenv branch.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    if (*value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

TEST(CryptoKeys, EnvironmentFirstThenTheIniFile) {
    PFileMemoryBuffer stream;
    ASSERT_EQ(stream.OpenFifo(), PFILE_OK);
    ASSERT_EQ(stream.WriteText("OVJ2534_DEBUGKEY=ffeeddccbbaa99887766554433221100\n"
                               "OVJ2534_DEBUGXOR=00000000000000000000000000000000000000AA\n"),
              PFILE_OK);
    PIniFile ini;
    ini.Load(stream, false);

    SetVariable("OVJ2534_DEBUGKEY", "");
    SetVariable("OVJ2534_DEBUGXOR", "11111111111111111111111111111111111111BB");
    const CryptoKeySettings s = ReadCryptoKeySettings(&ini);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.keys.ideaKey[0], 0xFF);    // from the ini file
    EXPECT_EQ(s.keys.xorStart[19], 0xBB);  // the environment wins

    SetVariable("OVJ2534_DEBUGXOR", "");
    EXPECT_EQ(ReadCryptoKeySettings(nullptr).keys.xorStart, DefaultCryptoKeys().xorStart);
    EXPECT_EQ(ReadCryptoKeySettings(&ini).keys.xorStart[19], 0xAA);
}

}  // namespace
}  // namespace qlq
