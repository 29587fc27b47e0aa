#pragma once
// An ini file of the user's settings, believed only when trace/platform/trace_files.h trusts it.
#include <optional>
#include <string>

#include "foundation/ini_file.h"

namespace qlq {

// The ini file at `path` read without escape processing; nullopt when it is missing, cannot be
// read or is not to be trusted (ReadTrustedConfigFile).
std::optional<PIniFile> LoadTrustedIni(const std::string& path);

}  // namespace qlq
