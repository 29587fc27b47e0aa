#include "trace/trusted_ini.h"

#include "foundation/format.h"
#include "foundation/settings_text.h"
#include "trace/platform/trace_files.h"

namespace qlq {

namespace {

constexpr std::string_view kElided = "...";

}  // namespace

TrustedIni LoadTrustedIni(const std::string& path) {
    TrustedIni result;
    const std::optional<std::string> content = platform::ReadTrustedConfigFile(path, &result.refusal);
    if (!content)
        return result;
    const std::optional<std::string> text = DecodeSettingsText(*content, &result.refusal);
    if (!text)
        return result;
    PFileMemoryBuffer stream;
    uint32_t written = 0;
    if (stream.Open("", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS) != PFILE_OK ||
        (!text->empty() &&
         stream.Write(text->data(), static_cast<uint32_t>(text->size()), &written) != PFILE_OK)) {
        result.refusal = "cannot be read";
        return result;
    }
    stream.Seek(0, PFILE_SEEK_SET);
    result.ini.emplace();
    result.ini->Load(stream, false);
    return result;
}

std::string TextWithPath(const std::string& head, const std::string& path, const std::string& tail,
                         size_t limit) {
    if (limit == std::string::npos || head.size() + path.size() + tail.size() <= limit)
        return head + path + tail;
    if (head.size() + kElided.size() + tail.size() >= limit)
        return head.substr(0, limit);
    size_t from = path.size() - (limit - head.size() - kElided.size() - tail.size());
    while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80)
        ++from;  // never half a character
    return head + std::string(kElided) + path.substr(from) + tail;
}

std::string SettingsFileRefusalText(const std::string& path, const std::string& reason, size_t limit) {
    return TextWithPath(Format("Settings file refused (%s): ", reason.c_str()), path, "", limit);
}

}  // namespace qlq
