// Applications that load the driver for a session and free it after, many times a day: each cycle
// must leave the process as it found it, and freeing the library with a device still open must not
// leave anything running in the unmapped module. Runs beside the fake USB system libraries
// (WINEDLLOVERRIDES) and a q4sim (scripts/wine-e2e).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "qlq432/j2534.h"

namespace qlq {
namespace {

// Under Wine GetProcessHandleCount answers 0, so the handle values in use are counted one by one.
size_t CountOpenHandles() {
    size_t count = 0;
    for (uintptr_t value = 4; value < 0x20000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    return counters.PrivateUsage;
}

struct Loaded {
    HMODULE module = nullptr;
    PassThruOpenFn open = nullptr;
    PassThruCloseFn close = nullptr;
    PassThruReadVersionFn readVersion = nullptr;
};

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

Loaded Load() {
    Loaded l;
    l.module = LoadLibraryA(QLQ432_LIBRARY_NAME);
    if (l.module) {
        l.open = Resolve<PassThruOpenFn>(l.module, "PassThruOpen");
        l.close = Resolve<PassThruCloseFn>(l.module, "PassThruClose");
        l.readVersion = Resolve<PassThruReadVersionFn>(l.module, "PassThruReadVersion");
    }
    return l;
}

std::string SimulatorPort() {
    const char* address = std::getenv("QLQ_Q4SIM_ADDRESS");
    return address ? std::string("tcp://") + address : std::string();
}

// What one session does between LoadLibrary and FreeLibrary; false when a call failed.
using Session = std::function<bool(const Loaded&)>;

bool OpenReadVersionClose(const Loaded& l, const char* port) {
    std::string name = port ? port : "";
    unsigned long id = 0;
    if (l.open(port ? &name[0] : nullptr, &id) != STATUS_NOERROR)
        return false;
    char firmware[80], dll[80], api[80];
    const bool read = l.readVersion(id, firmware, dll, api) == STATUS_NOERROR;
    return l.close(id) == STATUS_NOERROR && read;
}

// A session with the environment variable `name` set to `value`, and as it was again after it.
bool WithSetting(const char* name, const std::string& value, const std::function<bool()>& session) {
    const char* old = std::getenv(name);
    const std::string before = old ? old : "";
    _putenv((std::string(name) + "=" + value).c_str());
    const bool ok = session();
    _putenv((std::string(name) + "=" + before).c_str());
    return ok;
}

struct CycleCase {
    const char* name;
    Session session;
};

void PrintTo(const CycleCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadFreeCycles : public ::testing::TestWithParam<CycleCase> {
  protected:
    // The system's USB libraries stay loaded in a real process (other system libraries use them);
    // the test-only ones would otherwise come and go with the driver and count their own leaks.
    static void SetUpTestSuite() {
        for (const char* name : {"setupapi.dll", "winusb.dll", "hid.dll"}) LoadLibraryA(name);
    }
};

// A warm-up cycle first: the system libraries the library pulls in (ws2_32, the USB fakes) stay
// loaded after it and keep what they allocated once.
TEST_P(LoadFreeCycles, LeaveHandlesAndMemoryWhereTheyWere) {
    constexpr int kCycles = 100;
    auto cycle = [&] {
        const Loaded l = Load();
        ASSERT_NE(l.module, nullptr);
        EXPECT_TRUE(GetParam().session(l));
        ASSERT_TRUE(FreeLibrary(l.module));
        // The USB threads hold the library until they have finished the close.
        for (int waited = 0; GetModuleHandleA(QLQ432_LIBRARY_NAME) != nullptr && waited < 10000; waited += 10)
            Sleep(10);
        ASSERT_EQ(GetModuleHandleA(QLQ432_LIBRARY_NAME), nullptr) << "still loaded 10 s after FreeLibrary";
    };
    for (int i = 0; i < 3; ++i) cycle();
    const size_t handlesBefore = CountOpenHandles();
    const size_t bytesBefore = PrivateBytes();
    for (int i = 0; i < kCycles && !HasFatalFailure(); ++i) cycle();
    // Some slack for the system's own lazily created objects and the fakes' threads still ending; a
    // leak per cycle is 100 or more.
    EXPECT_LE(CountOpenHandles(), handlesBefore + 10);
    EXPECT_LT(PrivateBytes(), bytesBefore + 512 * 1024) << "private bytes before: " << bytesBefore;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, LoadFreeCycles,
    ::testing::Values(
        CycleCase{"NoCall", [](const Loaded&) { return true; }},
        CycleCase{"Tcp", [](const Loaded& l) { return OpenReadVersionClose(l, SimulatorPort().c_str()); }},
        CycleCase{"WinUsb", [](const Loaded& l) { return OpenReadVersionClose(l, nullptr); }},
        // The fakes read the devices present at each search.
        CycleCase{"Hid",
                  [](const Loaded& l) {
                      return WithSetting("QLQ_FAKE_USB_DEVICES", "3A5C:0001:3-2:@ADDRESS@:1302:hid",
                                         [&] { return OpenReadVersionClose(l, nullptr); });
                  }},
        CycleCase{"NoDevice",
                  [](const Loaded& l) {
                      return WithSetting("QLQ_FAKE_USB_DEVICES", "", [&] {
                          unsigned long id = 0;
                          return l.open(nullptr, &id) == ERR_DEVICE_NOT_CONNECTED;
                      });
                  }},
        CycleCase{"TracedWinUsb",
                  [](const Loaded& l) {
                      return WithSetting("OVJ2534_DEBUG", "1",
                                         [&] { return OpenReadVersionClose(l, nullptr); });
                  }}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// FreeLibrary without PassThruClose, over and over. A crash here is a page fault in an unmapped
// module, which Wine reports with exit status 0: ctest looks for the last line as well.
TEST(FreeWithDeviceOpen, ProcessCarriesOn) {
    const char* port = std::getenv("QLQ_UNLOAD_PORT");
    std::string name = port && *port ? std::string(port) : std::string();
    const size_t at = name.find("@ADDRESS@");
    if (at != std::string::npos)
        name.replace(at, 9, std::getenv("QLQ_Q4SIM_ADDRESS"));
    constexpr int kRounds = 5;
    int opened = 0;
    for (int i = 0; i < kRounds; ++i) {
        const Loaded l = Load();
        ASSERT_NE(l.module, nullptr);
        unsigned long id = 0;
        if (l.open(name.empty() ? nullptr : &name[0], &id) == STATUS_NOERROR)
            ++opened;
        ASSERT_TRUE(FreeLibrary(l.module));
        // Long enough for any thread left behind to wake up in the module it came from.
        Sleep(300);
    }
    // The first round opens the device; later ones may find it still open in this process.
    EXPECT_GE(opened, 1);
    std::printf("free with device open: %d rounds done\n", kRounds);
}

}  // namespace
}  // namespace qlq
