#include "foundation/ini_file.h"

#include "foundation/strings.h"

namespace qlq {

namespace {

bool IsCommentChar(char c) {
    return c == ';' || c == '#';
}

// Gives the character that c stands for after a backslash. The result 0 has no meaning by itself;
// the caller must look at *keep.
char EscapedChar(char c, bool* keep) {
    *keep = true;
    switch (c) {
        case '"':
        case '#':
        case '\'':
        case ':':
        case ';':
        case '?':
        case '\\':
            return c;
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            *keep = false;  // an unknown escape drops both characters
            return 0;
    }
}

// `rest` begins with the opening double quote.
void ParseQuotedValue(std::string_view rest, bool processEscapes, PIniEntry& entry) {
    entry.quoted = true;
    size_t i = 1;
    bool closed = false;
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == '"') {
            closed = true;
            ++i;
            break;
        }
        if (processEscapes && c == '\\') {
            if (i + 1 < rest.size()) {
                bool keep = false;
                const char escaped = EscapedChar(rest[i + 1], &keep);
                if (keep)
                    entry.value += escaped;
            }
            i += 2;
            continue;
        }
        entry.value += c;
        ++i;
    }
    if (!closed)
        return;
    for (size_t j = i; j < rest.size(); ++j) {
        if (IsCommentChar(rest[j])) {
            entry.comment = std::string(rest.substr(j));
            break;
        }
    }
}

}  // namespace

void PIniFile::Clear() {
    fileName_.clear();
    sections_.clear();
}

bool PIniFile::Load(const std::string& path, bool processEscapes) {
    Clear();
    PFileStdio file;
    if (file.Open(path, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING) != PFILE_OK)
        return false;
    Load(file, processEscapes);
    file.Close();
    fileName_ = path;
    return true;
}

void PIniFile::Load(PFile& stream, bool processEscapes) {
    Clear();
    std::string currentSection;
    std::string line;
    while (stream.ReadLine(line) == PFILE_OK) ParseLine(line, processEscapes, currentSection);
}

PIniSection& PIniFile::SectionFor(const std::string& name) {
    for (PIniSection& section : sections_) {
        if (EqualsIgnoreCase(section.name, name))
            return section;
    }
    // Appending may move the vector's elements, so a section reference obtained earlier must not
    // be used after this.
    sections_.push_back(PIniSection{name, "", {}});
    return sections_.back();
}

void PIniFile::ParseLine(std::string_view raw, bool processEscapes, std::string& currentSection) {
    const std::string_view line = Trim(raw);
    if (line.empty())
        return;

    if (line[0] == '[') {
        const std::string_view inner = line.substr(1);
        const size_t close = inner.find(']');
        const std::string name(inner.substr(0, close));
        const std::string_view rest =
            close == std::string_view::npos ? std::string_view() : Trim(inner.substr(close + 1));
        currentSection = name;
        if (!FindSection(name)) {
            PIniSection& section = SectionFor(name);
            if (!rest.empty() && IsCommentChar(rest[0]))
                section.comment = std::string(rest);
        }
        return;
    }

    PIniEntry entry;
    if (IsCommentChar(line[0])) {
        entry.kind = PIniEntry::kCommentLine;
        entry.comment = std::string(line);
    } else {
        const size_t separator = line.find_first_of("=:");
        if (separator != std::string_view::npos) {
            entry.key = std::string(TrimRight(line.substr(0, separator)));
            const std::string_view rest = TrimLeft(line.substr(separator + 1));
            if (!rest.empty() && rest[0] == '"') {
                ParseQuotedValue(rest, processEscapes, entry);
            } else {
                const size_t comment = rest.find_first_of(";#");
                if (comment != std::string_view::npos) {
                    entry.value = std::string(TrimRight(rest.substr(0, comment)));
                    entry.comment = std::string(rest.substr(comment));
                } else {
                    entry.value = std::string(rest);
                }
            }
        }
    }
    SectionFor(currentSection).entries.push_back(std::move(entry));
}

const PIniSection* PIniFile::FindSection(const std::string& name) const {
    for (const PIniSection& section : sections_) {
        if (EqualsIgnoreCase(section.name, name))
            return &section;
    }
    return nullptr;
}

std::string PIniFile::Value(const std::string& key, const std::string& section) const {
    const PIniSection* found = FindSection(section);
    if (!found)
        return "";
    for (const PIniEntry& entry : found->entries) {
        // Comment lines have an empty key, so the kind test keeps them from matching a lookup of
        // an empty key.
        if (entry.kind == PIniEntry::kKey && EqualsIgnoreCase(entry.key, key))
            return entry.value;
    }
    return "";
}

}  // namespace qlq
