// Switching the trace on and off at open and close: the file, the callbacks and their flags, the
// error lines and the header.
#include "api/trace_control.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "trace_files.h"

namespace qlq {
namespace {

using test::Messages;
using test::ReadTrace;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Installed {
    PTraceCallback trace = nullptr;
    void* traceUser = nullptr;
    uint32_t flags = 0;
    PTraceCallback dataPort = nullptr;
    int calls = 0;
};

class TraceControlTest : public ::testing::Test {
  protected:
    TraceControlTest()
        : targets_{[this](PTraceCallback callback, void* user, uint32_t flags) {
                       installed_.trace = callback;
                       installed_.traceUser = user;
                       installed_.flags = flags;
                       ++installed_.calls;
                   },
                   [this](PTraceCallback callback, void*) { installed_.dataPort = callback; },
                   [this](const std::string& text) { reports_.push_back(text); }} {}

    // log_ lives on between calls, so a second Apply within a test meets whatever the first one
    // left open. The key settings are parsed from two empty strings here; a test that needs other
    // keys has to build its own settings.
    void Apply(const std::string& debug, const std::string& flags = "", const std::string& file = "") {
        TraceSettings settings;
        settings.debug = debug;
        settings.flags = flags;
        settings.file = file;
        settings.keys = ParseCryptoKeySettings("", "");
        ApplyTraceSettings(settings, temp_.dir(), log_, targets_);
    }
    // Closes the log before reading, because lines still held in the block buffer are not in the
    // file yet. Tracing into that file therefore ends here, and the next Apply with tracing on
    // opens a file anew.
    std::vector<std::string> Lines(const std::string& name) {
        log_.Close();
        return Messages(ReadTrace(temp_.file(name)).text);
    }

    TempDir temp_;
    TraceLog log_;
    Installed installed_;
    std::vector<std::string> reports_;
    TraceTargets targets_;
};

TEST_F(TraceControlTest, OnWritesTheHeaderAndInstallsTheLogEverywhere) {
    Apply("on");
    EXPECT_EQ(installed_.trace, &TraceLog::Callback);
    EXPECT_EQ(installed_.traceUser, &log_);
    EXPECT_EQ(installed_.flags, 1u);
    EXPECT_EQ(installed_.dataPort, &TraceLog::Callback);
    installed_.trace(installed_.traceUser, "a device line");

    const std::vector<std::string> lines = Lines("OVJ2534DLL_000.tr");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4})")))
        << lines[0];
    EXPECT_EQ(lines[1], "J2534 PassThru Library Build 6594 (Quillon Q4)");
    EXPECT_FALSE(lines[2].empty());
    EXPECT_EQ(lines[3], "a device line");
}

TEST_F(TraceControlTest, FlagsChooseTheDataPortTrace) {
    struct Case {
        const char* text;
        uint32_t flags;
        bool dataPorts;
        bool errorLine;
    };
    const Case cases[] = {
        {"0x20", 0x20, false, false},
        {"0x10", 0x10, true, false},
        {"20", 1, true, true},
    };
    for (const Case& c : cases) {
        Apply("1", c.text, temp_.file("flags.tr"));
        EXPECT_EQ(installed_.flags, c.flags) << c.text;
        EXPECT_EQ(installed_.dataPort != nullptr, c.dataPorts) << c.text;
        const std::vector<std::string> lines = Lines("flags.tr");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0] == std::string("@@@@ ERROR: OVJ2534_DEBUGFLAGS is invalid: ") + c.text,
                  c.errorLine)
            << lines[0];
    }
}

TEST_F(TraceControlTest, BadKeySettingIsTracedWithoutItsValue) {
    TraceSettings settings;
    settings.debug = "YES";
    // 32 hex digits followed by ZZ, so a setting that begins like a proper key is still invalid.
    const std::string secret = "00112233445566778899aabbccddeeffZZ";
    settings.keys = ParseCryptoKeySettings(secret, "");
    ApplyTraceSettings(settings, temp_.dir(), log_, targets_);
    log_.Close();
    // Read with the default keys: the text is only legible if the refused setting left the log
    // writing with those.
    const std::string text = ReadTrace(temp_.file("OVJ2534DLL_000.tr")).text;
    EXPECT_THAT(text, HasSubstr("@@@@ ERROR: OVJ2534_DEBUGKEY is invalid!\n"));
    // Looks for the first eight digits only, so quoting just a part of the value would fail the
    // test as well.
    EXPECT_EQ(text.find("00112233"), std::string::npos);
}

