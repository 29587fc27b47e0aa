#include "foundation/crypto_keys.h"

#include <algorithm>
#include <cstddef>

#include "foundation/codecs.h"
#include "foundation/format.h"
#include "foundation/time_text.h"

namespace qlq {

namespace {

// Exactly 2 * N hex digits; `out` is left untouched on failure.
template <size_t N>
bool ParseHexExact(const std::string& text, std::array<uint8_t, N>& out) {
    // Must come before decoding: HexDecode answers an odd count with an empty result, not nullopt,
    // and the copy relies on exactly N bytes, such as 16 from 32 digits.
    if (text.size() != 2 * N)
        return false;
    const std::optional<std::vector<uint8_t>> bytes =
        HexDecode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!bytes)
        return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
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
    // A variable that is set but empty counts as unset and falls through to the ini file.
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

CryptoKeySettings ParseCryptoKeySettings(const std::string& keyText, const std::string& xorText) {
    CryptoKeySettings settings{DefaultCryptoKeys(), {}};
    ApplySetting(kDebugKeySetting, keyText, settings.keys.ideaKey, settings.errors);
    ApplySetting(kDebugXorSetting, xorText, settings.keys.xorStart, settings.errors);
    return settings;
}

CryptoKeySettings ReadCryptoKeySettings(const PIniFile* ini) {
    return ParseCryptoKeySettings(SettingText(kDebugKeySetting, ini), SettingText(kDebugXorSetting, ini));
}

}  // namespace qlq
