// obd: an OBD-II scan as scan tools do it: the network found by trying each in turn, every ECU that
// answers a functional request, the PIDs each one says it supports, its trouble codes, freeze frame
// and vehicle information; and clearing the codes on request.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "commands/obd_watch.h"
#include "diagnostic_link.h"
#include "obd_answers.h"
#include "obd_link.h"
#include "obd_pids.h"
#include "session.h"

namespace qlq::app {
namespace {

// What the report says of one ECU, in the order it is printed.
struct EcuReport {
    std::vector<std::pair<std::string, std::string>> lines;
    void Add(const std::string& label, const std::string& value) { lines.push_back({label, value}); }
};

class ObdScan {
  public:
    explicit ObdScan(ObdLink& link) : link_(link) {
        for (const auto& [ecu, answer] : link.found()) ecus_.insert(ecu);
    }

    void Run() {
        VehicleInformation();
        CurrentData();
        for (const auto& [mode, label] : std::vector<std::pair<uint8_t, const char*>>{
                 {0x03, "Stored DTCs"}, {0x07, "Pending DTCs"}, {0x0A, "Permanent DTCs"}})
            Codes(mode, label);
        FreezeFrame();
    }

    void Print() const {
        for (const EcuId& ecu : ecus_) {
            const auto name = names_.find(ecu);
            std::printf("\nECU %s%s\n", ecu.c_str(),
                        name != names_.end() ? (" (" + name->second + ")").c_str() : "");
            for (const auto& [label, value] : reports_.at(ecu).lines)
                std::printf("  %-36s %s\n", (label + ":").c_str(), value.c_str());
        }
    }

  private:
    // Mode 01: every supported PID, asked only of the ECUs that support it.
    void CurrentData() {
        std::map<EcuId, std::vector<uint8_t>> supported = SupportedPids(link_);
        for (const EcuId& ecu : ecus_) reports_[ecu].Add("Supported PIDs", PidList(supported[ecu]));
        for (unsigned pid = 0x01; pid <= 0xFF; ++pid) {
            if (pid % 0x20 == 0)
                continue;  // the bitmaps
            const std::set<EcuId> asked = Supporting(supported, uint8_t(pid));
            if (asked.empty())
                continue;
            const std::vector<uint8_t> request{0x01, uint8_t(pid)};
            const Answers answers = link_.Ask(request, asked);
            for (const EcuId& ecu : asked) {
                const std::vector<uint8_t>* a = Positive(answers, ecu, request, 3);
                reports_[ecu].Add(PidName(uint8_t(pid)),
                                  a ? PidValue(uint8_t(pid), std::vector<uint8_t>(a->begin() + 2, a->end()))
                                    : Failure(answers, ecu));
            }
        }
    }

    void Codes(uint8_t mode, const char* label) {
        const Answers answers = link_.Ask({mode}, ecus_);
        for (const EcuId& ecu : ecus_) {
            const std::vector<uint8_t>* a = Positive(answers, ecu, {mode}, 2);
            if (!a || a->size() < 2 + 2 * size_t{(*a)[1]}) {
                reports_[ecu].Add(label, a ? "malformed answer " + HexText(*a) : Failure(answers, ecu));
                continue;
            }
            std::string list;
            for (size_t i = 0; i < (*a)[1]; ++i)
                list += (i ? " " : "") + DtcText((*a)[2 + 2 * i], (*a)[3 + 2 * i]);
            reports_[ecu].Add(label, list.empty() ? "none" : list);
        }
    }

    // Mode 02, frame 0: the code that stored it, then the PIDs its bitmap lists.
    void FreezeFrame() {
        const Answers dtcs = link_.Ask({0x02, 0x02, 0x00}, ecus_);
        std::set<EcuId> stored;
        for (const EcuId& ecu : ecus_) {
            const std::vector<uint8_t>* a = Positive(dtcs, ecu, {0x02, 0x02}, 5);
            if (!a || ((*a)[3] == 0 && (*a)[4] == 0)) {
                reports_[ecu].Add("Freeze frame", a ? "none stored" : Failure(dtcs, ecu));
                continue;
            }
            reports_[ecu].Add("Freeze frame", "stored by " + DtcText((*a)[3], (*a)[4]));
            stored.insert(ecu);
        }
        if (stored.empty())
            return;
        const Answers bitmaps = link_.Ask({0x02, 0x00, 0x00}, stored);
        std::map<EcuId, std::vector<uint8_t>> supported;
        for (const EcuId& ecu : stored)
            if (const std::vector<uint8_t>* a = Positive(bitmaps, ecu, {0x02, 0x00}, 7))
                supported[ecu] = BitmapPids(*a, 3, 0);
        for (unsigned pid = 0x03; pid < 0x20; ++pid) {
            const std::set<EcuId> asked = Supporting(supported, uint8_t(pid));
            if (asked.empty())
                continue;
            const std::vector<uint8_t> request{0x02, uint8_t(pid), 0x00};
            const Answers answers = link_.Ask(request, asked);
            for (const EcuId& ecu : asked) {
                const std::vector<uint8_t>* a = Positive(answers, ecu, request, 4);
                reports_[ecu].Add("  " + PidName(uint8_t(pid)),
                                  a ? PidValue(uint8_t(pid), std::vector<uint8_t>(a->begin() + 3, a->end()))
                                    : Failure(answers, ecu));
            }
        }
    }

