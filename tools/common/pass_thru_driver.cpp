#include "common/pass_thru_driver.h"

#include <algorithm>
#include <cstdio>

#include "common/json_value.h"

namespace qlq {
namespace {

constexpr size_t kMaxTextLength = 4096;

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, in UTF-8 0xC2 0x80..0x9F): the texts are
// shown on terminals, where these would move the cursor, forge lines or recolour the screen.
bool HasControlCharacters(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

// A member that must be a string (present, when `required`); "" or the problem.
std::string TextMember(const JsonValue& object, const char* name, bool required, std::string& out) {
    const JsonValue* value = object.Member(name);
    if (!value)
        return required ? std::string("\"") + name + "\" is missing" : "";
    if (!value->IsString())
        return std::string("\"") + name + "\" is not a string";
    if (value->text().size() > kMaxTextLength)
        return std::string("\"") + name + "\" is too long";
    if (required && value->text().empty())
        return std::string("\"") + name + "\" is empty";
    if (HasControlCharacters(value->text()))
        return std::string("\"") + name + "\" holds control characters";
    out = value->text();
    return "";
}

}  // namespace

const std::vector<std::string>& PassThruProtocolNames() {
    static const std::vector<std::string> names = {"CAN",      "ISO15765", "ISO9141",
                                                   "ISO14230", "J1850VPW", "J1850PWM"};
    return names;
}

const std::vector<std::string>& DescriptorProtocolKeys() {
    static const std::vector<std::string> keys = {
        "CAN",          "ISO15765",    "ISO9141",      "ISO14230",    "J1850VPW", "J1850PWM",
        "SCI_A_ENGINE", "SCI_A_TRANS", "SCI_B_ENGINE", "SCI_B_TRANS", "CAN_PS",   "SW_CAN_PS"};
    return keys;
}

std::string ReadDriverDescriptor(const std::string& json, const std::string& home, PassThruDriver& driver) {
    std::string error;
    const std::optional<JsonValue> root = ParseJson(json, &error);
    if (!root)
        return "not valid JSON: " + error;
    if (!root->IsObject())
        return "not a JSON object";
    if (!root->Member("FUNCTION_LIB") && root->Member("library"))
        return "written in the old key names (\"name\", \"library\"), which J2534 applications do not "
               "read; 'j2534 register' writes it anew";
    PassThruDriver read;
    std::string comPort;
    for (const std::string& problem :
         {TextMember(*root, "NAME", true, read.name), TextMember(*root, "VENDOR", true, read.vendor),
          TextMember(*root, "FUNCTION_LIB", true, read.library),
          TextMember(*root, "COM-PORT", false, comPort)}) {
        if (!problem.empty())
            return problem;
    }
    if (read.library.compare(0, 2, "~/") == 0) {
        if (home.empty())
            return "\"FUNCTION_LIB\" starts with ~/ but the home folder is not known";
        read.library = home + read.library.substr(1);
    }
    if (read.library[0] != '/')
        return "\"FUNCTION_LIB\" is not an absolute path";
    for (const std::string& key : DescriptorProtocolKeys()) {
        const JsonValue* value = root->Member(key);
        if (!value)
            continue;
        if (value->type() != JsonValue::Type::kBool)
            return "\"" + key + "\" is not true or false";
        if (value->boolean())
            read.protocols.push_back(key);
    }
    driver.name = read.name;
    driver.vendor = read.vendor;
    driver.library = read.library;
    driver.protocols = read.protocols;
    return "";
}

std::string DriverDescriptorJson(const PassThruDriver& driver) {
    std::string json = "{\n";
    json += "    \"NAME\": \"" + JsonEscape(driver.name) + "\",\n";
    json += "    \"VENDOR\": \"" + JsonEscape(driver.vendor) + "\",\n";
    json += "    \"FUNCTION_LIB\": \"" + JsonEscape(driver.library) + "\"";
    // Every key of the convention's protocols but the two that only some readers know.
    const std::vector<std::string>& keys = DescriptorProtocolKeys();
    for (auto key = keys.begin(); key != keys.end() && *key != "CAN_PS"; ++key) {
        const bool supported =
            std::find(driver.protocols.begin(), driver.protocols.end(), *key) != driver.protocols.end();
        json += ",\n    \"" + *key + "\": " + (supported ? "true" : "false");
    }
    return json + "\n}\n";
}

std::string ShownText(const std::string& text) {
    // The bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A..U+202E,
    // U+2066..U+2069) reorder what a terminal shows around them: a name could show another's text.
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        unsigned codePoint = 0;
        if (byte(i) == 0xD8 && i + 1 < text.size() && byte(i + 1) == 0x9C)
            codePoint = 0x061C;
        else if (byte(i) == 0xE2 && i + 2 < text.size()) {
            const unsigned candidate = 0x2000 | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            const bool bidi = candidate == 0x200E || candidate == 0x200F ||
                              (candidate >= 0x202A && candidate <= 0x202E) ||
                              (candidate >= 0x2066 && candidate <= 0x2069);
            if (byte(i + 1) >= 0x80 && byte(i + 1) <= 0x81 && bidi)
                codePoint = candidate;
        }
        if (!codePoint) {
            shown += text[i];
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", codePoint);
        shown += escaped;
        i += codePoint == 0x061C ? 1 : 2;
    }
    return shown;
}

const PassThruDriver* FindDriver(const std::vector<PassThruDriver>& drivers, const std::string& name,
                                 std::string* error) {
    const PassThruDriver* ignored = nullptr;
    for (const PassThruDriver& driver : drivers) {
        if (!EqualsIgnoringCase(driver.id, name) && !EqualsIgnoringCase(driver.name, name))
            continue;
        if (driver.problem.empty() && driver.loadable)
            return &driver;
        if (!ignored)
            ignored = &driver;
    }
    if (!ignored)
        *error = "no pass-thru driver named \"" + name + "\" is installed ('j2534 drivers' lists them)";
    else if (!ignored->problem.empty())
        *error = "the pass-thru driver \"" + name + "\" of " + ignored->source +
                 " is ignored: " + ignored->problem;
    else
        *error = "the pass-thru driver \"" + name + "\" of " + ignored->source +
                 " is for programs of the other bitness";
    return nullptr;
}

}  // namespace qlq
