// An application that ends without closing its device, the way many do:
//
//   exit_with_open_device LIBRARY PORT [--busy]
//
// loads the library, opens the device on PORT and returns from main with it still open; the
// library's unload hook has to close it while the process ends. With --busy a second thread is
// inside a long PassThruReadMsgs on a CAN channel when main returns.
//
// Exit codes: 0 main returned (the rest is the process's end), 2 usage, 3 the library did not load,
// 4 a J2534 call failed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"

namespace {
// Never unloaded here: the process's end is what unloads it.
qlq::PassThruLibrary* g_library = nullptr;
}  // namespace

int main(int argc, char** argv) {
    const bool busy = argc == 4 && std::strcmp(argv[3], "--busy") == 0;
    if (argc != 3 && !busy) {
        std::fprintf(stderr, "usage: %s LIBRARY PORT [--busy]\n", argv[0]);
        return 2;
    }
    std::string error;
    g_library = qlq::PassThruLibrary::Load(argv[1], &error).release();
    if (g_library == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    const qlq::PassThruFunctions& api = g_library->api();
    std::string port = argv[2];
    unsigned long device = 0;
    if (api.PassThruOpen(&port[0], &device) != STATUS_NOERROR) {
        std::fprintf(stderr, "PassThruOpen failed\n");
        return 4;
    }
    if (busy) {
        unsigned long channel = 0;
        if (api.PassThruConnect(device, CAN, 0, 500000, &channel) != STATUS_NOERROR) {
            std::fprintf(stderr, "PassThruConnect failed\n");
            return 4;
        }
        // Nothing arrives on the bus: the read waits its whole time-out, far longer than the test allows.
        std::thread([&api, channel] {
            PASSTHRU_MSG msg{};
            unsigned long count = 1;
            api.PassThruReadMsgs(channel, &msg, &count, 600000);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::printf("main returns with device 0x%08lX open\n", device);
    std::fflush(stdout);
    return 0;
}
