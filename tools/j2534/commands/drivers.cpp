// The installed pass-thru drivers: listing them, and the user's own registration of this one.
#include <cstdio>

#include "command_line.h"
#include "commands/commands.h"
#include "common/platform/installed_drivers.h"
#include "platform/process.h"
#include "session.h"

namespace qlq::app {
namespace {

const char kDescriptorFileName[] = "qlq432.json";
const char kLibraryStem[] = "libqlq432";
const char kInt32LibraryStem[] = "libqlq432u32";

// The library with 32-bit integers beside `library` (libqlq432.so.1 -> libqlq432u32.so.1), which
// the applications of descriptor files call; `library` itself when it is that one already.
std::string Int32LibraryBeside(const std::string& library) {
    const size_t slash = library.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::string file = library.substr(name);
    if (file.compare(0, sizeof kInt32LibraryStem - 1, kInt32LibraryStem) == 0 ||
        file.compare(0, sizeof kLibraryStem - 1, kLibraryStem) != 0)
        return library;
    return library.substr(0, name) + kInt32LibraryStem + file.substr(sizeof kLibraryStem - 1);
}

void PrintDriver(const PassThruDriver& driver) {
    const auto shown = [](const std::string& text) { return ShownText(text); };
    if (!driver.problem.empty()) {
        std::printf("ignored: %s: %s\n", shown(driver.source).c_str(), shown(driver.problem).c_str());
        return;
    }
    std::string protocols;
    for (const std::string& p : driver.protocols) protocols += (protocols.empty() ? "" : " ") + p;
    std::printf("%s\n", shown(driver.name).c_str());
    std::printf("  id:        %s\n", shown(driver.id).c_str());
    std::printf("  vendor:    %s\n", shown(driver.vendor).c_str());
    std::printf("  library:   %s\n", shown(driver.library).c_str());
    if (!driver.configApplication.empty())
        std::printf("  config:    %s\n", shown(driver.configApplication).c_str());
    std::printf("  protocols: %s\n", protocols.empty() ? "(none listed)" : shown(protocols).c_str());
    std::printf("  from:      %s%s\n", shown(driver.source).c_str(),
                driver.loadable ? "" : " (for programs of the other bitness)");
}

}  // namespace

int RunDrivers(const Context&, const std::vector<std::string>& words) {
    if (!Arguments(words, {}).positional().empty())
        throw UsageError("drivers takes no arguments");
    const std::vector<PassThruDriver> drivers = ListInstalledDrivers(ExecutableDirectory());
    for (const PassThruDriver& driver : drivers) PrintDriver(driver);
    if (drivers.empty()) {
        std::printf("No pass-thru drivers found. Searched:\n");
        for (const std::string& place : DriverSearchPlaces(ExecutableDirectory()))
            std::printf("  %s\n", place.c_str());
    }
    return 0;
}

int RunRegister(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {}, {"remove"});
    if (!args.positional().empty())
        throw UsageError("register takes no arguments but --remove");
    std::string error;
    const std::string path = UserDescriptorPath(kDescriptorFileName, &error);
    if (path.empty())
        throw SessionError(error);
    if (args.Flag("remove")) {
        bool removed = false;
        if (!RemoveUserDescriptor(path, &removed, &error))
            throw SessionError(error);
        std::printf(removed ? "Removed %s\n" : "Nothing to remove: %s does not exist\n", path.c_str());
        return 0;
    }
    // The library must be one that loads and exports the interface, named by a path that stays
    // valid whatever folder an application runs in. Applications of descriptor files call it with
    // 32-bit integers, so it is the library of that width beside the one this program uses.
    const std::string wanted = Int32LibraryBeside(context.libraryPath);
    const std::string library = AbsoluteFilePath(wanted);
    if (library.empty())
        throw SessionError("cannot find the library " + wanted);
    LoadLibrary(library, PassThruIntegers::kInt32);
    PassThruDriver driver;
    driver.name = kDriverName;
    driver.vendor = kDriverVendor;
    driver.library = library;
    driver.protocols = PassThruProtocolNames();
    if (!WriteUserDescriptor(path, DriverDescriptorJson(driver), &error))
        throw SessionError(error);
    std::printf("Registered %s for this user: %s\n  library: %s\n", driver.name.c_str(), path.c_str(),
                library.c_str());
    return 0;
}

}  // namespace qlq::app
