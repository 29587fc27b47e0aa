#pragma once
// Edits of a settings file's text that keep everything the user wrote: other keys, sections,
// comments and line ends stay as they are. Only the keys before the first section header are
// touched, the ones the library reads.
#include <optional>
#include <string>
#include <vector>

namespace qlq::config {

// The value of `key` before the first section header (names compared ignoring ASCII case, the
// value without the spaces around it); nullopt when the key is not there.
std::optional<std::string> IniValue(const std::string& text, const std::string& key);

// `text` with `key` set to `value` before the first section header: the first line of the key is
// replaced and any later ones there removed; a new key goes after the last line before the first
// header. nullopt for `value` removes the key. New lines use the text's line end ("\r\n" when its
// first line has one, else "\n").
std::string WithIniValue(const std::string& text, const std::string& key,
                         const std::optional<std::string>& value);

// Why `value` would not read back as written from a "key=value" line: a control character (a line
// end starts a new line), ";" or "#" (the reader cuts a comment there) or spaces around it (the
// reader drops them). "" when it would.
std::string IniValueProblem(const std::string& value);

// `text` with every line that sets one of `keys` as "KEY=`shown`": in any section, with "=" or ":",
// after a byte order mark, and commented out (the comment mark kept). Everything else stays.
std::string WithValuesHidden(const std::string& text, const std::vector<std::string>& keys,
                             const std::string& shown);

}  // namespace qlq::config
