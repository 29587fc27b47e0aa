// The strict JSON reader of driver descriptors and the descriptor's members: what is accepted, what
// is refused (with a reason, never a crash), and the lookup of a driver by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/pass_thru_driver.h"

namespace qlq {
namespace {

TEST(JsonReader, ReadsValuesOfEveryType) {
    std::string error;
    const auto value = ParseJson(
        " {\"s\": \"a\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00\", \"n\": -1.5e2, \"t\": true, \"f\": false, "
        "\"z\": null, \"a\": [1, [], {}], \"o\": {\"k\": \"v\"}} ",
        &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(value->Member("s")->text(), "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(value->Member("n")->number(), -150);
    EXPECT_TRUE(value->Member("t")->boolean());
    EXPECT_EQ(value->Member("f")->type(), JsonValue::Type::kBool);
    EXPECT_EQ(value->Member("z")->type(), JsonValue::Type::kNull);
    EXPECT_EQ(value->Member("a")->items().size(), 3u);
    EXPECT_EQ(value->Member("o")->Member("k")->text(), "v");
    EXPECT_EQ(value->Member("missing"), nullptr);
}

TEST(JsonReader, RefusesWhatIsNotStrictJson) {
    const std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
    const std::vector<std::string> bad = {
        "",
        "{",
        "{\"a\":1,}",
        "[1,]",
        "{'a':1}",
        "{\"a\":01}",
        "{\"a\":1.}",
        "{\"a\":.5}",
        "{\"a\":+1}",
        "{\"a\":1e}",
        "{\"a\" 1}",
        "{\"a\":tru}",
        "{} {}",
        "{\"a\":1, \"a\":2}",
        "\"tab\there\"",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\ud800\"",
        "\"\\udc00x\"",
        "\"\\u0000\"",
        "\"open",
        "1e999",
        // Strings must be well-formed UTF-8: stray continuation, overlong, surrogate, past U+10FFFF,
        // cut short, a lead byte that never starts a sequence.
        "\"\x80\"",
        "\"\xC0\xAF\"",
        "\"\xE0\x80\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE2\x82\"",
        "\"\xE2\x82",
        "\"\xFF\"",
        deep,
        std::string(kJsonMaxSize + 1, ' '),
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text.substr(0, 40));
        std::string error;
        EXPECT_FALSE(ParseJson(text, &error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    const auto utf8 = ParseJson("\"\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", &error);
    ASSERT_TRUE(utf8) << error;
    EXPECT_EQ(utf8->text(), "\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    const std::string nested = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    EXPECT_TRUE(ParseJson(nested, &error)) << error;
}

TEST(DriverDescriptor, WrittenDescriptorReadsBack) {
    PassThruDriver written;
    written.name = "Quillon \"Q4\"";
    written.vendor = "Orvane\\Tools";
    written.library = "/usr/lib/x86_64-linux-gnu/libqlq432.so.1";
    written.configApplication = "/usr/bin/q4config";
    written.protocols = PassThruProtocolNames();
    PassThruDriver read;
    EXPECT_EQ(ReadDriverDescriptor(DriverDescriptorJson(written), read), "");
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.vendor, written.vendor);
    EXPECT_EQ(read.library, written.library);
    EXPECT_EQ(read.configApplication, written.configApplication);
    EXPECT_EQ(read.protocols, written.protocols);
}

TEST(DriverDescriptor, RefusesMissingOrMistypedMembers) {
    const struct {
        const char* json;
        const char* problem;
    } cases[] = {
        {"[]", "not a JSON object"},
        {"{\"library\": \"/l.so\"}", "\"name\" is missing"},
        {"{\"name\": \"\", \"library\": \"/l.so\"}", "\"name\" is empty"},
        {"{\"name\": 4, \"library\": \"/l.so\"}", "\"name\" is not a string"},
        {"{\"name\": \"d\"}", "\"library\" is missing"},
        {"{\"name\": \"d\", \"library\": [\"/l.so\"]}", "\"library\" is not a string"},
        {"{\"name\": \"d\", \"library\": \"l.so\"}", "\"library\" is not an absolute path"},
        {"{\"name\": \"d\", \"library\": \"/l.so\", \"vendor\": 1}", "\"vendor\" is not a string"},
        {"{\"name\": \"d\", \"library\": \"/l.so\", \"protocols\": \"CAN\"}",
         "\"protocols\" is not an array"},
        {"{\"name\": \"d\", \"library\": \"/l.so\", \"protocols\": [1]}", "\"protocols\" holds something"},
        // Texts shown on a terminal as they stand: no escape sequences, no forged lines.
        {"{\"name\": \"d\\u001b[2J\", \"library\": \"/l.so\"}", "\"name\" holds control characters"},
        {"{\"name\": \"d\", \"library\": \"/l.so\\nfrom: /x\"}", "\"library\" holds control characters"},
        {"{\"name\": \"d\", \"library\": \"/l.so\", \"vendor\": \"\xC2\x9B""31m\"}",
         "\"vendor\" holds control characters"},
        {"{\"name\": \"d\\u007f\", \"library\": \"/l.so\"}", "\"name\" holds control characters"},
        {"{\"name\": \"d\", \"library\": \"/l.so\", \"protocols\": [\"CAN\\r\"]}",
         "\"protocols\" holds something"},
        {"{\"name\": \"d\", \"library\": \"/l.so\"", "not valid JSON: expected ',' or '}' at offset 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        PassThruDriver driver;
        EXPECT_EQ(ReadDriverDescriptor(c.json, driver).find(c.problem), 0u)
            << ReadDriverDescriptor(c.json, driver);
        EXPECT_TRUE(driver.library.empty());
    }
    PassThruDriver driver;
    EXPECT_EQ(
        ReadDriverDescriptor("{\"name\": \"d\", \"library\": \"/l.so\", \"future\": {\"x\": [1]}}", driver),
        "");
}

TEST(DriverDescriptor, FindsUsableDriverByIdOrNameIgnoringCase) {
    std::vector<PassThruDriver> drivers(4);
    drivers[0].id = "broken";
    drivers[0].name = "Quillon Q4";
    drivers[0].source = "/home/u/.passthru/broken.json";
    drivers[0].problem = "the file is writable by others";
    drivers[1].id = "qlq432";
    drivers[1].name = "Quillon Q4";
    drivers[1].library = "/usr/lib/libqlq432.so.1";
    drivers[2].id = "other";
    drivers[2].name = "Other";
    drivers[2].source = "HKLM\\SOFTWARE\\PassThruSupport.04.04\\Other (64-bit view)";
    drivers[2].loadable = false;
    std::string error;
    EXPECT_EQ(FindDriver(drivers, "quillon q4", &error), &drivers[1]);
    EXPECT_EQ(FindDriver(drivers, "QLQ432", &error), &drivers[1]);
    EXPECT_EQ(FindDriver(drivers, "broken", &error), nullptr);
    EXPECT_NE(error.find("broken.json is ignored: the file is writable by others"), std::string::npos)
        << error;
    EXPECT_EQ(FindDriver(drivers, "other", &error), nullptr);
    EXPECT_NE(error.find("other bitness"), std::string::npos) << error;
    EXPECT_EQ(FindDriver(drivers, "none", &error), nullptr);
    EXPECT_NE(error.find("no pass-thru driver named \"none\""), std::string::npos) << error;
}

}  // namespace
}  // namespace qlq