    // Mode 09: VIN (02), calibration IDs (04), CVNs (06), ECU name (0A), where each ECU says so.
    void VehicleInformation() {
        const Answers bitmaps = link_.Ask({0x09, 0x00}, ecus_);
        std::map<EcuId, std::vector<uint8_t>> supported;
        for (const EcuId& ecu : ecus_)
            if (const std::vector<uint8_t>* a = Positive(bitmaps, ecu, {0x09, 0x00}, 6))
                supported[ecu] = BitmapPids(*a, 2, 0);
        const struct {
            uint8_t pid;
            const char* label;
            size_t itemSize;  // 0: text of any length
            bool text;
        } kItems[] = {{0x02, "VIN", 17, true},
                      {0x04, "Calibration IDs", 16, true},
                      {0x06, "CVNs", 4, false},
                      {0x0A, "ECU name", 20, true}};
        for (const auto& item : kItems) {
            const std::set<EcuId> asked = Supporting(supported, item.pid);
            if (asked.empty())
                continue;
            const std::vector<uint8_t> request{0x09, item.pid};
            const Answers answers = link_.Ask(request, asked);
            for (const EcuId& ecu : asked) {
                const std::vector<uint8_t>* a = Positive(answers, ecu, request, 3);
                if (!a) {
                    reports_[ecu].Add(item.label, Failure(answers, ecu));
                    continue;
                }
                std::string value;
                for (size_t at = 3; at < a->size(); at += item.itemSize) {
                    const std::vector<uint8_t> data(
                        a->begin() + static_cast<std::ptrdiff_t>(at),
                        a->begin() + static_cast<std::ptrdiff_t>(std::min(a->size(), at + item.itemSize)));
                    std::string one;
                    if (item.text) {
                        for (uint8_t b : data)
                            if (b >= 0x20 && b < 0x7F)
                                one += static_cast<char>(b);
                    } else {
                        one = HexText(data);
                        one.erase(std::remove(one.begin(), one.end(), ' '), one.end());
                    }
                    value += (value.empty() ? "" : " ") + one;
                }
                reports_[ecu].Add(item.label, value);
                if (item.pid == 0x0A)
                    names_[ecu] = value;
            }
        }
    }

    ObdLink& link_;
    std::set<EcuId> ecus_;
    std::map<EcuId, EcuReport> reports_;
    std::map<EcuId, std::string> names_;
};

std::vector<ObdProtocol> Candidates(const Arguments& args, std::optional<uint32_t>& baud) {
    if (const auto b = args.Option("baud")) {
        baud = ParseUnsigned(*b, "--baud");
        if (*baud == 0)
            throw UsageError("--baud must be above 0");
    }
    const auto name = args.Option("protocol");
    std::vector<ObdProtocol> candidates;
    for (const ObdProtocol& p : ObdProtocols()) {
        if (name && *name != p.name && !(*name == "iso15765" && p.protocolId == ISO15765))
            continue;
        // With a rate given, each network is tried once at it.
        if (baud && std::any_of(candidates.begin(), candidates.end(),
                                [&](const ObdProtocol& c) { return std::string(c.name) == p.name; }))
            continue;
        candidates.push_back(p);
    }
    if (candidates.empty())
        throw UsageError("unknown --protocol \"" + *name + "\"; use " + ObdProtocolNames() + " or iso15765");
    return candidates;
}

}  // namespace

int RunObd(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"protocol", "baud", "interval", "csv"}, {"yes"});
    const PortAndWords split = SplitPort(args.positional());
    const std::string action = split.words.empty() ? "report" : split.words[0];
    if (action != "report" && action != "clear" && action != "watch")
        throw UsageError("obd takes report (the default), clear --yes or watch PID...");
    if (action != "watch" && split.words.size() > 1)
        throw UsageError("unexpected argument \"" + split.words[1] + "\" after obd " + action);
    if (action == "clear" && !args.Flag("yes"))
        throw UsageError(
            "obd clear erases the trouble codes, freeze frames and readiness of every ECU; add --yes");
    if (action != "clear" && args.Flag("yes"))
        throw UsageError("option --yes belongs to obd clear");
    for (const char* option : {"interval", "csv"})
        if (action != "watch" && args.Option(option))
            throw UsageError(std::string("option --") + option + " belongs to obd watch");
    std::optional<uint32_t> baud;
    const std::vector<ObdProtocol> candidates = Candidates(args, baud);
    WatchOptions watch;
    std::ofstream csv;
    if (action == "watch") {
        watch = ParseWatchOptions(std::vector<std::string>(split.words.begin() + 1, split.words.end()), args);
        if (const auto path = args.Option("csv"))
            csv = OpenLog(*path);
    }

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, split.port);
    const std::unique_ptr<ObdLink> link = DetectObd(device, candidates, baud);
    if (!link)
        throw SessionError("no ECU answered on any of the networks tried (is the ignition on?)");
    std::printf("Protocol: %s\n", link->Description().c_str());
    std::string ecus;
    for (const auto& [ecu, answer] : link->found()) ecus += (ecus.empty() ? "" : ", ") + ecu;
    std::printf("ECUs answering: %s\n", ecus.c_str());
    if (action == "clear") {
        std::set<EcuId> all;
        for (const auto& [ecu, answer] : link->found()) all.insert(ecu);
        const Answers answers = link->Ask({0x04}, all);
        for (const EcuId& ecu : all)
            std::printf(
                "ECU %s: %s\n", ecu.c_str(),
                Positive(answers, ecu, {0x04}, 1) ? "trouble codes cleared" : Failure(answers, ecu).c_str());
    } else if (action == "watch") {
        WatchPids(*link, watch, csv.is_open() ? &csv : nullptr);
    } else {
        ObdScan scan(*link);
        scan.Run();
        scan.Print();
    }
    link->Close();
    device.Close();
    return 0;
}

}  // namespace qlq::app
