/*
 * Reads, changes and masks "key=value" lines in settings text held in memory. SplitLines keeps
 * each line's own end beside its body, so joining the lines again gives back untouched ones byte
 * for byte. IniValue and WithIniValue find keys with KeyOf and leave everything from the first
 * section header on alone, while WithValuesHidden uses the broader KeyAnyWay on the whole text.
 * WithIniValue does not check what it is given, so ask IniValueProblem about a value first.
 */
#include "ini_text.h"

namespace qlq::config {
namespace {

struct Line {
    std::string body;  // without its line end
    std::string end;   // "\r\n", "\n" or "" for a last line without one
};

// Text that ends in a line end gives no extra empty line, and empty text gives no lines. "a\r\nb"
// becomes "a" with "\r\n" and "b" with "".
std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        // The check against start keeps the index from going below zero when the text begins with
        // a line end.
        const bool crlf = newline > start && text[newline - 1] == '\r';
        lines.push_back({text.substr(start, newline - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        start = newline + 1;
    }
    return lines;
}

// Strips spaces and tabs only, so a stray "\r" or a byte order mark stays.
std::string Trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Folds just A to Z, independent of the locale; other bytes, such as those of UTF-8 letters, must
// be identical.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Only the opening bracket counts, so "[abc" without its closing bracket is a header too.
bool IsSectionHeader(const std::string& body) {
    return Trimmed(body).rfind('[', 0) == 0;
}

// The key of a "key=value" line; nullopt for comments, blank lines and lines without "=".
std::optional<std::string> KeyOf(const std::string& body) {
    const std::string trimmed = Trimmed(body);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#')
        return std::nullopt;
    const size_t equals = body.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    return Trimmed(body.substr(0, equals));
}

// The key a line sets as the library's reader sees it (text before the first "=" or ":"), or as
// it would with its leading comment marks removed; "" for any other line. `lead` gets what comes
// before the key: a byte order mark or the comment marks.
std::string KeyAnyWay(const std::string& body, std::string* lead) {
    // The mark is three bytes that Trimmed does not strip, so it stays in the lead and is written
    // back with a masked first line.
    const std::string bom = "\xEF\xBB\xBF";
    const size_t start =
        body.find_first_not_of(" \t;#", body.compare(0, bom.size(), bom) == 0 ? bom.size() : 0);
    // Nothing but blanks and comment marks, or a section header, even one commented out.
    if (start == std::string::npos || body[start] == '[')
        return "";
    const size_t separator = body.find_first_of("=:", start);
    if (separator == std::string::npos)
        return "";
    *lead = Trimmed(body.substr(0, start));
    return Trimmed(body.substr(start, separator - start));
}

}  // namespace

std::optional<std::string> IniValue(const std::string& text, const std::string& key) {
    for (const Line& line : SplitLines(text)) {
        if (IsSectionHeader(line.body))
            break;
        const std::optional<std::string> name = KeyOf(line.body);
        // KeyOf gave a name, so the line has an "=". The value starts after the first one: "a=b=c"
        // reads as "b=c". The first matching line wins.
        if (name && SameName(*name, key))
            return Trimmed(line.body.substr(line.body.find('=') + 1));
    }
    return std::nullopt;
}

std::string WithIniValue(const std::string& text, const std::string& key,
                         const std::optional<std::string>& value) {
    std::vector<Line> lines = SplitLines(text);
    // The first line decides for the whole text, and empty text gets "\n".
    const std::string newEnd = !lines.empty() && lines[0].end == "\r\n" ? "\r\n" : "\n";
    const std::string setting = value ? key + "=" + *value : "";
    // Removing a key starts out as already written, so its lines are dropped below and nothing is
    // inserted at the end.
    bool written = !value;
    size_t lastBeforeHeader = 0;  // index after the last line before the first header
    std::vector<Line> kept;
    bool inHeaderless = true;
    for (const Line& line : lines) {
        if (inHeaderless && IsSectionHeader(line.body)) {
            inHeaderless = false;
        }
        if (inHeaderless) {
            const std::optional<std::string> name = KeyOf(line.body);
            if (name && SameName(*name, key)) {
                if (!written) {
                    // Keeps the position and line end of the old line. Later lines of the same key
                    // fall through to the continue and vanish.
                    kept.push_back({setting, line.end.empty() ? newEnd : line.end});
                    written = true;
                }
                lastBeforeHeader = kept.size();
                continue;
            }
            kept.push_back(line);
            // Blank lines do not move the insertion point, so a new key joins the settings above
            // them: adding B=2 to "A=1", a blank line and "[s]" puts it right after A=1.
            if (!Trimmed(line.body).empty())
                lastBeforeHeader = kept.size();
            continue;
        }
        kept.push_back(line);
    }
    if (!written) {
        // The line before the new one may be a last line without its end.
        if (lastBeforeHeader > 0 && kept[lastBeforeHeader - 1].end.empty())
            kept[lastBeforeHeader - 1].end = newEnd;
        // With nothing but blank lines before the header the index is 0, and the key becomes the
        // first line.
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(lastBeforeHeader), Line{setting, newEnd});
    }
    std::string out;
    for (const Line& line : kept) out += line.body + line.end;
    return out;
}

std::string IniValueProblem(const std::string& value) {
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "it holds a control character or line end";
    if (value.find_first_of(";#") != std::string::npos)
        return "the settings file takes \";\" and \"#\" as the start of a comment";
    if (value != Trimmed(value))
        return "the settings file drops spaces around a value";
    return "";
}

// The line is rebuilt with the name as spelled in keys, and the old spacing is lost: "; name :
// abc" with the key NAME and "***" shown becomes ";NAME=***".
std::string WithValuesHidden(const std::string& text, const std::vector<std::string>& keys,
                             const std::string& shown) {
    std::string out;
    for (const Line& line : SplitLines(text)) {
        std::string lead;
        const std::string key = KeyAnyWay(line.body, &lead);
        std::string body = line.body;
        // A line that sets nothing has the key "", which matches no real name, so its body stays
        // as it was.
        for (const std::string& hidden : keys)
            if (SameName(key, hidden))
                body = lead + hidden + "=" + shown;
        out += body + line.end;
    }
    return out;
}

}  // namespace qlq::config
