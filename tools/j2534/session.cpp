#include "session.h"

#include <algorithm>
#include <cstring>

#include "j2534_names.h"

namespace qlq::app {
namespace {

// The whole last-error text of a failed open that names no cause.
constexpr const char* kOpenFailedWithoutCause = ": Failed to open data port.";
constexpr const char* kOpenCauseHint =
    "The cause did not fit the library's error text: run again with OVJ2534_DEBUG=1 and read the "
    "newest trace file (OVJ2534DLL_NNN.tr in the temporary directory) with 'qlqtrace show FILE'.";

// strnlen stops at the end of the buffer, so text that lacks a terminating zero is not read past
// it.
std::string TextOf(const char (&buffer)[J2534_TEXT_BUFFER_SIZE]) {
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// The library says "Device returned error 25." of a status the device gave; the user reads its
// J2534 name as well ("Device returned ERR_INVALID_BAUDRATE (25).").
std::string WithStatusName(const std::string& text) {
    static const std::string kPrefix = "Device returned error ";
    if (text.compare(0, kPrefix.size(), kPrefix) != 0 || text.size() < kPrefix.size() + 2 ||
        text.back() != '.')
        return text;
    const std::string digits = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return text;
    const std::string name = StatusName(std::stol(digits));
    return "Device returned " + name + " (" + digits + ").";
}

constexpr const char* kLostToAnotherHint =
    "The device ends a session when another application opens it; if one did meanwhile, that may be "
    "the cause.";

}  // namespace

J2534Error::J2534Error(const std::string& call, long status, const std::string& lastError)
    : std::runtime_error(call + " returned " + StatusName(status) + ": " + lastError), status_(status) {}

J2534Error::J2534Error(const std::string& message, long status)
    : std::runtime_error(message), status_(status) {}

void CheckStatus(const PassThruFunctions& api, const char* call, long status) {
    if (status == STATUS_NOERROR)
        return;
    char text[J2534_TEXT_BUFFER_SIZE] = {};
    if (api.PassThruGetLastError(text) != STATUS_NOERROR)
        text[0] = '\0';
    std::string lastError = WithStatusName(TextOf(text));
    // The device takes one host at a time: another application's open ends this session.
    if (status == ERR_DEVICE_NOT_CONNECTED && std::strcmp(call, "PassThruOpen") != 0)
        lastError += "\n" + std::string(kLostToAnotherHint);
    throw J2534Error(call, status, lastError);
}

std::unique_ptr<PassThruLibrary> LoadLibrary(const std::string& path, PassThruIntegers integers) {
    std::string error;
    std::unique_ptr<PassThruLibrary> library = PassThruLibrary::Load(path, &error, integers);
    if (!library)
        throw SessionError(error);
    return library;
}

Device::Device(const PassThruLibrary& library, const std::string& port) : api_(library.api()), port_(port) {
    // A copy, because PassThruOpen takes a non-const pointer.
    std::vector<char> name(port.begin(), port.end());
    name.push_back('\0');
    const long status = api_.PassThruOpen(port.empty() ? nullptr : name.data(), &id_);
    try {
        CheckStatus(api_, "PassThruOpen", status);
    } catch (const J2534Error& e) {
        // The library puts the cause of a failed open in its text when it fits; when it does not,
        // only its trace has it, and the user is told how to see it.
        if (std::string(e.what()).find(kOpenFailedWithoutCause) == std::string::npos)
            throw;
        throw J2534Error(std::string(e.what()) + "\n" + kOpenCauseHint, e.status());
    }
    open_ = true;
}

// The status is ignored because an exception leaving a destructor would end the program.
Device::~Device() {
    if (open_)
        api_.PassThruClose(id_);
}

void Device::Close() {
    if (!open_)
        return;
    // Cleared before the call, so that after a failed close the destructor does not try a second
    // time.
    open_ = false;
    CheckStatus(api_, "PassThruClose", api_.PassThruClose(id_));
}

Device::Versions Device::ReadVersion() {
    char firmware[J2534_TEXT_BUFFER_SIZE] = {};
    char dll[J2534_TEXT_BUFFER_SIZE] = {};
    char apiVersion[J2534_TEXT_BUFFER_SIZE] = {};
    CheckStatus(api_, "PassThruReadVersion", api_.PassThruReadVersion(id_, firmware, dll, apiVersion));
    return {TextOf(firmware), TextOf(dll), TextOf(apiVersion)};
}

uint32_t Device::ReadBatteryMillivolts() {
    unsigned long millivolts = 0;
    CheckStatus(api_, "PassThruIoctl(READ_VBATT)", api_.PassThruIoctl(id_, READ_VBATT, nullptr, &millivolts));
    return static_cast<uint32_t>(millivolts);
}

// Data beyond the message's capacity is cut without notice, so callers have to check the length
// first, as DiagnosticLink::Request does.
PASSTHRU_MSG MakeMessage(uint32_t protocol, const std::vector<uint8_t>& bytes, uint32_t txFlags) {
    PASSTHRU_MSG msg = {};
    msg.ProtocolID = protocol;
    msg.TxFlags = txFlags;
    const size_t size = std::min(bytes.size(), sizeof msg.Data);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), msg.Data);
    msg.DataSize = size;
    // An index equal to the data size says that the message has no extra data.
    msg.ExtraDataIndex = size;
    return msg;
}

