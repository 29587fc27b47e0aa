// config: channel parameters read with GET_CONFIG and set with SET_CONFIG.
#include <cstdio>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "session.h"

namespace qlq::app {
namespace {

uint32_t ParameterId(const std::string& name) {
    uint32_t id = 0;
    if (!FindParameter(name, &id))
        throw UsageError("unknown parameter \"" + name +
                         "\" (names as in the J2534 header: DATA_RATE, LOOPBACK, ...)");
    return id;
}

}  // namespace

int RunConfig(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"protocol", "baud"});
    const PortAndWords split = SplitPort(args.positional());
    if (split.words.empty() || (split.words[0] != "get" && split.words[0] != "set"))
        throw UsageError("config needs get or set");
    const bool set = split.words[0] == "set";
    if (split.words.size() < 2)
        throw UsageError(std::string("config ") + split.words[0] + " needs a parameter");
    const ProtocolInfo& protocol = args.Option("protocol") ? ProtocolOption(args) : *FindProtocol("can");
    const uint32_t baud = BaudOption(args, protocol);

    std::vector<uint32_t> parameters;
    std::vector<uint32_t> values;
    for (size_t i = 1; i < split.words.size(); ++i) {
        const std::string& item = split.words[i];
        if (!set) {
            parameters.push_back(ParameterId(item));
            continue;
        }
        const size_t equals = item.find('=');
        if (equals == std::string::npos)
            throw UsageError("set takes PARAM=VALUE, not \"" + item + "\"");
        parameters.push_back(ParameterId(item.substr(0, equals)));
        values.push_back(ParseUnsigned(item.substr(equals + 1), item.substr(0, equals)));
    }

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, split.port);
    Channel channel(device, protocol.id, 0, baud);
    for (size_t i = 0; i < values.size(); ++i) channel.SetConfig(parameters[i], values[i]);
    // After a set, the values read back are what the device now uses.
    const std::vector<uint32_t> current = channel.GetConfig(parameters);
    for (size_t i = 0; i < parameters.size(); ++i)
        std::printf("%s = %u\n", ParameterName(parameters[i]).c_str(), static_cast<unsigned>(current[i]));
    channel.Disconnect();
    device.Close();
    return 0;
}

}  // namespace qlq::app
