#include "trace/trusted_ini.h"

#include "trace/platform/trace_files.h"

namespace qlq {

std::optional<PIniFile> LoadTrustedIni(const std::string& path) {
    const std::optional<std::string> content = platform::ReadTrustedConfigFile(path);
    if (!content)
        return std::nullopt;
    PFileMemoryBuffer stream;
    uint32_t written = 0;
    if (stream.Open("", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS) != PFILE_OK)
        return std::nullopt;
    if (!content->empty() &&
        stream.Write(content->data(), static_cast<uint32_t>(content->size()), &written) != PFILE_OK)
        return std::nullopt;
    stream.Seek(0, PFILE_SEEK_SET);
    PIniFile ini;
    ini.Load(stream, false);
    return ini;
}

}  // namespace qlq
