#pragma once
// The two secrets of the trace file format: the IDEA key and the start value of the chained XOR.
// Both have built-in defaults and can be replaced by the settings OVJ2534_DEBUGKEY (32 hex digits)
// and OVJ2534_DEBUGXOR (40 hex digits), taken from the environment or the trace ini file.
// Neither value is ever written into a trace, a log or an error text.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/idea.h"
#include "foundation/ini_file.h"

namespace qlq {

using XorStartValue = std::array<uint8_t, 20>;

struct CryptoKeys {
    IdeaKey ideaKey;
    XorStartValue xorStart;
};

// The built-in values; files written with them can be read by every reader with default settings.
const CryptoKeys& DefaultCryptoKeys();

constexpr const char* kDebugKeySetting = "OVJ2534_DEBUGKEY";
constexpr const char* kDebugXorSetting = "OVJ2534_DEBUGXOR";

struct CryptoKeySettings {
    CryptoKeys keys;
    // Trace lines for malformed settings ("@@@@ ERROR: OVJ2534_DEBUGKEY is invalid!"), in the order
    // key, XOR. They never contain the values.
    std::vector<std::string> errors;
};

// Builds the keys from the two setting texts (empty = not set: the default, no error). A text that
// is not exactly the required number of hex digits (either case) keeps the default for that value
// and adds an error line.
CryptoKeySettings ParseCryptoKeySettings(const std::string& keyText, const std::string& xorText);

// Takes each of the two settings from the live process environment or, where it is unset or empty
// there, from `ini` (the keys before any section header) when one is given; then parses them.
CryptoKeySettings ReadCryptoKeySettings(const PIniFile* ini);

}  // namespace qlq
