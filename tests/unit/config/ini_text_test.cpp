/*
 * Checks that setting or removing one key leaves the other lines of an ini text in place, and that
 * lookups see only keys before the first section header. Each table row gives WithIniValue a text,
 * a key and a value and compares the whole result. The lookup test also reads back through
 * IniValue a key that WithIniValue has just added.
 */
#include "ini_text.h"

#include <gtest/gtest.h>

namespace qlq::config {
namespace {

struct EditCase {
    const char* name;
    const char* before;
    const char* key;
    const char* value;  // null removes the key
    const char* after;
};

class IniEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(IniEdit, KeepsEverythingElse) {
    const EditCase& c = GetParam();
    // A null in the row becomes nullopt, the request to remove the key; building a std::string
    // from a null pointer would be undefined behaviour.
    const std::optional<std::string> value = c.value ? std::optional<std::string>(c.value) : std::nullopt;
    EXPECT_EQ(WithIniValue(c.before, c.key, value), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniEdit,
    ::testing::Values(
        EditCase{"NewFile", "", "OVJ2534_DEVICE", "tcp://192.0.2.1", "OVJ2534_DEVICE=tcp://192.0.2.1\n"},
        EditCase{"ReplacedInPlaceWithCrLf", "; mine\r\nOVJ2534_DEBUG=0\r\nOTHER=1\r\n", "ovj2534_debug", "1",
                 "; mine\r\novj2534_debug=1\r\nOTHER=1\r\n"},
        EditCase{"AddedBeforeTheFirstSection", "A=1\n\n[tool]\nOVJ2534_DEVICE=x\n", "OVJ2534_DEVICE",
                 "com://COM3", "A=1\nOVJ2534_DEVICE=com://COM3\n\n[tool]\nOVJ2534_DEVICE=x\n"},
        EditCase{"LastLineWithoutEnd", "A=1", "B", "2", "A=1\nB=2\n"},
        EditCase{"DuplicatesCollapse", "K=1\nK=2\nL=3\n", "K", "9", "K=9\nL=3\n"},
        EditCase{"RemovedEverywhereBeforeSections", "K=1\nL=3\nK=2\n[s]\nK=4\n", "K", nullptr,
                 "L=3\n[s]\nK=4\n"},
        EditCase{"CommentIsNoKey", ";K=1\n", "K", "2", ";K=1\nK=2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniValue, ReadsOnlyBeforeTheFirstSectionIgnoringCaseAndSpaces) {
    const std::string text = "; c\n  Ovj2534_Device =  tcp://a  \n[s]\nOTHER=1\n";
    EXPECT_EQ(IniValue(text, "OVJ2534_DEVICE"), "tcp://a");
    EXPECT_EQ(IniValue(text, "OTHER"), std::nullopt);
    // This finds NEW only if it was inserted above "[s]".
    EXPECT_EQ(IniValue(WithIniValue(text, "NEW", std::string("v")), "NEW"), "v");
}

}  // namespace
}  // namespace qlq::config