std::vector<uint8_t> MessageBytes(const PASSTHRU_MSG& msg) {
    // DataSize may come from the library; the limit keeps the copy inside Data.
    const size_t size = std::min<size_t>(msg.DataSize, sizeof msg.Data);
    return std::vector<uint8_t>(msg.Data, msg.Data + size);
}

Channel::Channel(Device& device, uint32_t protocol, uint32_t flags, uint32_t baud)
    : api_(device.api()), protocol_(protocol) {
    CheckStatus(api_, "PassThruConnect", api_.PassThruConnect(device.id(), protocol, flags, baud, &id_));
    connected_ = true;
}

Channel::~Channel() {
    if (connected_)
        api_.PassThruDisconnect(id_);
}

void Channel::Disconnect() {
    if (!connected_)
        return;
    // Cleared first for the same reason as in Device::Close.
    connected_ = false;
    CheckStatus(api_, "PassThruDisconnect", api_.PassThruDisconnect(id_));
}

unsigned long Channel::StartFilter(uint32_t type, const std::vector<uint8_t>& mask,
                                   const std::vector<uint8_t>& pattern,
                                   const std::vector<uint8_t>* flowControl, uint32_t txFlags) {
    PASSTHRU_MSG maskMsg = MakeMessage(protocol_, mask, txFlags);
    PASSTHRU_MSG patternMsg = MakeMessage(protocol_, pattern, txFlags);
    PASSTHRU_MSG flowMsg = flowControl ? MakeMessage(protocol_, *flowControl, txFlags) : PASSTHRU_MSG{};
    unsigned long filterId = 0;
    CheckStatus(api_, "PassThruStartMsgFilter",
                api_.PassThruStartMsgFilter(id_, type, &maskMsg, &patternMsg,
                                            flowControl ? &flowMsg : nullptr, &filterId));
    return filterId;
}

void Channel::Write(PASSTHRU_MSG& msg, uint32_t timeoutMs) {
    // Goes in as the number of messages offered and comes back as the number accepted, so it is
    // checked even after a successful status.
    unsigned long count = 1;
    CheckStatus(api_, "PassThruWriteMsgs", api_.PassThruWriteMsgs(id_, &msg, &count, timeoutMs));
    if (count != 1)
        throw SessionError("PassThruWriteMsgs sent no message");
}

size_t Channel::WriteSome(PASSTHRU_MSG* msgs, size_t count, uint32_t timeoutMs) {
    unsigned long written = static_cast<unsigned long>(count);
    const long status = api_.PassThruWriteMsgs(id_, msgs, &written, timeoutMs);
    if (status != ERR_BUFFER_FULL && status != ERR_TIMEOUT)
        CheckStatus(api_, "PassThruWriteMsgs", status);
    return std::min<size_t>(written, count);
}

// msgs must already have the wanted size, which is the most that is read. It is not resized, so
// just the first entries, as many as the return value says, hold received messages.
size_t Channel::Read(std::vector<PASSTHRU_MSG>& msgs, uint32_t timeoutMs) {
    unsigned long count = msgs.size();
    const long status = api_.PassThruReadMsgs(id_, msgs.data(), &count, timeoutMs);
    if (status == ERR_BUFFER_EMPTY)
        return 0;
    // A timeout is no error here: with room for 10 messages and 3 arrived in time, the library
    // reports ERR_TIMEOUT and the result is 3.
    if (status != ERR_TIMEOUT)
        CheckStatus(api_, "PassThruReadMsgs", status);
    return std::min<size_t>(count, msgs.size());
}

// The returned id is what StopPeriodic needs later to end the transmission.
unsigned long Channel::StartPeriodic(PASSTHRU_MSG& msg, uint32_t intervalMs) {
    unsigned long msgId = 0;
    CheckStatus(api_, "PassThruStartPeriodicMsg",
                api_.PassThruStartPeriodicMsg(id_, &msg, &msgId, intervalMs));
    return msgId;
}

void Channel::StopPeriodic(unsigned long msgId) {
    CheckStatus(api_, "PassThruStopPeriodicMsg", api_.PassThruStopPeriodicMsg(id_, msgId));
}

void Channel::SetConfig(uint32_t parameter, uint32_t value) {
    SCONFIG item = {parameter, value};
    SCONFIG_LIST list = {1, &item};
    CheckStatus(api_, "PassThruIoctl(SET_CONFIG)", api_.PassThruIoctl(id_, SET_CONFIG, &list, nullptr));
}

std::vector<uint32_t> Channel::GetConfig(const std::vector<uint32_t>& parameters) {
    std::vector<SCONFIG> items;
    for (uint32_t p : parameters) items.push_back({p, 0});
    SCONFIG_LIST list = {static_cast<unsigned long>(items.size()), items.data()};
    CheckStatus(api_, "PassThruIoctl(GET_CONFIG)", api_.PassThruIoctl(id_, GET_CONFIG, &list, nullptr));
    std::vector<uint32_t> values;
    for (const SCONFIG& item : items) values.push_back(static_cast<uint32_t>(item.Value));
    return values;
}

}  // namespace qlq::app