TEST_F(TraceControlTest, OffClosesTheFileAndRemovesEveryCallback) {
    Apply("CRASH");
    Apply("");
    EXPECT_FALSE(log_.IsOpen());
    EXPECT_EQ(installed_.trace, nullptr);
    EXPECT_EQ(installed_.traceUser, nullptr);
    EXPECT_EQ(installed_.flags, 0u);
    EXPECT_EQ(installed_.dataPort, nullptr);
    EXPECT_EQ(ReadTrace(temp_.file("OVJ2534DLL_000.tr")).ending, trace::Ending::kComplete);
}

TEST_F(TraceControlTest, TracingOffCreatesNoFile) {
    Apply("");
    Apply("0");
    EXPECT_TRUE(temp_.Names().empty());
    // The callbacks are set on every Apply, even with tracing off, so the targets are told twice
    // although no file was ever made.
    EXPECT_EQ(installed_.calls, 2);
}

TEST_F(TraceControlTest, SecondOpenKeepsTheFileInUseAndEachSwitchOnTakesTheNextNumber) {
    Apply("1");
    Apply("1");  // a second device opened while tracing
    ShutDownTrace(log_, targets_);
    EXPECT_EQ(installed_.trace, nullptr);
    EXPECT_EQ(installed_.dataPort, nullptr);
    Apply("1");
    log_.Close();
    EXPECT_THAT(temp_.Names(), ElementsAre("OVJ2534DLL_000.tr", "OVJ2534DLL_001.tr"));
    EXPECT_EQ(Lines("OVJ2534DLL_000.tr").size(), 6u);  // two headers
}

}  // namespace
}  // namespace qlq

namespace qlq {
namespace {

// A trace ini the library refused is named with its reason: in the trace when the environment
// switched it on, else where the user can see it without one.
TEST_F(TraceControlTest, ARefusedIniIsNamedWithItsReason) {
    TraceSettings settings;
    settings.keys = ParseCryptoKeySettings("", "");
    settings.iniPath = temp_.file("OVJ2534DLL_DEBUG.ini");
    settings.iniRefusal = "not valid UTF-8";
    const std::string text = "Settings file refused (not valid UTF-8): " + settings.iniPath;
    ApplyTraceSettings(settings, temp_.dir(), log_, targets_);
    EXPECT_FALSE(log_.IsOpen());
    EXPECT_THAT(reports_, ElementsAre("qlq432: " + text + "\n"));

    settings.debug = "1";
    ApplyTraceSettings(settings, temp_.dir(), log_, targets_);
    EXPECT_THAT(Lines("OVJ2534DLL_000.tr"), ::testing::Contains("@@@@ ERROR: " + text));
    EXPECT_EQ(reports_.size(), 1u);
}

// With every numbered name taken the trace cannot start; the user is told once, not at every open,
// and again only after a file could be opened in between.
TEST_F(TraceControlTest, AllNumberedNamesTakenIsReportedOnce) {
    for (unsigned n = 0; n < 1000; ++n) temp_.Write(NumberedTraceFileName("", n), "");
    Apply("on");
    Apply("off");
    Apply("on");
    EXPECT_FALSE(log_.IsOpen());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_THAT(reports_[0],
                HasSubstr("OVJ2534DLL_000.tr to OVJ2534DLL_999.tr in " + temp_.dir() + " are all taken"));

    std::filesystem::remove(temp_.file("OVJ2534DLL_500.tr"));
    Apply("on");
    EXPECT_TRUE(log_.IsOpen());
    Apply("off");
    Apply("on");
    EXPECT_EQ(reports_.size(), 2u);
}

}  // namespace
}  // namespace qlq
