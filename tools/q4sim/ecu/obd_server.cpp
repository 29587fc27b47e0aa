/*
 * Turns one OBD-II request into complete response messages. Answer selects the service by the
 * first byte, and the helpers fill in the data from the ECU's profile and, for current data, from
 * the engine model at the given time. Clearing the codes is the one service that changes the
 * profile; the others only read it. Requests that cannot be served mostly end in an empty list,
 * which means silence, not in a negative response.
 */
#include "q4sim/ecu/obd_server.h"

#include <algorithm>

namespace qlq::sim {
namespace {

constexpr uint8_t kConditionsNotCorrect = 0x22;
// Freeze frame 0 holds these PIDs besides 02 (the code that stored it).
const uint8_t kFreezeFramePids[] = {0x02, 0x05, 0x0C, 0x0D};
// Mode 09: VIN (02), calibration IDs (04), CVNs (06), ECU name (0A).
const uint8_t kVehicleInfoPids[] = {0x02, 0x04, 0x06, 0x0A};

// The highest bit stands for PID base + 1 and the lowest for base + 0x20. With base 0, PID 0x0D
// sets bit 32 - 13 = 19, which gives 00 08 00 00. `more` sets the lowest bit, the one that tells a
// tester to ask for the next bitmap.
std::vector<uint8_t> Bitmap(uint8_t base, const std::vector<uint8_t>& pids, bool more) {
    uint32_t bits = more ? 1u : 0u;
    for (uint8_t pid : pids)
        if (pid > base && pid <= base + 0x20)
            bits |= 1u << (32 - (pid - base));
    return {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
}

// The support bitmap at `base`: set for the PIDs of `pids` in its range, and its last bit when a
// PID lies beyond it.
std::vector<uint8_t> SupportBitmap(uint8_t base, const std::vector<uint8_t>& pids) {
    // The sum is an int, so at base 0xE0 the limit is 0x100 and does not wrap to 0. For the
    // engine, PID 0x2F lies beyond 0x20 and sets the last bit of the first bitmap.
    const bool more = std::any_of(pids.begin(), pids.end(), [&](uint8_t p) { return p > base + 0x20; });
    return Bitmap(base, pids, more);
}

}  // namespace

// Returns the data bytes without the PID, or nothing when the PID is unsupported. The bitmaps are
// computed, not listed in the profile: the engine answers 0x20 because of its PID 0x2F, but not
// 0x40, since no PID lies above that.
std::optional<std::vector<uint8_t>> ObdServer::Pid(uint8_t pid, uint64_t t) const {
    const std::vector<uint8_t>& pids = profile_.pids;
    if (pid % 0x20 == 0) {
        // A bitmap is there when it is the first or the one before says so.
        if (pid != 0 && !(SupportBitmap(uint8_t(pid - 0x20), pids)[3] & 1))
            return std::nullopt;
        return SupportBitmap(pid, pids);
    }
    if (std::find(pids.begin(), pids.end(), pid) == pids.end())
        return std::nullopt;
    // Scales 0 to 100 % to 0 to 255 and drops the fraction: 62.5 % fuel is 159.375 and goes out as
    // 159. A value above 100 would not fit the byte.
    auto percent = [](double p) { return uint8_t(p * 255 / 100); };
    switch (pid) {
        case 0x04:
            return std::vector<uint8_t>{percent(engine_.LoadPercentAt(t))};
        case 0x05:
            // The offset of 40 lets one unsigned byte carry temperatures from -40 °C: 20 °C is
            // sent as 60.
            return std::vector<uint8_t>{uint8_t(engine_.CoolantCAt(t) + 40)};
        case 0x0C: {
            // Quarter revolutions, high byte first: 800 rpm is 3200, sent as 0C 80.
            const uint32_t v = uint32_t(engine_.RpmAt(t) * 4);
            return std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)};
        }
        case 0x0D:
            return std::vector<uint8_t>{uint8_t(engine_.SpeedKmhAt(t))};
        case 0x0F:
            return std::vector<uint8_t>{uint8_t(engine_.IntakeCAt(t) + 40)};
        case 0x11:
            return std::vector<uint8_t>{percent(engine_.ThrottlePercentAt(t))};
        case 0x1C:
            return std::vector<uint8_t>{0x06};  // EOBD
        case 0x2F:
            return std::vector<uint8_t>{percent(engine_.FuelPercent())};
        // A PID added to a profile needs a case above as well, since being listed only puts it in
        // the bitmap.
        default:
            return std::nullopt;
    }
}

