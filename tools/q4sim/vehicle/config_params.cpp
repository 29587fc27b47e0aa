#include "q4sim/vehicle/config_params.h"

#include "q4sim/vehicle/protocol_rules.h"
#include "qlq432/j2534.h"

namespace qlq::sim {
namespace {

enum Family : uint32_t { kJ1850Vpw = 1, kJ1850Pwm = 2, kKLine = 4, kCanRaw = 8, kIsoTp = 16 };
constexpr uint32_t kAll = kJ1850Vpw | kJ1850Pwm | kKLine | kCanRaw | kIsoTp;
constexpr uint32_t kCanBoth = kCanRaw | kIsoTp;

uint32_t FamilyOf(uint32_t protocol) {
    switch (protocol) {
        case J1850VPW:
            return kJ1850Vpw;
        case J1850PWM:
            return kJ1850Pwm;
        case ISO9141:
        case ISO14230:
            return kKLine;
        case CAN:
            return kCanRaw;
        default:
            return kIsoTp;
    }
}

struct ParamSpec {
    uint32_t id;
    uint32_t families;
    uint32_t min;
    uint32_t max;
    uint32_t initial;
};

// Times of the K-line in milliseconds, ISO 15765 block sizes and separation times in their own
// units; STMIN_TX and BS_TX of 0xFFFF mean "use the ECU's flow control".
const ParamSpec kParams[] = {
    {LOOPBACK, kAll, 0, 1, 0},
    {NODE_ADDRESS, kJ1850Pwm, 0, 0xFF, 0xF1},
    {NETWORK_LINE, kJ1850Pwm, 0, 2, 0},
    {P1_MIN, kKLine, 0, 0xFFFF, 0},
    {P1_MAX, kKLine, 1, 0xFFFF, 20},
    {P2_MIN, kKLine, 0, 0xFFFF, 25},
    {P2_MAX, kKLine, 1, 0xFFFF, 50},
    {P3_MIN, kKLine, 0, 0xFFFF, 55},
    {P3_MAX, kKLine, 1, 0xFFFF, 5000},
    {P4_MIN, kKLine, 0, 0xFFFF, 5},
    {P4_MAX, kKLine, 1, 0xFFFF, 20},
    {W0, kKLine, 0, 0xFFFF, 300},
    {W1, kKLine, 0, 0xFFFF, 300},
    {W2, kKLine, 0, 0xFFFF, 20},
    {W3, kKLine, 0, 0xFFFF, 20},
    {W4, kKLine, 0, 0xFFFF, 50},
    {W5, kKLine, 0, 0xFFFF, 300},
    {TIDLE, kKLine, 0, 0xFFFF, 300},
    {TINIL, kKLine, 0, 0xFFFF, 25},
    {TWUP, kKLine, 0, 0xFFFF, 50},
    {PARITY, kKLine, 0, 2, 0},
    {DATA_BITS, kKLine, 0, 1, 0},
    {FIVE_BAUD_MOD, kKLine, 0, 3, 0},
    {BIT_SAMPLE_POINT, kCanBoth, 0, 100, 80},
    {SYNC_JUMP_WIDTH, kCanBoth, 0, 100, 15},
    {ISO15765_BS, kIsoTp, 0, 0xFF, 0},
    {ISO15765_STMIN, kIsoTp, 0, 0xFF, 0},
    {BS_TX, kIsoTp, 0, 0xFFFF, 0xFFFF},
    {STMIN_TX, kIsoTp, 0, 0xFFFF, 0xFFFF},
    {ISO15765_WFT_MAX, kIsoTp, 0, 0xFF, 0},
};

const ParamSpec* Find(uint32_t id, uint32_t family) {
    for (const ParamSpec& p : kParams)
        if (p.id == id && (p.families & family))
            return &p;
    return nullptr;
}

bool IsValidSeparationTime(uint32_t v) {
    return v <= 0x7F || (v >= 0xF1 && v <= 0xF9);
}

}  // namespace

ConfigParams::ConfigParams(uint32_t protocolId, uint32_t baudRate) : protocol_(protocolId) {
    const uint32_t family = FamilyOf(protocolId);
    values_[DATA_RATE] = baudRate;
    for (const ParamSpec& p : kParams)
        if (p.families & family)
            values_[p.id] = p.initial;
}

uint32_t ConfigParams::Get(uint32_t parameter, uint32_t& value) const {
    auto it = values_.find(parameter);
    if (it == values_.end())
        return ERR_NOT_SUPPORTED;
    value = it->second;
    return STATUS_NOERROR;
}

uint32_t ConfigParams::Set(uint32_t parameter, uint32_t value) {
    auto it = values_.find(parameter);
    if (it == values_.end())
        return ERR_NOT_SUPPORTED;
    bool valid = false;
    if (parameter == DATA_RATE) {
        valid = IsValidBaudRate(protocol_, value);
    } else if (parameter == ISO15765_STMIN) {
        valid = IsValidSeparationTime(value);
    } else if (parameter == STMIN_TX) {
        valid = value == 0xFFFF || IsValidSeparationTime(value);
    } else if (parameter == BS_TX) {
        valid = value == 0xFFFF || value <= 0xFF;
    } else {
        const ParamSpec* spec = Find(parameter, FamilyOf(protocol_));
        valid = spec && value >= spec->min && value <= spec->max;
    }
    if (!valid)
        return ERR_INVALID_IOCTL_VALUE;
    it->second = value;
    return STATUS_NOERROR;
}

uint32_t ConfigParams::Value(uint32_t parameter) const {
    auto it = values_.find(parameter);
    return it == values_.end() ? 0 : it->second;
}

}  // namespace qlq::sim
