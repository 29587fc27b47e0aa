#include "common/pass_thru_driver.h"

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

std::string ReadDriverDescriptor(const std::string& json, PassThruDriver& driver) {
    std::string error;
    const std::optional<JsonValue> root = ParseJson(json, &error);
    if (!root)
        return "not valid JSON: " + error;
    if (!root->IsObject())
        return "not a JSON object";
    PassThruDriver read;
    for (const std::string& problem :
         {TextMember(*root, "name", true, read.name), TextMember(*root, "vendor", false, read.vendor),
          TextMember(*root, "library", true, read.library),
          TextMember(*root, "config_application", false, read.configApplication)}) {
        if (!problem.empty())
            return problem;
    }
    if (read.library[0] != '/')
        return "\"library\" is not an absolute path";
    if (const JsonValue* protocols = root->Member("protocols")) {
        if (!protocols->IsArray())
            return "\"protocols\" is not an array";
        for (const JsonValue& item : protocols->items()) {
            if (!item.IsString() || item.text().empty() || item.text().size() > 64 ||
                HasControlCharacters(item.text()))
                return "\"protocols\" holds something other than protocol names";
            read.protocols.push_back(item.text());
        }
    }
    driver.name = read.name;
    driver.vendor = read.vendor;
    driver.library = read.library;
    driver.configApplication = read.configApplication;
    driver.protocols = read.protocols;
    return "";
}

std::string DriverDescriptorJson(const PassThruDriver& driver) {
    std::string json = "{\n";
    json += "    \"name\": \"" + JsonEscape(driver.name) + "\",\n";
    json += "    \"vendor\": \"" + JsonEscape(driver.vendor) + "\",\n";
    json += "    \"library\": \"" + JsonEscape(driver.library) + "\",\n";
    if (!driver.configApplication.empty())
        json += "    \"config_application\": \"" + JsonEscape(driver.configApplication) + "\",\n";
    json += "    \"protocols\": [";
    for (size_t i = 0; i < driver.protocols.size(); ++i)
        json += (i ? ", \"" : "\"") + JsonEscape(driver.protocols[i]) + "\"";
    json += "]\n}\n";
    return json;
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