// Serves the stored frame, not live values. The bitmap for PID 0x00 is the same whether or not a
// frame is stored: PIDs 02, 05, 0C and 0D give 48 18 00 00.
std::optional<std::vector<uint8_t>> ObdServer::FreezeFramePid(uint8_t pid) const {
    const FreezeFrame& f = profile_.freezeFrame;
    if (pid == 0x00) {
        const std::vector<uint8_t> pids(std::begin(kFreezeFramePids), std::end(kFreezeFramePids));
        return Bitmap(0, pids, false);
    }
    // Comes before the check for an empty frame, so a tester reads code 0000 when none is stored;
    // the other PIDs then stay silent.
    if (pid == 0x02)
        return std::vector<uint8_t>{uint8_t(f.dtc >> 8), uint8_t(f.dtc)};
    if (f.dtc == 0)
        return std::nullopt;
    switch (pid) {
        case 0x05:
            return std::vector<uint8_t>{f.coolantPlus40};
        case 0x0C:
            return std::vector<uint8_t>{uint8_t(f.rpmTimes4 >> 8), uint8_t(f.rpmTimes4)};
        case 0x0D:
            return std::vector<uint8_t>{f.speedKmh};
        default:
            return std::nullopt;
    }
}

// Collects up to six PIDs into one response and skips those without a value. At time 0 the
// segmented request 01 0C 0D yields 41 0C 0C 80 0D 00: 800 rpm and standstill.
std::vector<std::vector<uint8_t>> ObdServer::CurrentData(const std::vector<uint8_t>& request, uint64_t nowUs,
                                                         bool segmented) const {
    std::vector<uint8_t> response{0x41};
    bool refused = false;
    for (size_t i = 1; i < request.size() && i <= 6; ++i) {
        // A refused PID is only remembered here. The negative response goes out if no other PID of
        // the request gave data.
        if (profile_.refusedPid != 0 && request[i] == profile_.refusedPid) {
            refused = true;
            continue;
        }
        const auto value = Pid(request[i], nowUs);
        if (!value)
            continue;
        response.push_back(request[i]);
        response.insert(response.end(), value->begin(), value->end());
        // Stops after the first PID that has a value, so unsupported ones before it are passed
        // over.
        if (!segmented)
            break;  // one PID per request on the older networks
    }
    // Only the service byte is there, so no PID delivered anything.
    if (response.size() == 1)
        return refused ? std::vector<std::vector<uint8_t>>{{0x7F, 0x01, kConditionsNotCorrect}}
                       : std::vector<std::vector<uint8_t>>{};
    return {response};
}

std::vector<std::vector<uint8_t>> ObdServer::Codes(uint8_t mode, const std::vector<uint16_t>& dtcs,
                                                   bool segmented) const {
    const uint8_t service = uint8_t(mode + 0x40);
    // The count byte covers up to 255 codes. With the engine's two stored codes mode 03 gives 43
    // 02 03 01 04 20, and with none 43 00.
    if (segmented) {
        std::vector<uint8_t> response{service, uint8_t(dtcs.size())};
        for (uint16_t dtc : dtcs) {
            response.push_back(uint8_t(dtc >> 8));
            response.push_back(uint8_t(dtc));
        }
        return {response};
    }
    // Three codes per message, padded with 0000.
    std::vector<std::vector<uint8_t>> out;
    // The test for i == 0 makes an empty list still send one message of three zero codes, so "no
    // codes" is told apart from no ECU. Four codes need two messages, the second with one code and
    // two fillers.
    for (size_t i = 0; i == 0 || i < dtcs.size(); i += 3) {
        std::vector<uint8_t> response{service};
        for (size_t k = i; k < i + 3; ++k) {
            const uint16_t dtc = k < dtcs.size() ? dtcs[k] : 0;
            response.push_back(uint8_t(dtc >> 8));
            response.push_back(uint8_t(dtc));
        }
        out.push_back(response);
    }
    return out;
}

