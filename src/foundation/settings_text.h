#pragma once
// The text of a settings file as the editors of both systems save it: UTF-8 with or without a byte
// order mark (Notepad's "UTF-8 with BOM"), or UTF-16 little- or big-endian behind its byte order
// mark (Notepad's "Unicode").
#include <optional>
#include <string>
#include <string_view>

namespace qlq {

// The file's text as UTF-8 without its byte order mark. nullopt, with `*reason` set to a short
// phrase ("not valid UTF-16"), when the bytes are not such text; a NUL character counts as not
// text, so that UTF-16 without its mark is refused rather than read as a few stray letters.
std::optional<std::string> DecodeSettingsText(std::string_view bytes, std::string* reason);

}  // namespace qlq
