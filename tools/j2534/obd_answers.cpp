#include "obd_answers.h"

#include <algorithm>
#include <cstdio>

#include "commands/command_support.h"
#include "diagnostic_link.h"

namespace qlq::app {

std::string Failure(const Answers& answers, const EcuId& ecu) {
    const auto it = answers.find(ecu);
    if (it == answers.end())
        return "no answer";
    if (it->second.size() < 3 || it->second[0] != 0x7F)
        return "malformed answer " + HexText(it->second);
    char text[96];
    std::snprintf(text, sizeof text, "refused: %s (NRC 0x%02X)", NrcName(it->second[2]).c_str(),
                  it->second[2]);
    return text;
}

const std::vector<uint8_t>* Positive(const Answers& answers, const EcuId& ecu,
                                     const std::vector<uint8_t>& request, size_t minimum) {
    const auto it = answers.find(ecu);
    if (it == answers.end() || it->second.size() < minimum || it->second[0] != uint8_t(request[0] + 0x40))
        return nullptr;
    if (request.size() >= 2 && it->second[1] != request[1])
        return nullptr;
    return &it->second;
}

std::vector<uint8_t> BitmapPids(const std::vector<uint8_t>& answer, size_t at, uint8_t base) {
    std::vector<uint8_t> pids;
    for (unsigned n = 1; n <= 32; ++n)
        if (answer[at + (n - 1) / 8] & (0x80 >> ((n - 1) % 8)))
            pids.push_back(static_cast<uint8_t>(base + n));
    return pids;
}

std::string PidList(const std::vector<uint8_t>& pids) {
    std::string text;
    char pid[4];
    for (uint8_t p : pids) {
        std::snprintf(pid, sizeof pid, "%02X", p);
        text += (text.empty() ? "" : " ") + std::string(pid);
    }
    return text.empty() ? "none" : text;
}

std::set<EcuId> Supporting(const std::map<EcuId, std::vector<uint8_t>>& supported, uint8_t pid) {
    std::set<EcuId> ecus;
    for (const auto& [ecu, pids] : supported)
        if (std::find(pids.begin(), pids.end(), pid) != pids.end())
            ecus.insert(ecu);
    return ecus;
}

std::map<EcuId, std::vector<uint8_t>> SupportedPids(ObdLink& link) {
    std::map<EcuId, std::vector<uint8_t>> supported;
    Answers bitmaps = link.found();
    for (unsigned base = 0x00; base <= 0xE0; base += 0x20) {
        std::set<EcuId> more;
        for (const auto& [ecu, detection] : link.found()) {
            const std::vector<uint8_t>* a = Positive(bitmaps, ecu, {0x01, uint8_t(base)}, 6);
            if (!a)
                continue;
            const std::vector<uint8_t> pids = BitmapPids(*a, 2, uint8_t(base));
            supported[ecu].insert(supported[ecu].end(), pids.begin(), pids.end());
            if (!pids.empty() && pids.back() == base + 0x20)
                more.insert(ecu);
        }
        if (more.empty() || base == 0xE0)
            break;
        bitmaps = link.Ask({0x01, uint8_t(base + 0x20)}, more);
    }
    return supported;
}

}  // namespace qlq::app
