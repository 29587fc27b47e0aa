// The trace switches: which texts switch tracing on, how the flags are read, and where the
// settings come from (environment, or an ini file that can be trusted).
#include "trace/trace_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "trace/platform/trace_files.h"
#include "trace_files.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qlq {
namespace {

using test::TempDir;

// The first tests check how single texts are read as switches and flags. The fixture tests then
// check which source each setting is taken from. They hand ReadTraceSettings a map instead of the
// real environment and a temporary directory for the ini file, so settings on the machine have no
// influence. A test prepares env_ and the file first and then calls Read, which evaluates both
// anew.
TEST(TraceSwitch, OnValuesIgnoringCase) {
    for (const char* on : {"1", "ON", "on", "Yes", "YES", "crash", "CRASH"})
        EXPECT_TRUE(IsTraceSwitchOn(on)) << on;
    // Near misses stay off: blanks are not trimmed, and longer words that begin with an accepted
    // one do not count.
    for (const char* off : {"", "0", "OFF", "true", "ONN", " 1", "YES ", "CRASHED"})
        EXPECT_FALSE(IsTraceSwitchOn(off)) << off;
    EXPECT_TRUE(IsCrashSwitch("Crash"));
    // "1" switches tracing on, but only the word itself selects the crash mode.
    EXPECT_FALSE(IsCrashSwitch("1"));
}

TEST(TraceFlags, HexAfterTheFirst0x) {
    struct Case {
        const char* text;
        // No value means the text could not be read, which is different from empty text and its
        // default of 1.
        std::optional<uint32_t> flags;
    };
    // Reading starts at the first "0x" and stops at the first character that is not a hex digit,
    // so "0x10zz" gives 0x10. A number of 33 bits is refused, not cut down to 32.
    const Case cases[] = {
        {"", 1u},
        {"0x20", 0x20u},
        {"0x1F30", 0x1F30u},
        {"flags=0x400", 0x400u},
        {"0x10zz", 0x10u},
        {"20", std::nullopt},  // hexadecimal only with "0x"
        {"0x", std::nullopt},
        {"0xZZ", std::nullopt},
        {"0x100000000", std::nullopt},  // does not fit 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(ParseTraceFlags(c.text), c.flags) << c.text;
    EXPECT_FALSE(WantsDataPortTrace(0x20));
    EXPECT_TRUE(WantsDataPortTrace(1));
    // 0x30 differs from the refused 0x20 only in bit 0x10, so that bit makes the difference.
    EXPECT_TRUE(WantsDataPortTrace(0x30));
}

class TraceSettingsTest : public ::testing::Test {
  protected:
    TraceSettings Read() const {
        return ReadTraceSettings(
            [this](const std::string& name) -> std::optional<std::string> {
                const auto found = env_.find(name);
                // A name that is not in the map reads as unset, which is not the same as set to
                // empty text.
                if (found == env_.end())
                    return std::nullopt;
                return found->second;
            },
            temp_.dir());
    }
    void WriteIni(const std::string& content) const {
        temp_.Write("OVJ2534DLL_DEBUG.ini", content);
#if !defined(_WIN32)
        // The mode is set explicitly because the umask might leave the new file writable by the
        // group, and such a file is ignored.
        chmod(ini().c_str(), 0600);
#endif
    }
    std::string ini() const {
        return TraceIniPath(temp_.dir());
    }

    TempDir temp_;
    std::map<std::string, std::string> env_;
};

TEST_F(TraceSettingsTest, NothingSetReadsAsOff) {
    const TraceSettings settings = Read();
    EXPECT_EQ(settings.debug, "");
    EXPECT_EQ(settings.file, "");
    EXPECT_EQ(settings.flags, "");
    EXPECT_TRUE(settings.keys.errors.empty());
}

TEST_F(TraceSettingsTest, IniGivesAllThreeWhenTheEnvironmentSwitchIsEmpty) {
    // Only lines before the first section header count here, so the file name under [other] is not
    // used.
    WriteIni("OVJ2534_DEBUG=YES\nOVJ2534_DEBUGFLAGS=0x20\n[other]\nOVJ2534_DEBUGFILE=ignored.tr\n");
    env_["OVJ2534_DEBUGFILE"] = "from-env.tr";  // replaced by the ini's (missing) value
    const TraceSettings settings = Read();
    EXPECT_EQ(settings.debug, "YES");
    EXPECT_EQ(settings.flags, "0x20");
    EXPECT_EQ(settings.file, "");
}

TEST_F(TraceSettingsTest, IniIsIgnoredWhenTheEnvironmentSetsTheSwitch) {
    WriteIni("OVJ2534_DEBUG=YES\nOVJ2534_DEBUGFLAGS=0x20\n");
    // "0" means off, yet it still counts as set. The environment then decides alone, and the ini's
    // flags are not mixed in.
    env_["OVJ2534_DEBUG"] = "0";
    const TraceSettings settings = Read();
    EXPECT_EQ(settings.debug, "0");
    EXPECT_EQ(settings.flags, "");
}

TEST_F(TraceSettingsTest, KeySettingsComeFromEitherAndBadOnesNameNoValue) {
    const std::string badKey = "0123456789abcdef0123456789abcdeX";
    WriteIni("OVJ2534_DEBUGKEY=" + badKey + "\n");
    env_["OVJ2534_DEBUGXOR"] = "00112233445566778899aabbccddeeff00112233";
    const TraceSettings settings = Read();
    EXPECT_EQ(settings.keys.keys.ideaKey, DefaultCryptoKeys().ideaKey);
    EXPECT_EQ(settings.keys.keys.xorStart[1], 0x11);
    ASSERT_EQ(settings.keys.errors.size(), 1u);
    EXPECT_EQ(settings.keys.errors[0], "@@@@ ERROR: OVJ2534_DEBUGKEY is invalid!");
}

TEST_F(TraceSettingsTest, AnIniLongerThanASettingsFileIsRefused) {
    const std::string head = "OVJ2534_DEBUG=1\n";
    WriteIni(head + std::string(platform::kMaxConfigFileBytes - head.size(), '\n'));
    EXPECT_EQ(Read().debug, "1") << "at the limit";
    EXPECT_EQ(Read().iniRefusal, "");
    WriteIni(head + std::string(platform::kMaxConfigFileBytes - head.size() + 1, '\n'));
    const TraceSettings settings = Read();
    EXPECT_EQ(settings.debug, "") << "one byte past it";
    EXPECT_EQ(settings.iniRefusal, "larger than 64 KiB");
    EXPECT_EQ(settings.iniPath, ini());
}

// Notepad saves "UTF-8 with BOM" and "Unicode" (UTF-16 behind its mark); both switch tracing on.
TEST_F(TraceSettingsTest, IniInEveryEncodingOfAnEditorOrRefusedWithTheReason) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;
        const char* debug;
        const char* refusal;
    };
    const Case cases[] = {
        {"UTF-8 with its mark", "\xEF\xBB\xBFOVJ2534_DEBUG=ON\r\nOVJ2534_DEBUGFLAGS=0x20\r\n", "ON", ""},
        {"UTF-16 little-endian",
         "\xFF\xFEO\0V\0J\0002\0005\0003\0004\0_\0D\0E\0B\0U\0G\0=\0Y\0E\0S\0\r\0\n\0"s, "YES", ""},
        {"UTF-16 big-endian", "\xFE\xFF\0O\0V\0J\0002\0005\0003\0004\0_\0D\0E\0B\0U\0G\0=\0\x31"s, "1", ""},
        {"not UTF-8", "OVJ2534_DEBUG=1 ; \xE9t\xE9\n", "", "not valid UTF-8"},
        {"UTF-16 cut in a unit", "\xFF\xFEO\0V\0J"s, "", "not valid UTF-16"},
        {"nothing there", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteIni(c.bytes);
        const TraceSettings settings = Read();
        EXPECT_EQ(settings.debug, c.debug);
        EXPECT_EQ(settings.iniRefusal, c.refusal);
    }
    std::filesystem::remove(ini());
    EXPECT_EQ(Read().iniRefusal, "") << "a missing ini is no refusal";
}

#if !defined(_WIN32)
TEST_F(TraceSettingsTest, UntrustedIniIsIgnored) {
    struct Case {
        const char* what;
        mode_t mode;
    };
    for (const Case& c : {Case{"group-writable", 0620}, Case{"world-writable", 0606}}) {
        WriteIni("OVJ2534_DEBUG=1\n");
        ASSERT_EQ(chmod(ini().c_str(), c.mode), 0);
        EXPECT_EQ(Read().debug, "") << c.what;
        EXPECT_EQ(Read().iniRefusal, "writable by others") << c.what;
    }
    WriteIni("OVJ2534_DEBUG=1\n");
    ASSERT_EQ(chmod(ini().c_str(), 0644), 0);
    EXPECT_EQ(Read().debug, "1") << "readable by others is fine";

    ASSERT_EQ(rename(ini().c_str(), temp_.file("real.ini").c_str()), 0);
    ASSERT_EQ(symlink(temp_.file("real.ini").c_str(), ini().c_str()), 0);
    EXPECT_EQ(Read().debug, "") << "a symbolic link is not followed";
    EXPECT_EQ(Read().iniRefusal, "a symbolic link");
    unlink(ini().c_str());

    ASSERT_EQ(mkfifo(ini().c_str(), 0600), 0);
    EXPECT_EQ(Read().debug, "") << "a FIFO neither blocks nor counts";
    EXPECT_EQ(Read().iniRefusal, "not a regular file");
}
#endif

}  // namespace
}  // namespace qlq
