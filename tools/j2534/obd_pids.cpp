#include "obd_pids.h"

#include <cstdio>

#include "commands/command_support.h"

namespace qlq::app {
namespace {

enum class Scale {
    kPercent,
    kTemperature,
    kTrim,
    kRpm,
    kSingle,
    kWord,
    kTimingAdvance,
    kMaf,
    kFuelPressure,
    kVoltage,
    kMonitorStatus,
    kStandard
};

struct PidInfo {
    uint8_t pid;
    const char* name;
    Scale scale;
    const char* unit;
};

const PidInfo kPids[] = {
    {0x01, "Monitor status since DTCs cleared", Scale::kMonitorStatus, ""},
    {0x04, "Calculated engine load", Scale::kPercent, "%"},
    {0x05, "Engine coolant temperature", Scale::kTemperature, "deg C"},
    {0x06, "Short term fuel trim, bank 1", Scale::kTrim, "%"},
    {0x07, "Long term fuel trim, bank 1", Scale::kTrim, "%"},
    {0x08, "Short term fuel trim, bank 2", Scale::kTrim, "%"},
    {0x09, "Long term fuel trim, bank 2", Scale::kTrim, "%"},
    {0x0A, "Fuel pressure", Scale::kFuelPressure, "kPa"},
    {0x0B, "Intake manifold absolute pressure", Scale::kSingle, "kPa"},
    {0x0C, "Engine speed", Scale::kRpm, "rpm"},
    {0x0D, "Vehicle speed", Scale::kSingle, "km/h"},
    {0x0E, "Timing advance", Scale::kTimingAdvance, "deg before TDC"},
    {0x0F, "Intake air temperature", Scale::kTemperature, "deg C"},
    {0x10, "Mass air flow rate", Scale::kMaf, "g/s"},
    {0x11, "Throttle position", Scale::kPercent, "%"},
    {0x1C, "OBD standard", Scale::kStandard, ""},
    {0x1F, "Run time since engine start", Scale::kWord, "s"},
    {0x21, "Distance with MIL on", Scale::kWord, "km"},
    {0x2F, "Fuel tank level", Scale::kPercent, "%"},
    {0x31, "Distance since codes cleared", Scale::kWord, "km"},
    {0x33, "Barometric pressure", Scale::kSingle, "kPa"},
    {0x42, "Control module voltage", Scale::kVoltage, "V"},
    {0x46, "Ambient air temperature", Scale::kTemperature, "deg C"},
    {0x5C, "Engine oil temperature", Scale::kTemperature, "deg C"},
};

const PidInfo* Find(uint8_t pid) {
    for (const PidInfo& p : kPids)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

const char* StandardName(uint8_t value) {
    static const char* kNames[] = {"",
                                   "OBD-II (CARB)",
                                   "OBD (EPA)",
                                   "OBD and OBD-II",
                                   "OBD-I",
                                   "not OBD",
                                   "EOBD",
                                   "EOBD and OBD-II",
                                   "EOBD and OBD",
                                   "EOBD, OBD and OBD-II",
                                   "JOBD",
                                   "JOBD and OBD-II",
                                   "JOBD and EOBD",
                                   "JOBD, EOBD and OBD-II"};
    return value < sizeof kNames / sizeof kNames[0] && value > 0 ? kNames[value] : "other";
}

}  // namespace

std::string PidName(uint8_t pid) {
    if (const PidInfo* p = Find(pid))
        return p->name;
    char text[16];
    std::snprintf(text, sizeof text, "PID 0x%02X", pid);
    return text;
}

std::string PidValue(uint8_t pid, const std::vector<uint8_t>& d) {
    const PidInfo* p = Find(pid);
    const size_t needed = !p ? 0
                          : p->scale == Scale::kRpm || p->scale == Scale::kWord || p->scale == Scale::kMaf ||
                                  p->scale == Scale::kVoltage
                              ? 2
                          : p->scale == Scale::kMonitorStatus ? 4
                                                              : 1;
    if (!p || d.size() < needed)
        return d.empty() ? "(no data)" : HexText(d);
    const unsigned a = d[0];
    const unsigned word = needed >= 2 ? (a << 8) | d[1] : a;
    char text[96];
    switch (p->scale) {
        case Scale::kPercent:
            std::snprintf(text, sizeof text, "%.1f %s", a * 100.0 / 255, p->unit);
            break;
        case Scale::kTemperature:
            std::snprintf(text, sizeof text, "%d %s", int(a) - 40, p->unit);
            break;
        case Scale::kTrim:
            std::snprintf(text, sizeof text, "%.1f %s", (int(a) - 128) * 100.0 / 128, p->unit);
            break;
        case Scale::kRpm:
            std::snprintf(text, sizeof text, "%.2f %s", word / 4.0, p->unit);
            break;
        case Scale::kSingle:
        case Scale::kWord:
            std::snprintf(text, sizeof text, "%u %s", word, p->unit);
            break;
        case Scale::kTimingAdvance:
            std::snprintf(text, sizeof text, "%.1f %s", a / 2.0 - 64, p->unit);
            break;
        case Scale::kMaf:
            std::snprintf(text, sizeof text, "%.2f %s", word / 100.0, p->unit);
            break;
        case Scale::kFuelPressure:
            std::snprintf(text, sizeof text, "%u %s", a * 3, p->unit);
            break;
        case Scale::kVoltage:
            std::snprintf(text, sizeof text, "%.3f %s", word / 1000.0, p->unit);
            break;
        case Scale::kMonitorStatus:
            std::snprintf(text, sizeof text, "MIL %s, %u DTC%s", (a & 0x80) ? "on" : "off", a & 0x7F,
                          (a & 0x7F) == 1 ? "" : "s");
            break;
        case Scale::kStandard:
            std::snprintf(text, sizeof text, "%u (%s)", a, StandardName(static_cast<uint8_t>(a)));
            break;
    }
    return text;
}

std::string PidUnit(uint8_t pid) {
    const PidInfo* p = Find(pid);
    return p ? p->unit : "";
}

std::string DtcText(uint8_t high, uint8_t low) {
    static const char kSystems[] = {'P', 'C', 'B', 'U'};
    char text[8];
    std::snprintf(text, sizeof text, "%c%X%X%02X", kSystems[high >> 6], (high >> 4) & 0x3, high & 0xF, low);
    return text;
}

}  // namespace qlq::app
