// q4sim: a simulated Quillon Q4 on TCP/UDP port 1302 and pseudo-terminals.
#include <signal.h>

#include <cstdio>
#include <string>

#include "q4sim/foundation/sim_options.h"
#include "q4sim/server/sim_server.h"

namespace {

qlq::sim::SimServer* g_server = nullptr;

void OnSignal(int) {
    if (g_server)
        g_server->Stop();
}

}  // namespace

int main(int argc, char** argv) {
    qlq::sim::ProgramOptions options;
    std::string error;
    if (!qlq::sim::ParseProgramOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "q4sim: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(qlq::sim::ProgramUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("q4sim %s\n", QLQ_PRODUCT_VERSION);
        return 0;
    }
    qlq::sim::SimServer server(options.device);
    if (options.verbose)
        server.SetLog([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    for (const std::string& a : options.tcpAddresses) {
        if (!server.AddTcp(a, error)) {
            std::fprintf(stderr, "q4sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("q4sim: serving tcp://%s:%u\n", a.c_str(), qlq::sim::kDevicePort);
    }
    for (const std::string& a : options.udpAddresses) {
        if (!server.AddUdp(a, error)) {
            std::fprintf(stderr, "q4sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("q4sim: serving udp://%s:%u\n", a.c_str(), qlq::sim::kDevicePort);
    }
    for (const std::string& link : options.ptyLinks) {
        std::string path;
        if (!server.AddPty(link, path, error)) {
            std::fprintf(stderr, "q4sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("q4sim: serving pty %s%s%s\n", path.c_str(), link.empty() ? "" : " linked from ",
                    link.c_str());
    }
    std::fflush(stdout);
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    server.Run();
    g_server = nullptr;
    std::printf("q4sim: stopped\n");
    return 0;
}
