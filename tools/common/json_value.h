#pragma once
// A small, strict JSON reader for the files other programs leave on the machine (driver
// descriptors): RFC 8259 syntax, bounded in size and nesting, every failure a message with the
// offset where the text stopped making sense. Numbers are kept as doubles.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qlq {

class JsonValue {
  public:
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

    Type type() const { return type_; }
    bool IsString() const { return type_ == Type::kString; }
    bool IsArray() const { return type_ == Type::kArray; }
    bool IsObject() const { return type_ == Type::kObject; }

    bool boolean() const { return bool_; }
    double number() const { return number_; }
    const std::string& text() const { return text_; }               // a string's UTF-8 text
    const std::vector<JsonValue>& items() const { return items_; }  // an array's elements
    // An object's member, or null when it has none of that name (or this is no object).
    const JsonValue* Member(const std::string& name) const;

  private:
    friend class JsonParser;
    Type type_ = Type::kNull;
    bool bool_ = false;
    double number_ = 0;
    std::string text_;
    std::vector<JsonValue> items_;
    std::map<std::string, JsonValue> members_;
};

// Limits of what ParseJson accepts.
constexpr size_t kJsonMaxSize = 64 * 1024;
constexpr int kJsonMaxDepth = 16;

// Parses `text` as one JSON value. Refuses (nullopt, *error says why and where) texts longer than
// kJsonMaxSize, nesting deeper than kJsonMaxDepth, strings that are not well-formed UTF-8 (as bytes
// or as escapes), control characters in strings, duplicate member names and anything after the
// value but white space.
std::optional<JsonValue> ParseJson(const std::string& text, std::string* error);

// `text` as the contents of a JSON string (quotes, backslashes and control characters escaped).
std::string JsonEscape(const std::string& text);

}  // namespace qlq
