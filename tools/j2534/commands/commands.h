#pragma once
// The application's commands. Each one checks its arguments first (UsageError), then loads the
// library and runs its session; J2534Error and SessionError end it with exit code 1.
#include <memory>
#include <string>
#include <vector>

#include "common/passthru_library.h"

namespace qlq::app {

struct Context {
    std::string libraryPath;
    // How the library takes the J2534 integers: 32 bits for the library of a Linux descriptor file.
    PassThruIntegers integers = PassThruIntegers::kNative;
};

using CommandFunction = int (*)(const Context& context, const std::vector<std::string>& words);

struct Command {
    const char* name;
    const char* usage;    // the arguments after the command name
    const char* summary;  // one line for --help
    CommandFunction run;
};

// Every command, in the order --help lists them.
const std::vector<Command>& AllCommands();

int RunInfo(const Context& context, const std::vector<std::string>& words);
int RunVersion(const Context& context, const std::vector<std::string>& words);
int RunVbatt(const Context& context, const std::vector<std::string>& words);
int RunMonitor(const Context& context, const std::vector<std::string>& words);
int RunSend(const Context& context, const std::vector<std::string>& words);
int RunConfig(const Context& context, const std::vector<std::string>& words);
int RunObd(const Context& context, const std::vector<std::string>& words);
int RunUds(const Context& context, const std::vector<std::string>& words);
int RunDeviceInfo(const Context& context, const std::vector<std::string>& words);
int RunUserData(const Context& context, const std::vector<std::string>& words);
int RunFleet(const Context& context, const std::vector<std::string>& words);
int RunStats(const Context& context, const std::vector<std::string>& words);
int RunScan(const Context& context, const std::vector<std::string>& words);
int RunDrivers(const Context& context, const std::vector<std::string>& words);
int RunRegister(const Context& context, const std::vector<std::string>& words);
int RunDefaultDevice(const Context& context, const std::vector<std::string>& words);
int RunTrace(const Context& context, const std::vector<std::string>& words);
int RunSupportFile(const Context& context, const std::vector<std::string>& words);
#if QLQ_CAN_BRIDGES
int RunSlcan(const Context& context, const std::vector<std::string>& words);
int RunSocketcand(const Context& context, const std::vector<std::string>& words);
#endif

// How `register` names this driver; the same as the descriptor the package installs.
constexpr const char* kDriverName = "Quillon Q4";
constexpr const char* kDriverVendor = "Orvane";

}  // namespace qlq::app
