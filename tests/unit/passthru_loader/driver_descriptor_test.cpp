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
    // The blanks at both ends belong to the test: white space around the single value is accepted.
    const auto value = ParseJson(
        " {\"s\": \"a\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00\", \"n\": -1.5e2, \"t\": true, \"f\": false, "
        "\"z\": null, \"a\": [1, [], {}], \"o\": {\"k\": \"v\"}} ",
        &error);
    // This must be an ASSERT, since the lines below dereference value.
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(value->Member("s")->text(), "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
    // -1.5e2 is -1.5 * 100; the value is exact in binary floating point, so plain equality works.
    EXPECT_EQ(value->Member("n")->number(), -150);
    EXPECT_TRUE(value->Member("t")->boolean());
    EXPECT_EQ(value->Member("f")->type(), JsonValue::Type::kBool);
    EXPECT_EQ(value->Member("z")->type(), JsonValue::Type::kNull);
    EXPECT_EQ(value->Member("a")->items().size(), 3u);
    EXPECT_EQ(value->Member("o")->Member("k")->text(), "v");
    // An absent member gives a null pointer, whereas "z" above gives a value of type kNull, so
    // callers can tell the two apart.
    EXPECT_EQ(value->Member("missing"), nullptr);
}

TEST(JsonReader, RefusesWhatIsNotStrictJson) {
    // One level more than allowed; the nested text at the end of this test has exactly the allowed
    // depth and must pass, so the pair pins the limit from both sides.
    const std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
    // Some entries are stricter than the JSON grammar: a repeated key, an escaped NUL and a lone
    // surrogate are refused too, and 1e999 is refused because it overflows a double.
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
        // The trace is cut to 40 characters because the oversized entry would otherwise fill the
        // log.
        SCOPED_TRACE(text.substr(0, 40));
        std::string error;
        EXPECT_FALSE(ParseJson(text, &error));
        // A refusal has to bring a reason, as callers pass the text on to the user.
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // Valid neighbours of the refused sequences: ED 9F BF is U+D7FF, the last code point before
    // the surrogates, and F4 8F BF BF is U+10FFFF, the highest there is. A range check that is off
    // by one would reject them.
    const auto utf8 =
        ParseJson("\"\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", &error);
    ASSERT_TRUE(utf8) << error;
    EXPECT_EQ(utf8->text(), "\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    const std::string nested = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    EXPECT_TRUE(ParseJson(nested, &error)) << error;
}

// The quotes in the name and the backslash in the vendor make the round trip depend on escaping.
// The JSON is checked twice, first through the plain reader for the keys other programs look up,
// then through ReadDriverDescriptor().
TEST(DriverDescriptor, WrittenDescriptorReadsBackInTheConventionsKeys) {
    PassThruDriver written;
    written.name = "Quillon \"Q4\"";
    written.vendor = "Orvane\\Tools";
    written.library = "/usr/lib/x86_64-linux-gnu/libqlq432u32.so.1";
    written.protocols = PassThruProtocolNames();
    const std::string json = DriverDescriptorJson(written);
    std::string error;
    const auto root = ParseJson(json, &error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(root->Member("NAME")->text(), written.name);
    EXPECT_EQ(root->Member("FUNCTION_LIB")->text(), written.library);
    // The applications read booleans; the SCI keys are there, false.
    for (const char* key : {"CAN", "ISO15765", "ISO9141", "ISO14230", "J1850VPW", "J1850PWM"})
        EXPECT_TRUE(root->Member(key)->type() == JsonValue::Type::kBool && root->Member(key)->boolean())
            << key;
    // The keys must be present with false; leaving them out would make Member() return a null
    // pointer here.
    for (const char* key : {"SCI_A_ENGINE", "SCI_A_TRANS", "SCI_B_ENGINE", "SCI_B_TRANS"})
        EXPECT_TRUE(root->Member(key)->type() == JsonValue::Type::kBool && !root->Member(key)->boolean())
            << key;
    PassThruDriver read;
    // An empty return text means the descriptor was accepted; otherwise it holds the problem.
    EXPECT_EQ(ReadDriverDescriptor(json, "/home/u", read), "");
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.vendor, written.vendor);
    EXPECT_EQ(read.library, written.library);
    // The vectors are compared element by element, so the protocols must also come back in the
    // order in which PassThruProtocolNames() lists them.
    EXPECT_EQ(read.protocols, written.protocols);
}

// Only members that are true become protocols, so ISO9141 is dropped. "COM-PORT" holds a string
// and is passed over, while a string under a protocol key such as "CAN" is refused in the next
// test. The leading ~ is replaced by the home folder given as second argument.
TEST(DriverDescriptor, ReadsOtherVendorsFilesAsTheApplicationsDo) {
    PassThruDriver read;
    ASSERT_EQ(
        ReadDriverDescriptor("{\"NAME\": \"Other\", \"VENDOR\": \"V\", \"FUNCTION_LIB\": \"~/lib/o.so\", "
                             "\"CAN\": true, \"ISO9141\": false, \"SW_CAN_PS\": true, \"COM-PORT\": \"x\"}",
                             "/home/u", read),
        "");
    EXPECT_EQ(read.library, "/home/u/lib/o.so");
    EXPECT_EQ(read.protocols, (std::vector<std::string>{"CAN", "SW_CAN_PS"}));
}

TEST(DriverDescriptor, RefusesMissingOrMistypedMembers) {
    // Each problem is the start of the expected text. "~l.so" counts as not absolute because only
    // "~/" is expanded. One VENDOR literal is split after \xC2\x9B, since a hex escape takes in
    // every hex digit that follows and would swallow "31"; the two bytes are U+009B, a control
    // character beyond ASCII.
    const struct {
        const char* json;
        const char* problem;
    } cases[] = {
        {"[]", "not a JSON object"},
        {"{\"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\"}", "\"NAME\" is missing"},
        {"{\"NAME\": \"\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\"}", "\"NAME\" is empty"},
        {"{\"NAME\": 4, \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\"}", "\"NAME\" is not a string"},
        {"{\"NAME\": \"d\", \"FUNCTION_LIB\": \"/l.so\"}", "\"VENDOR\" is missing"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"v\"}", "\"FUNCTION_LIB\" is missing"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": [\"/l.so\"]}",
         "\"FUNCTION_LIB\" is not a string"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"l.so\"}",
         "\"FUNCTION_LIB\" is not an absolute"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"~l.so\"}",
         "\"FUNCTION_LIB\" is not an absolute"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\", \"CAN\": \"true\"}",
         "\"CAN\" is not true or false"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\", \"J1850PWM\": 1}",
         "\"J1850PWM\" is not true or false"},
        // The key names of earlier versions of `j2534 register`: the user is told how to renew the file.
        {"{\"name\": \"d\", \"library\": \"/l.so\", \"protocols\": [\"CAN\"]}",
         "written in the old key names (\"name\", \"library\"), which J2534 applications do not read; "
         "'j2534 register' writes it anew"},
        // Texts shown on a terminal as they stand: no escape sequences, no forged lines.
        {"{\"NAME\": \"d\\u001b[2J\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\"}",
         "\"NAME\" holds control characters"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\\nfrom: /x\"}",
         "\"FUNCTION_LIB\" holds control characters"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"\xC2\x9B"
         "31m\", \"FUNCTION_LIB\": \"/l.so\"}",
         "\"VENDOR\" holds control characters"},
        {"{\"NAME\": \"d\\u007f\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\"}",
         "\"NAME\" holds control characters"},
        {"{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\"",
         "not valid JSON: expected ',' or '}'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        PassThruDriver driver;
        // A position of 0 means the text begins with the problem; finding it further on would not
        // be enough.
        EXPECT_EQ(ReadDriverDescriptor(c.json, "/home/u", driver).find(c.problem), 0u)
            << ReadDriverDescriptor(c.json, "/home/u", driver);
        // A refused descriptor leaves no library path behind, so a caller that overlooks the text
        // still has nothing to load.
        EXPECT_TRUE(driver.library.empty());
    }
    PassThruDriver driver;
    // With an empty home folder "~/l.so" would turn into "/l.so", a different absolute path, so it
    // is refused instead.
    EXPECT_EQ(ReadDriverDescriptor("{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"~/l.so\"}", "",
                                   driver),
              "\"FUNCTION_LIB\" starts with ~/ but the home folder is not known");
    // Unknown keys are accepted whatever their value, here a nested object, so files with
    // additional members stay readable.
    EXPECT_EQ(
        ReadDriverDescriptor(
            "{\"NAME\": \"d\", \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/l.so\", \"future\": {\"x\": [1]}}",
            "/home/u", driver),
        "");
}

TEST(DriverDescriptor, ShownTextEscapesBidirectionalControls) {
    // U+202E would show "Q4 evil" reversed; U+2066 and U+061C reorder too; other text stays as it is.
    EXPECT_EQ(ShownText("Q4 \xE2\x80\xAE"
                        "live"),
              "Q4 \\u202Elive");
    // E2 81 A6 decodes to U+2066 and D8 9C to U+061C, so both three-byte and two-byte sequences
    // must be recognised. The escape has four upper-case hex digits.
    EXPECT_EQ(ShownText("\xE2\x81\xA6x\xD8\x9C"), "\\u2066x\\u061C");
    // The dash E2 80 94 shares its first two bytes with U+202E (E2 80 AE), so the choice must rest
    // on the whole code point.
    EXPECT_EQ(ShownText("caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x94"), "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x94");
}

TEST(DriverDescriptor, FindsUsableDriverByIdOrNameIgnoringCase) {
    // The entries stand for the outcomes of a lookup: refused with a problem, usable, and usable
    // only by the other bitness. The fourth keeps its default values.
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
    // Entry 0 has the same name and comes first, but it has a problem, so the search goes on to
    // the usable entry. The result points into drivers, which must not be resized while it is in
    // use.
    EXPECT_EQ(FindDriver(drivers, "quillon q4", &error), &drivers[1]);
    EXPECT_EQ(FindDriver(drivers, "QLQ432", &error), &drivers[1]);
    // Asked for by its own id, the refused entry is not replaced by another driver; the error
    // gives the file and the reason instead.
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
