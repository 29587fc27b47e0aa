#include "foundation/crypto_keys.h"

#include <cstddef>

#include "foundation/format.h"
#include "foundation/time_text.h"

namespace qlq {

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly 2 * N hex digits; `out` is left untouched on failure.
template <size_t N>
bool ParseHexExact(const std::string& text, std::array<uint8_t, N>& out) {
    if (text.size() != 2 * N)
        return false;
    std::array<uint8_t, N> bytes;
    for (size_t i = 0; i < N; ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    out = bytes;
    return true;
}

template <size_t N>
void ApplySetting(const char* name, const std::string& text, std::array<uint8_t, N>& value,
                  std::vector<std::string>& errors) {
    if (text.empty() || ParseHexExact(text, value))
        return;
    errors.push_back(Format("@@@@ ERROR: %s is invalid!", name));
}

std::string SettingText(const char* name, const PIniFile* ini) {
    const std::optional<std::string> value = GetEnvironment(name);
    if (value && !value->empty())
        return *value;
    return ini ? ini->Value(name, "") : std::string();
}

}  // namespace

const CryptoKeys& DefaultCryptoKeys() {
    static const CryptoKeys kDefaults = {
        {0x51, 0x34, 0x9C, 0xE2, 0x07, 0xB8, 0x6D, 0x1F, 0xA3, 0x45, 0xF0, 0x2B, 0x98, 0xC6, 0x7E, 0x13},
        {0x3A, 0xD5, 0x71, 0x0E, 0xB4, 0x62, 0x9F, 0x28, 0xC3, 0x57,
         0x1D, 0xE9, 0x84, 0x06, 0xFB, 0x4C, 0x90, 0x2E, 0x6A, 0xB7},
    };
    return kDefaults;
}

CryptoKeySettings ParseCryptoKeySettings(const std::string& key_text, const std::string& xor_text) {
    CryptoKeySettings settings{DefaultCryptoKeys(), {}};
    ApplySetting(kDebugKeySetting, key_text, settings.keys.idea_key, settings.errors);
    ApplySetting(kDebugXorSetting, xor_text, settings.keys.xor_start, settings.errors);
    return settings;
}

CryptoKeySettings ReadCryptoKeySettings(const PIniFile* ini) {
    return ParseCryptoKeySettings(SettingText(kDebugKeySetting, ini), SettingText(kDebugXorSetting, ini));
}

}  // namespace qlq
