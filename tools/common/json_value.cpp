#include "common/json_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/wide_string.h"

namespace qlq {

const JsonValue* JsonValue::Member(const std::string& name) const {
    const auto it = members_.find(name);
    return it == members_.end() ? nullptr : &it->second;
}

class JsonParser {
  public:
    explicit JsonParser(const std::string& text) : text_(text) {}

    std::optional<JsonValue> Parse(std::string* error) {
        JsonValue value;
        SkipSpace();
        if (ParseValue(value, 0)) {
            SkipSpace();
            if (pos_ == text_.size())
                return value;
            Fail("text after the value");
        }
        *error = error_;
        return std::nullopt;
    }

  private:
    bool Fail(const char* what) {
        char where[32];
        std::snprintf(where, sizeof where, " at offset %zu", pos_);
        error_ = what + std::string(where);
        return false;
    }

    void SkipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool Literal(const char* word) {
        for (size_t i = 0; word[i]; ++i)
            if (pos_ + i >= text_.size() || text_[pos_ + i] != word[i])
                return Fail("invalid literal");
        pos_ += std::char_traits<char>::length(word);
        return true;
    }

    bool ParseValue(JsonValue& value, int depth) {
        if (pos_ >= text_.size())
            return Fail("unexpected end");
        switch (text_[pos_]) {
            case '{':
                return ParseObject(value, depth + 1);
            case '[':
                return ParseArray(value, depth + 1);
            case '"':
                value.type_ = JsonValue::Type::kString;
                return ParseString(value.text_);
            case 't':
                value.type_ = JsonValue::Type::kBool;
                value.bool_ = true;
                return Literal("true");
            case 'f':
                value.type_ = JsonValue::Type::kBool;
                return Literal("false");
            case 'n':
                return Literal("null");
            default:
                return ParseNumber(value);
        }
    }

    bool ParseObject(JsonValue& value, int depth) {
        if (depth > kJsonMaxDepth)
            return Fail("nesting too deep");
        value.type_ = JsonValue::Type::kObject;
        ++pos_;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (pos_ >= text_.size() || text_[pos_] != '"')
                return Fail("expected a member name");
            std::string name;
            if (!ParseString(name))
                return false;
            if (value.members_.count(name))
                return Fail("duplicate member name");
            SkipSpace();
            if (pos_ >= text_.size() || text_[pos_] != ':')
                return Fail("expected ':'");
            ++pos_;
            SkipSpace();
            if (!ParseValue(value.members_[name], depth))
                return false;
            SkipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or '}'");
        }
    }

    bool ParseArray(JsonValue& value, int depth) {
        if (depth > kJsonMaxDepth)
            return Fail("nesting too deep");
        value.type_ = JsonValue::Type::kArray;
        ++pos_;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            value.items_.emplace_back();
            if (!ParseValue(value.items_.back(), depth))
                return false;
            SkipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or ']'");
        }
    }

    bool Hex4(unsigned& code) {
        if (pos_ + 4 > text_.size())
            return Fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            const int digit = (c >= '0' && c <= '9')   ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
            if (digit < 0)
                return Fail("invalid \\u escape");
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    bool ParseEscape(std::string& out) {
        if (pos_ >= text_.size())
            return Fail("unexpected end");
        const char c = text_[pos_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return Fail("invalid escape");
        }
        unsigned code = 0;
        if (!Hex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return Fail("unpaired surrogate");
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                return Fail("unpaired surrogate");
            pos_ += 2;
            if (!Hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return Fail("unpaired surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (code == 0)
            return Fail("NUL character in a string");
        AppendUtf8(out, code);
        return true;
    }

    // The length of the well-formed UTF-8 sequence of a non-ASCII character at pos_, or 0 (stray
    // continuation bytes, overlong forms, surrogates, code points past U+10FFFF, cut sequences).
    bool ParseString(std::string& out) {
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("control character in a string");
            if (static_cast<unsigned char>(c) >= 0x80) {
                const size_t length = Utf8SequenceLength(text_, pos_);
                if (length == 0)
                    return Fail("invalid UTF-8");
                out.append(text_, pos_, length);
                pos_ += length;
                continue;
            }
            ++pos_;
            if (c != '\\')
                out += c;
            else if (!ParseEscape(out))
                return false;
        }
        return Fail("unterminated string");
    }

    bool Digits() {
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    bool ParseNumber(JsonValue& value) {
        const size_t start = pos_;
        if (text_[pos_] == '-')
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '0')
            ++pos_;
        else if (!Digits())
            return Fail("unexpected character");
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!Digits())
                return Fail("invalid number");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            if (!Digits())
                return Fail("invalid number");
        }
        value.type_ = JsonValue::Type::kNumber;
        value.number_ = std::strtod(text_.substr(start, pos_ - start).c_str(), nullptr);
        if (!std::isfinite(value.number_))
            return Fail("number out of range");
        return true;
    }

    const std::string& text_;
    size_t pos_ = 0;
    std::string error_;
};

std::optional<JsonValue> ParseJson(const std::string& text, std::string* error) {
    if (text.size() > kJsonMaxSize) {
        *error = "larger than " + std::to_string(kJsonMaxSize) + " bytes";
        return std::nullopt;
    }
    return JsonParser(text).Parse(error);
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qlq