// The list of supported PIDs drives both the bitmap and the check of the requested PID, so the two
// cannot disagree.
std::vector<std::vector<uint8_t>> ObdServer::VehicleInformation(uint8_t pid, bool segmented) const {
    std::vector<uint8_t> supported(std::begin(kVehicleInfoPids), std::end(kVehicleInfoPids));
    // Removes PID 0x02 by position: it must stay first in kVehicleInfoPids.
    if (!profile_.reportsVin)
        supported.erase(supported.begin());
    if (pid == 0x00) {
        std::vector<uint8_t> response{0x49, 0x00};
        if (!segmented)
            response.push_back(0x01);  // the message number
        // With the VIN this is 54 40 00 00, without it 14 40 00 00.
        const std::vector<uint8_t> bitmap = Bitmap(0, supported, false);
        response.insert(response.end(), bitmap.begin(), bitmap.end());
        return {response};
    }
    if (std::find(supported.begin(), supported.end(), pid) == supported.end())
        return {};
    std::vector<uint8_t> item;
    // The size of the array counts the terminating zero, hence the - 1 that leaves the 17
    // characters.
    if (pid == 0x02)
        item.assign(kVehicleVin, kVehicleVin + sizeof kVehicleVin - 1);
    else if (pid == 0x04)
        item.assign(profile_.calibrationId.begin(), profile_.calibrationId.end());
    else if (pid == 0x06)
        item = {uint8_t(profile_.cvn >> 24), uint8_t(profile_.cvn >> 16), uint8_t(profile_.cvn >> 8),
                uint8_t(profile_.cvn)};
    else
        item.assign(profile_.ecuName.begin(), profile_.ecuName.end());
    if (segmented) {
        std::vector<uint8_t> response{0x49, pid, 0x01};  // one data item
        response.insert(response.end(), item.begin(), item.end());
        return {response};
    }
    // Four bytes per message, numbered, the VIN padded in front to 20 bytes.
    if (pid == 0x02)
        item.insert(item.begin(), 3, 0x00);
    std::vector<std::vector<uint8_t>> out;
    // Message numbers start at 1. The VIN and the ECU name take five messages, a 16-character
    // calibration ID four and the CVN one. The first VIN message is 49 02 01 00 00 00 31, with
    // three fillers before the character '1'.
    for (size_t i = 0; i < item.size(); i += 4) {
        std::vector<uint8_t> response{0x49, pid, uint8_t(i / 4 + 1)};
        for (size_t k = i; k < i + 4; ++k) response.push_back(k < item.size() ? item[k] : 0);
        out.push_back(response);
    }
    return out;
}

std::vector<std::vector<uint8_t>> ObdServer::Answer(const std::vector<uint8_t>& request, uint64_t nowUs,
                                                    bool segmented) {
    if (request.empty())
        return {};
    switch (request[0]) {
        case 0x01:
            return request.size() >= 2 ? CurrentData(request, nowUs, segmented)
                                       : std::vector<std::vector<uint8_t>>{};
        case 0x02: {
            // PID and frame number pairs; only frame 0 is kept.
            if (request.size() < 3 || request[2] != 0x00)
                return {};
            const auto value = FreezeFramePid(request[1]);
            if (!value)
                return {};
            // The PID and frame number are echoed before the data: 02 05 00 on the engine's
            // initial frame gives 42 05 00 80, which is 88 °C. Only the first pair of the request
            // is read.
            std::vector<uint8_t> response{0x42, request[1], 0x00};
            response.insert(response.end(), value->begin(), value->end());
            return {response};
        }
        case 0x03:
            return Codes(0x03, profile_.storedDtcs, segmented);
        case 0x04:
            // Permanent codes survive this, so mode 0A still lists them afterwards.
            profile_.ClearDtcs();
            return {{0x44}};
        case 0x07:
            return Codes(0x07, profile_.pendingDtcs, segmented);
        case 0x0A:
            return Codes(0x0A, profile_.permanentDtcs, segmented);
        case 0x09:
            return request.size() >= 2 ? VehicleInformation(request[1], segmented)
                                       : std::vector<std::vector<uint8_t>>{};
        // Unknown services get silence here, not a negative response.
        default:
            return {};
    }
}

}  // namespace qlq::sim
