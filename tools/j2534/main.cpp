// j2534: a command-line J2534 application. It loads the pass-thru library at run time, as every
// J2534 application does, and runs one session per command.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command_help.h"
#include "command_line.h"
#include "commands/commands.h"
#include "common/platform/installed_drivers.h"
#include "platform/process.h"
#include "session.h"

namespace qlq::app {
namespace {

constexpr int kExitJ2534Failure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kInstalledLibraryFromProgram = QLQ_INSTALLED_LIBRARY_FROM_PROGRAM;

const char kGeneralUsage[] =
    "usage: j2534 [--lib PATH | --driver NAME] COMMAND [ARGS...]\n"
    "       j2534 --help | --version | COMMAND --help\n"
    "\n"
    "PORT is a J2534 data port string as PassThruOpen takes it (tcp://ADDRESS, udp://ADDRESS,\n"
    "com://NAME, usb://INSTANCE); an omitted PORT opens the device that the OVJ2534_DEVICE setting\n"
    "names, else the library's default device search.\n"
    "--lib PATH loads that pass-thru library instead of the one next to this program (or of its\n"
    "installation); --driver NAME loads the library of an installed driver ('j2534 drivers').\n"
    "Filters F: on can ID[:MASK] in hex, several separated by commas (7E8:7F8,18DAF110); on iso15765\n"
    "REQUEST[:RESPONSE] identifiers of ECUs as uds --address takes them; elsewhere MASK:PATTERN bytes.\n"
    "Hex values may be written with or without 0x.\n"
    "Exit status: 0 success, 1 a failed J2534 call or session, 2 bad usage.\n";

// The library beside the program (a build folder, a Windows installation), else the one of the
// installation the program belongs to (bin/ and lib/ under one prefix).
std::string DefaultLibraryPath() {
    const std::string directory = ExecutableDirectory();
    if (directory.empty())
        return DefaultLibraryFileName();
    const std::string beside = directory + PathSeparator() + DefaultLibraryFileName();
    const std::string installed = kInstalledLibraryFromProgram;
    if (installed.empty() || FileExists(beside))
        return beside;
    return directory + PathSeparator() + installed;
}

// The library of the installed driver `name`; a UsageError names what was found instead.
std::string DriverLibraryPath(const std::string& name) {
    std::string error;
    const std::vector<PassThruDriver> drivers = ListInstalledDrivers(ExecutableDirectory());
    const PassThruDriver* driver = FindDriver(drivers, name, &error);
    if (!driver)
        throw SessionError(ShownText(error));  // it quotes descriptors' texts
    return driver->library;
}

// Goes to standard output because help was asked for; UsageFailure writes to standard error
// instead.
void PrintHelp() {
    std::printf("%s\nCommands:\n", kGeneralUsage);
    for (const Command& c : AllCommands()) std::printf("  %s %s\n      %s\n", c.name, c.usage, c.summary);
}

// The pointer leads into the static list of AllCommands and stays valid until the program ends.
// Names must match exactly.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : AllCommands())
        if (name == c.name)
            return &c;
    return nullptr;
}

// A null command means the mistake came before any command was recognised, so the general usage is
// printed; otherwise that command's own line is enough. The result is the exit status, so callers
// can return it directly.
int UsageFailure(const std::string& message, const Command* command) {
    std::fprintf(stderr, "j2534: %s\n", message.c_str());
    if (command)
        std::fprintf(stderr, "usage: j2534 %s %s\n", command->name, command->usage);
    else
        std::fprintf(stderr, "%s", kGeneralUsage);
    std::fprintf(stderr, "Try 'j2534 --help'.\n");
    return kExitUsage;
}

int Run(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    Context context{DefaultLibraryPath()};
    size_t next = 0;
    std::string chosenBy;
    while (next < words.size() && words[next].compare(0, 1, "-") == 0) {
        const std::string& option = words[next];
        if (option == "--help" || option == "-h") {
            PrintHelp();
            return 0;
        }
        if (option == "--version") {
            std::printf("j2534 %s\n", QLQ_PRODUCT_VERSION);
            return 0;
        }
        if (option != "--lib" && option != "--driver")
            return UsageFailure("unknown option " + option, nullptr);
        if (next + 1 >= words.size() || words[next + 1].empty())
            return UsageFailure(
                option + (option == "--lib" ? " needs a library path" : " needs a driver name"), nullptr);
        if (!chosenBy.empty())
            return UsageFailure(chosenBy + " and " + option + " both choose the library; give one", nullptr);
        chosenBy = option;
        if (option == "--lib") {
            context.libraryPath = words[next + 1];
        } else {
            try {
                context.libraryPath = DriverLibraryPath(words[next + 1]);
                // The libraries that descriptor files and the PassThruSupport registry name take
                // 32-bit integers (on Windows that is `unsigned long` itself).
                context.integers = PassThruIntegers::kInt32;
            } catch (const SessionError& e) {
                std::fprintf(stderr, "ERROR: %s\n", e.what());
                return kExitJ2534Failure;
            }
        }
        next += 2;
    }
    if (next >= words.size())
        return UsageFailure("no command given", nullptr);
    const Command* command = FindCommand(words[next]);
    if (!command)
        return UsageFailure("unknown command \"" + words[next] + "\"", nullptr);
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(next) + 1, words.end());
    for (const std::string& word : rest) {
        if (word == "--help" || word == "-h") {
            std::printf("usage: j2534 %s %s\n  %s\n", command->name, command->usage, command->summary);
            if (const char* help = CommandHelp(command->name))
                std::printf("\n%s", help);
            return 0;
        }
    }
    try {
        return command->run(context, rest);
    } catch (const UsageError& e) {
        return UsageFailure(e.what(), command);
    } catch (const InputError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "j2534: %s\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return kExitJ2534Failure;
    }
}

}  // namespace

