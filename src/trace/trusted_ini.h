#pragma once
// An ini file of the user's settings, believed only when trace/platform/trace_files.h trusts it, in
// any of the encodings of foundation/settings_text.h.
#include <optional>
#include <string>

#include "foundation/ini_file.h"

namespace qlq {

struct TrustedIni {
    std::optional<PIniFile> ini;  // the file's settings; none when it is missing or refused
    std::string refusal;          // why a file that is there was not read ("not valid UTF-8"); else ""
};

// The ini file at `path` read without escape processing.
TrustedIni LoadTrustedIni(const std::string& path);

// head + path + tail in at most `limit` bytes: a path too long for the limit loses its beginning
// ("..." stands for it), so that the file's own name stays; only head is cut when even that is not
// enough.
std::string TextWithPath(const std::string& head, const std::string& path, const std::string& tail,
                         size_t limit);

// "Settings file refused (REASON): PATH", at most `limit` bytes as TextWithPath fits it.
std::string SettingsFileRefusalText(const std::string& path, const std::string& reason,
                                    size_t limit = std::string::npos);

}  // namespace qlq
