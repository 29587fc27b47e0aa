#pragma once
// Reads an ini file of sections, keys and comments into memory and answers which value a key has
// in a section. Keys before any section header belong to the section named "" (the empty name),
// where the trace switches are looked up. Comments and quoting are kept so that the file's content
// is represented completely; nothing writes ini files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/pfile.h"

namespace qlq {

struct PIniEntry {
    enum Kind : uint8_t { kKey = 0, kCommentLine = 1 };
    Kind kind = kKey;
    bool quoted = false;  // the value was written in double quotes
    std::string key;
    std::string value;
    std::string comment;  // from the comment character on; for a comment line the whole line
};

struct PIniSection {
    std::string name;
    std::string comment;  // the comment after the closing bracket, if any
    std::vector<PIniEntry> entries;
};

class PIniFile {
  public:
    // Forgets every section and the file name.
    void Clear();
    // Clears, then reads the file (open existing, read access). False when it cannot be opened;
    // malformed lines never fail a load. The trace configuration loads without escape processing.
    bool Load(const std::string& path, bool processEscapes);
    // The same over an open stream, read line by line to its end; the file name is left empty.
    void Load(PFile& stream, bool processEscapes);

    // The value of the first entry with `key` in the first section named `section`, both compared
    // ignoring (ASCII) case; "" when either is missing.
    std::string Value(const std::string& key, const std::string& section) const;

    size_t SectionCount() const { return sections_.size(); }
    const PIniSection& SectionAt(size_t index) const { return sections_[index]; }
    const PIniSection* FindSection(const std::string& name) const;
    // The path of the last file loaded successfully; empty after Clear.
    const std::string& FileName() const { return fileName_; }

  private:
    void ParseLine(std::string_view line, bool processEscapes, std::string& currentSection);
    PIniSection& SectionFor(const std::string& name);

    std::string fileName_;
    std::vector<PIniSection> sections_;
};

}  // namespace qlq
