/*
 * Answers diagnostic requests from the state of the engine model. Answer picks the service by the
 * first request byte and builds whole response messages, while Pid supplies the encoded value of
 * one current-data parameter. The segmented flag decides between one long response and several
 * short ones. Clearing trouble codes changes the shared engine model, so later requests see the
 * empty list.
 */
#include "obd_server.h"

#include <cstring>

namespace qlq::sim {
namespace {

const uint8_t kSupportedPids[] = {0x04, 0x05, 0x0C, 0x0D, 0x0F, 0x11, 0x1C, 0x2F};

// Bit 31 stands for base + 1 and bit 0 for base + 0x20. With base 0, PID 0x0C sets bit 20; with
// base 0x20, PID 0x2F sets bit 17. The table must list the same PIDs that Pid answers, or the host
// is told the wrong set.
std::vector<uint8_t> SupportBitmap(uint8_t base) {
    uint32_t bits = 0;
    for (uint8_t pid : kSupportedPids)
        if (pid > base && pid <= base + 0x20)
            bits |= 1u << (32 - (pid - base));
    if (base == 0)
        bits |= 1u;  // PIDs 0x21.. are listed in PID 0x20
    return {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
}

}  // namespace

std::optional<std::vector<uint8_t>> ObdServer::Pid(uint8_t pid, uint64_t t) const {
    // Scales 0..100 to 0..255 and drops the fraction, so 50 percent becomes 127.
    auto percent = [](double p) { return uint8_t(p * 255 / 100); };
    switch (pid) {
        case 0x00:
            return SupportBitmap(0x00);
        case 0x20:
            return SupportBitmap(0x20);
        case 0x04:
            return std::vector<uint8_t>{percent(engine_.LoadPercentAt(t))};
        case 0x05:
            // The offset of 40 lets one unsigned byte carry temperatures from -40 to 215 degrees;
            // 90 is sent as 130.
            return std::vector<uint8_t>{uint8_t(engine_.CoolantCAt(t) + 40)};
        case 0x0C: {
            // Speed is sent in quarter revolutions, high byte first: 850 rpm is 3400, or 0x0D,
            // 0x48.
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
            return std::vector<uint8_t>{0x06};  // EOBD and OBD-II
        case 0x2F:
            return std::vector<uint8_t>{percent(engine_.FuelPercent())};
        default:
            return std::nullopt;
    }
}

std::vector<std::vector<uint8_t>> ObdServer::Answer(const std::vector<uint8_t>& request, uint64_t nowUs,
                                                    bool segmented) {
    if (request.empty())
        return {};
    const uint8_t mode = request[0];
    if (mode == 0x01 && request.size() >= 2) {
        std::vector<uint8_t> response{0x41};
        // At most six PIDs are served. Unsupported ones are left out of the response, and if none
        // is supported there is no answer at all.
        for (size_t i = 1; i < request.size() && i <= 6; ++i) {
            const auto value = Pid(request[i], nowUs);
            if (!value)
                continue;
            response.push_back(request[i]);
            response.insert(response.end(), value->begin(), value->end());
            if (!segmented)
                break;  // one PID per request on the older networks
        }
        if (response.size() == 1)
            return {};
        return {response};
    }
    if (mode == 0x03) {
        if (segmented) {
            std::vector<uint8_t> response{0x43, uint8_t(engine_.dtcs.size())};
            for (uint16_t dtc : engine_.dtcs) {
                response.push_back(uint8_t(dtc >> 8));
                response.push_back(uint8_t(dtc));
            }
            return {response};
        }
        std::vector<std::vector<uint8_t>> out;
        // Each message holds three codes, filled up with zeros. Four codes give two messages, the
        // second with one code and two empty places; the i == 0 test yields one all-zero message
        // when no codes are stored.
        for (size_t i = 0; i == 0 || i < engine_.dtcs.size(); i += 3) {
            std::vector<uint8_t> response{0x43};
            for (size_t k = i; k < i + 3; ++k) {
                const uint16_t dtc = k < engine_.dtcs.size() ? engine_.dtcs[k] : 0;
                response.push_back(uint8_t(dtc >> 8));
                response.push_back(uint8_t(dtc));
            }
            out.push_back(response);
        }
        return out;
    }
    if (mode == 0x04) {
        engine_.dtcs.clear();
        return {{0x44}};
    }
    if (mode == 0x09 && request.size() >= 2) {
        const uint8_t pid = request[1];
        if (pid == 0x00) {
            return {{0x49, 0x00, 0x54, 0x00, 0x00, 0x00}};  // 0x02 VIN and 0x04 calibration ID
        }
        const char* text = pid == 0x02 ? kVehicleVin : pid == 0x04 ? kCalibrationId : nullptr;
        if (!text)
            return {};
        const size_t n = std::strlen(text);
        if (segmented) {
            std::vector<uint8_t> response{0x49, pid, 0x01};
            response.insert(response.end(), text, text + n);
            return {response};
        }
        // Four bytes per message, numbered, the VIN padded in front to 20 bytes.
        std::vector<uint8_t> padded(pid == 0x02 ? 3 : 0, 0x00);
        padded.insert(padded.end(), text, text + n);
        std::vector<std::vector<uint8_t>> out;
        // The padded VIN of 20 bytes gives five messages and the 16-character calibration ID gives
        // four, numbered from 1.
        for (size_t i = 0; i < padded.size(); i += 4) {
            std::vector<uint8_t> response{0x49, pid, uint8_t(i / 4 + 1)};
            for (size_t k = i; k < i + 4; ++k) response.push_back(k < padded.size() ? padded[k] : 0);
            out.push_back(response);
        }
        return out;
    }
    return {};
}

}  // namespace qlq::sim
