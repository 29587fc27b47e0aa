/*
 * Translates between J2534 numbers and their spelling by linear search through two constant
 * tables. Lookups by name report failure to the caller, whereas lookups by number fall back to a
 * text showing the number, so they can go straight into a message.
 */
#include "j2534_names.h"

#include <cctype>
#include <cstdio>

#include "device/status_text.h"
#include "qlq432/j2534.h"

namespace qlq::app {
namespace {

// The order here is the order in which ProtocolNames lists the protocols.
const ProtocolInfo kProtocols[] = {
    {"can", CAN, 500000},          {"iso15765", ISO15765, 500000}, {"j1850vpw", J1850VPW, 10400},
    {"j1850pwm", J1850PWM, 41600}, {"iso9141", ISO9141, 10400},    {"iso14230", ISO14230, 10400},
};

struct ParameterEntry {
    const char* name;
    uint32_t id;
};

// #name takes the spelling exactly as written, and the second use yields the value, so name and
// number cannot drift apart.
#define QLQ_PARAMETER(name) \
    { #name, name }
const ParameterEntry kParameters[] = {
    QLQ_PARAMETER(DATA_RATE),
    QLQ_PARAMETER(LOOPBACK),
    QLQ_PARAMETER(NODE_ADDRESS),
    QLQ_PARAMETER(NETWORK_LINE),
    QLQ_PARAMETER(P1_MIN),
    QLQ_PARAMETER(P1_MAX),
    QLQ_PARAMETER(P2_MIN),
    QLQ_PARAMETER(P2_MAX),
    QLQ_PARAMETER(P3_MIN),
    QLQ_PARAMETER(P3_MAX),
    QLQ_PARAMETER(P4_MIN),
    QLQ_PARAMETER(P4_MAX),
    QLQ_PARAMETER(W1),
    QLQ_PARAMETER(W2),
    QLQ_PARAMETER(W3),
    QLQ_PARAMETER(W4),
    QLQ_PARAMETER(W5),
    QLQ_PARAMETER(TIDLE),
    QLQ_PARAMETER(TINIL),
    QLQ_PARAMETER(TWUP),
    QLQ_PARAMETER(PARITY),
    QLQ_PARAMETER(BIT_SAMPLE_POINT),
    QLQ_PARAMETER(SYNC_JUMP_WIDTH),
    QLQ_PARAMETER(W0),
    QLQ_PARAMETER(T1_MAX),
    QLQ_PARAMETER(T2_MAX),
    QLQ_PARAMETER(T4_MAX),
    QLQ_PARAMETER(T5_MAX),
    QLQ_PARAMETER(ISO15765_BS),
    QLQ_PARAMETER(ISO15765_STMIN),
    QLQ_PARAMETER(DATA_BITS),
    QLQ_PARAMETER(FIVE_BAUD_MOD),
    QLQ_PARAMETER(BS_TX),
    QLQ_PARAMETER(STMIN_TX),
    QLQ_PARAMETER(T3_MAX),
    QLQ_PARAMETER(ISO15765_WFT_MAX),
};
#undef QLQ_PARAMETER

std::string Upper(const std::string& text) {
    std::string out = text;
    // toupper is undefined for negative values other than EOF, which a plain char above 0x7F may
    // be; hence the unsigned char step.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string StatusName(long status) {
    if (status >= 0 && status <= ERR_INVALID_DEVICE_ID)
        return GetStatusName(static_cast<uint32_t>(status));
    char text[32];
    // long has 64 bits on some platforms; the mask keeps the text at eight digits, so -1 gives
    // 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "status 0x%08lX", static_cast<unsigned long>(status) & 0xFFFFFFFFul);
    return text;
}

// The comparison is case-sensitive, unlike FindParameter. The result points into a static table,
// so it stays valid and must not be freed.
const ProtocolInfo* FindProtocol(const std::string& name) {
    for (const ProtocolInfo& p : kProtocols)
        if (name == p.name)
            return &p;
    return nullptr;
}

std::string ProtocolNames() {
    std::string out;
    for (const ProtocolInfo& p : kProtocols) out += (out.empty() ? "" : "|") + std::string(p.name);
    return out;
}

// Leaves *id untouched when the name is unknown.
bool FindParameter(const std::string& name, uint32_t* id) {
    const std::string upper = Upper(name);
    for (const ParameterEntry& p : kParameters) {
        if (upper == p.name) {
            *id = p.id;
            return true;
        }
    }
    return false;
}

std::string ParameterName(uint32_t id) {
    for (const ParameterEntry& p : kParameters)
        if (p.id == id)
            return p.name;
    char text[32];
    std::snprintf(text, sizeof text, "parameter 0x%X", id);
    return text;
}

}  // namespace qlq::app
