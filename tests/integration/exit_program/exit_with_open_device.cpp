// An application that ends without closing its device, the way many do:
//
//   exit_with_open_device LIBRARY PORT [--busy | --fork]
//
// loads the library, opens the device on PORT and returns from main with it still open; the
// library's unload hook has to close it while the process ends. With --busy a second thread is
// inside a long PassThruReadMsgs on a CAN channel when main returns. With --fork (POSIX) a child
// forked with the device open only exits, and the device must still answer the parent after it.
//
// Exit codes: 0 main returned (the rest is the process's end), 2 usage, 3 the library did not load,
// 4 a J2534 call failed, 5 the forked child did not end with exit status 0.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "common/passthru_library.h"
#include "qlq432/j2534.h"

namespace {
// Never unloaded here: the process's end is what unloads it.
qlq::PassThruLibrary* g_library = nullptr;

#ifndef _WIN32
// A child that does nothing but exit, as the child of a fork that fails its exec does.
int ForkAChildThatExits() {
    const pid_t child = fork();
    if (child == 0)
        std::exit(0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the child ended with status 0x%X\n", static_cast<unsigned>(status));
        return 5;
    }
    return 0;
}
#endif
}  // namespace

int main(int argc, char** argv) {
    const bool busy = argc == 4 && std::strcmp(argv[3], "--busy") == 0;
    const bool forks = argc == 4 && std::strcmp(argv[3], "--fork") == 0;
    if (argc != 3 && !busy && !forks) {
        std::fprintf(stderr, "usage: %s LIBRARY PORT [--busy | --fork]\n", argv[0]);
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
    if (forks) {
#ifndef _WIN32
        if (const int failed = ForkAChildThatExits())
            return failed;
#endif
        char firmware[80] = {}, dll[80] = {}, apiVersion[80] = {};
        const long status = api.PassThruReadVersion(device, firmware, dll, apiVersion);
        std::printf("after the child ended, PassThruReadVersion returned %ld\n", status);
        if (status != STATUS_NOERROR)
            return 4;
    }
    std::printf("main returns with device 0x%08lX open\n", device);
    std::fflush(stdout);
    return 0;
}