const std::vector<Command>& AllCommands() {
    static const std::vector<Command> commands = {
        {"scan", "", "list the USB devices the default device search tries, with the PORT that opens each",
         RunScan},
        {"info", "[PORT]", "open the device, show its GenericID and versions, close it", RunInfo},
        {"version", "[PORT]", "show the firmware, DLL and API versions (PassThruReadVersion)", RunVersion},
        {"vbatt", "[PORT]", "show the battery voltage (READ_VBATT)", RunVbatt},
        {"monitor",
         "[PORT] --protocol can|iso15765|j1850vpw|j1850pwm|iso9141|iso14230 [--baud N] [--filter F]\n"
         "        [--count N] [--duration S] [--log FILE [--interface NAME]] [--pcap FILE]",
         "print received messages with timestamps until Ctrl+C, N messages or S seconds; --log also writes "
         "CAN "
         "frames to FILE in candump's log format (interface NAME, default can0), --pcap to a capture that "
         "Wireshark opens",
         RunMonitor},
        {"send",
         "[PORT] --protocol P [--baud N] [--loopback] [--filter F] [ID] HEXBYTES...\n"
         "       [PORT] --replay FILE [--protocol can] [--baud N] [--filter ID[:MASK],...]\n"
         "              [--interface NAME] [-l|--loop N|i] [-g|--gap MS] [-t|--ignore-timestamps]\n"
         "              [--loopback [--log FILE]]",
         "send one message (CAN and ISO 15765: 4-byte identifier first; --loopback shows its echo), or play "
         "a candump log back on CAN with its timing, as canplayer does (--log writes the echoes as a "
         "candump log)",
         RunSend},
        {"config", "[PORT] [--protocol P] [--baud N] get PARAM... | set PARAM=VALUE...",
         "read or set channel parameters (DATA_RATE, LOOPBACK, ...) on a channel of P (default can)",
         RunConfig},
        {"obd",
         "[PORT] [--protocol NET] [--baud N] [report | clear --yes | watch PID... [--interval MS] [--csv "
         "FILE]]",
         "OBD-II on whichever network the vehicle has (found by trying each): VIN, supported PIDs and their "
         "values, DTCs and freeze frame; clearing the codes; live values of PIDs",
         RunObd},
        {"uds",
         "[PORT] --address REQ[:RESP] [--ext-address TA[:SA]] [--baud N] ACTION\n"
         "        session default|programming|extended|N\n"
         "        read-did DID... | write-did DID DATA  [--session S]\n"
         "        read-dtc [mask|number|supported] [--status-mask M] | clear-dtc [GROUP]  [--session S]\n"
         "        reset [hard|key-off-on|soft|N] | routine start|stop|results RID [DATA]  [--session S]\n"
         "        request HEX... [--functional]  [--session S]\n"
         "        read-memory ADDRESS LENGTH [--output FILE]  [--session S]\n"
         "        security LEVEL KEY [--session S] | upload ADDRESS LENGTH [--level L] KEY [--output FILE]\n"
         "        download FILE [--load-address A] [--format bin|hex|srec] [--level L] KEY\n"
         "                 [--pre HEX[,HEX...] [--functional]] [--erase-routine RID] [--erase-args HEX]\n"
         "                 [--check-routine RID|none] [--check-args HEX] [--verify] [--no-reset] "
         "[--dry-run]\n"
         "      KEY is --key-program PATH [--key-timeout S], --key-library PATH or --key-algorithm q4sim",
         "UDS (ISO 14229) over ISO 15765 with one ECU: any request, memory read-back, and a reflash of raw "
         "binary, Intel HEX or S-record files segment by segment",
         RunUds},
        {"device-info", "[PORT]", "show the device information (HBX_IOCTL_GET_DEVICE_INFO)", RunDeviceInfo},
        {"userdata",
         "[PORT] list [--max-id N] | get ID [--output FILE] [--expect FILE] | put ID FILE | erase ID | "
         "reformat",
         "the user data items the device stores (at most 1024 bytes each); get --expect fails unless "
         "the item equals FILE",
         RunUserData},
        {"fleet",
         "[PORT] list | add --pid N [--label TEXT] | delete KEY|--all | stream [--count N] [--vbatt]",
         "the fleet logger's PID list; stream prints the PID values as they arrive until Ctrl+C or N values "
         "(--vbatt reads the battery voltage between them)",
         RunFleet},
        {"stats", "[PORT] --protocol can|iso15765|j1850vpw|j1850pwm [--baud N] [--duration S]",
         "connect a channel of the protocol, let it see the bus for S seconds, and show the statistics the "
         "device kept for it",
         RunStats},
        {"drivers", "",
         "list the installed pass-thru drivers (Linux: ~/.passthru/ and the system folders; Windows: "
         "the PassThruSupport.04.04 registry entries)",
         RunDrivers},
        {"register", "[--remove]",
         "Linux: make this driver known to J2534 applications of the user (~/.passthru/qlq432.json); "
         "--remove takes it away",
         RunRegister},
        {"default-device", "[PORT | --clear]",
         "show the default device that applications opening no named device get, or set it (OVJ2534_DEVICE in "
         "the user's settings file; --clear goes back to the USB search)",
         RunDefaultDevice},
        {"trace", "[on [--flags HEX] [--crash] | off]",
         "show or switch the library's trace for the applications started from now on (the trace ini in the "
         "temporary directory; --crash writes every line at once)",
         RunTrace},
        {"support-file", "FILE.zip [PORT] [--no-device]",
         "write one zip for support: the trace files, the device's versions, identity and voltage, the "
         "settings (without the trace keys)",
         RunSupportFile},
#if QLQ_CAN_BRIDGES
        {"slcan", "[PORT] --link PATH [--bitrate N]",
         "serve the CAN bus as an slcan adapter on a pseudo-terminal that PATH links to, for python-can's "
         "slcan interface and slcand, until Ctrl+C (default rate 500000 until the client's S command)",
         RunSlcan},
        {"socketcand", "[PORT] [--listen ADDR:PORT] [--bus NAME] [--bitrate N]",
         "serve the CAN bus to socketcand clients (python-can's socketcand interface) in raw mode until "
         "Ctrl+C; default 127.0.0.1:29536, bus can0, 500000 bit/s. The protocol has no authentication: "
         "whoever reaches the address can send on the bus, so keep it on loopback",
         RunSocketcand},
#endif
    };
    return commands;
}

}  // namespace qlq::app

int main(int argc, char** argv) {
    // Has to come before Run: on POSIX the signals are blocked in this thread, and threads inherit
    // that mask when they are created. A thread started earlier could still be ended by Ctrl+C.
    qlq::app::InstallInterruptHandler();
    return qlq::app::Run(argc, argv);
}
