#include "obd_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "diagnostic_link.h"
#include "j2534_names.h"

namespace qlq::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint32_t kPendingWaitMs = 5000;
constexpr size_t kMaxCanEcus = 8;  // 0x7E8..0x7EF, and as many flow-control filters on 29 bits

uint32_t MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

std::string HexId(uint32_t id, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, id);
    return text;
}

// After an answer on the older networks, further ECUs (or further messages of one answer) follow
// within P2max of it: 50 ms on ISO 9141-2 and ISO 14230-4, 100 ms on J1850. The silence that ends
// the wait adds a margin for the device's way to the host; it also covers the 55 ms (P3min) that
// the K-line needs before the next request.
constexpr uint32_t kDeviceMarginMs = 20;

uint32_t AnswerSilenceMs(uint32_t protocolId) {
    const uint32_t p2MaxMs = protocolId == J1850VPW || protocolId == J1850PWM ? 100 : 50;
    return p2MaxMs + kDeviceMarginMs;
}

bool IsFinal(const std::vector<uint8_t>& payload) {
    return !(payload.size() >= 3 && payload[0] == 0x7F && payload[2] == 0x78);
}

// ISO 15765-4: functional requests to 0x7DF or 0x18DB33F1, answers from 0x7E8.. or 0x18DAF1xx.
class CanObdLink : public ObdLink {
  public:
    CanObdLink(Device& device, const ObdProtocol& p, uint32_t baud)
        : channel_(device, ISO15765, p.extendedIds ? CAN_29BIT_ID : 0, baud),
          extended_(p.extendedIds),
          baud_(baud) {
        // Single-frame answers pass before the ECUs are known; each known ECU then gets its
        // flow-control filter so that its long answers arrive too.
        const std::vector<uint8_t> mask = IdBytes(extended_ ? 0xFFFFFF00u : 0xFFFFFFF8u);
        const std::vector<uint8_t> pattern = IdBytes(extended_ ? 0x18DAF100u : 0x7E8u);
        channel_.StartFilter(PASS_FILTER, mask, pattern, nullptr, Flags() & ~ISO15765_FRAME_PAD);
    }
    std::string Description() const override {
        return std::string("ISO 15765-4 CAN, ") + (extended_ ? "29-bit" : "11-bit") + " identifiers, " +
               std::to_string(baud_ / 1000) + " kbit/s";
    }
    std::map<EcuId, std::vector<uint8_t>> Ask(const std::vector<uint8_t>& request,
                                              const std::set<EcuId>& expected) override {
        std::vector<uint8_t> bytes = IdBytes(extended_ ? 0x18DB33F1u : 0x7DFu);
        bytes.insert(bytes.end(), request.begin(), request.end());
        PASSTHRU_MSG msg = MakeMessage(ISO15765, bytes, Flags());
        channel_.Write(msg, kWriteTimeoutMs);
        // P2 of ISO 15765-4 is 50 ms; a generous margin for the device's own way.
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(expected.empty() ? 300 : 500);
        std::map<EcuId, std::vector<uint8_t>> answers;
        std::vector<PASSTHRU_MSG> in(1);
        const uint8_t service = request[0];
        for (;;) {
            const bool all =
                !expected.empty() && std::all_of(expected.begin(), expected.end(), [&](const EcuId& e) {
                    const auto it = answers.find(e);
                    return it != answers.end() && IsFinal(it->second);
                });
            const uint32_t left = MsLeft(deadline);
            if (all || left == 0)
                break;
            if (channel_.Read(in, left) == 0)
                continue;
            if (in[0].RxStatus & (TX_MSG_TYPE | TX_INDICATION | START_OF_MESSAGE))
                continue;
            const std::vector<uint8_t> b = MessageBytes(in[0]);
            if (b.size() < 5)
                continue;
            const uint32_t id =
                (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
            std::vector<uint8_t> payload(b.begin() + 4, b.end());
            const bool forUs = payload[0] == uint8_t(service + 0x40) ||
                               (payload[0] == 0x7F && payload.size() >= 3 && payload[1] == service);
            if (!forUs)
                continue;
            if (!IsFinal(payload))
                deadline = Clock::now() + std::chrono::milliseconds(kPendingWaitMs);
            const EcuId ecu = HexId(id, extended_ ? 8 : 3);
            answers[ecu] = std::move(payload);
            AddFlowControl(id);
        }
        return answers;
    }
    void Close() override { channel_.Disconnect(); }

  private:
    uint32_t Flags() const { return ISO15765_FRAME_PAD | (extended_ ? CAN_29BIT_ID : 0); }
    void AddFlowControl(uint32_t responseId) {
        if (flowControl_.count(responseId) || flowControl_.size() >= kMaxCanEcus)
            return;
        const uint32_t requestId = extended_ ? 0x18DA00F1u | ((responseId & 0xFF) << 8) : responseId - 8;
        const std::vector<uint8_t> fc = IdBytes(requestId);
        channel_.StartFilter(FLOW_CONTROL_FILTER, IdBytes(0xFFFFFFFFu), IdBytes(responseId), &fc,
                             Flags() & ~ISO15765_FRAME_PAD);
        flowControl_.insert(responseId);
    }

    Channel channel_;
    bool extended_;
    uint32_t baud_;
    std::set<uint32_t> flowControl_;
};

// An initialisation of the K-line that no ECU answered: the probe's "no answer", as on CAN.
class NoInitAnswer : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The device fails an initialisation with ERR_FAILED or ERR_TIMEOUT when no ECU answered it; any
// other status is the device's own failure.
void CheckInit(const PassThruFunctions& api, const char* call, long status) {
    if (status == ERR_FAILED || status == ERR_TIMEOUT)
        throw NoInitAnswer(call);
    CheckStatus(api, call, status);
}

// ISO 9141-2, ISO 14230-4 and J1850: one message per item, the ECU's address in the header.
class SerialObdLink : public ObdLink {
  public:
    SerialObdLink(Device& device, const ObdProtocol& p, uint32_t baud)
        : channel_(device, p.protocolId, 0, baud), protocol_(p), baud_(baud) {
        channel_.StartFilter(PASS_FILTER, {0x00}, {0x00});
        const PassThruFunctions& api = device.api();
        if (p.protocolId == ISO9141) {
            unsigned char address = 0x33;
            unsigned char keywords[2] = {};
            SBYTE_ARRAY in{1, &address}, out{2, keywords};
            CheckInit(api, "PassThruIoctl(FIVE_BAUD_INIT)",
                      api.PassThruIoctl(channel_.id(), FIVE_BAUD_INIT, &in, &out));
        } else if (p.protocolId == ISO14230) {
            PASSTHRU_MSG start = MakeMessage(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
            PASSTHRU_MSG answer = {};
            CheckInit(api, "PassThruIoctl(FAST_INIT)",
                      api.PassThruIoctl(channel_.id(), FAST_INIT, &start, &answer));
        } else if (p.protocolId == J1850PWM) {
            unsigned char address = 0x6B;  // the tester's functional address of OBD-II answers
            SBYTE_ARRAY in{1, &address};
            CheckStatus(api, "PassThruIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE)",
                        api.PassThruIoctl(channel_.id(), ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &in, nullptr));
        }
    }
    std::string Description() const override {
        return std::string(protocol_.description) + ", " + std::to_string(baud_) + " bit/s";
    }
    std::map<EcuId, std::vector<uint8_t>> Ask(const std::vector<uint8_t>& request,
                                              const std::set<EcuId>& expected) override {
        std::vector<uint8_t> bytes;
        switch (protocol_.protocolId) {
            case ISO14230:
                bytes = {uint8_t(0xC0 | request.size()), 0x33, 0xF1};
                break;
            case J1850PWM:
                bytes = {0x61, 0x6A, 0xF1};
                break;
            default:
                bytes = {0x68, 0x6A, 0xF1};
        }
        bytes.insert(bytes.end(), request.begin(), request.end());
        PASSTHRU_MSG msg = MakeMessage(protocol_.protocolId, bytes);
        channel_.Write(msg, kWriteTimeoutMs);
        // Several messages may make up one ECU's answer: the wait ends a while after the last one.
        const auto silence = std::chrono::milliseconds(AnswerSilenceMs(protocol_.protocolId));
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(expected.empty() ? 500 : 700);
        std::map<EcuId, std::vector<std::vector<uint8_t>>> messages;
        std::vector<PASSTHRU_MSG> in(1);
        const uint8_t service = request[0];
        while (const uint32_t left = MsLeft(deadline)) {
            if (channel_.Read(in, left) == 0)
                continue;
            if (in[0].RxStatus & TX_MSG_TYPE)
                continue;
            std::vector<uint8_t> b = MessageBytes(in[0]);
            b.resize(std::min<size_t>(b.size(), in[0].ExtraDataIndex));  // the checksum or CRC is extra data
            const size_t header =
                protocol_.protocolId == ISO14230 && (b.empty() || (b[0] & 0x3F) == 0) ? 4 : 3;
            if (b.size() <= header)
                continue;
            std::vector<uint8_t> payload(b.begin() + static_cast<std::ptrdiff_t>(header), b.end());
            if (payload[0] != uint8_t(service + 0x40) &&
                !(payload[0] == 0x7F && payload.size() >= 3 && payload[1] == service))
                continue;
            messages[HexId(b[2], 2)].push_back(std::move(payload));
            deadline = std::min(deadline + std::chrono::milliseconds(500), Clock::now() + silence);
        }
        std::map<EcuId, std::vector<uint8_t>> answers;
        for (auto& [ecu, list] : messages) answers[ecu] = Combine(request, list);
        return answers;
    }
    void Close() override { channel_.Disconnect(); }

  private:
    // The ISO 15765 form of an answer that came in several messages.
    static std::vector<uint8_t> Combine(const std::vector<uint8_t>& request,
                                        const std::vector<std::vector<uint8_t>>& list) {
        const std::vector<uint8_t>& first = list.front();
        const uint8_t mode = request[0];
        if (first[0] == 0x7F)
            return first;
        if (mode == 0x03 || mode == 0x07 || mode == 0x0A) {
            std::vector<uint8_t> codes;
            for (const auto& m : list)
                for (size_t i = 1; i + 1 < m.size(); i += 2)
                    if (m[i] || m[i + 1]) {
                        codes.push_back(m[i]);
                        codes.push_back(m[i + 1]);
                    }
            std::vector<uint8_t> out{first[0], uint8_t(codes.size() / 2)};
            out.insert(out.end(), codes.begin(), codes.end());
            return out;
        }
        if (mode == 0x09 && first.size() >= 3) {
            // 49 PID N DATA: message N of the item, four data bytes each.
            std::vector<std::vector<uint8_t>> sorted = list;
            std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a[2] < b[2]; });
            std::vector<uint8_t> data;
            for (const auto& m : sorted) data.insert(data.end(), m.begin() + 3, m.end());
            if (first[1] == 0x00)
                return std::vector<uint8_t>{0x49,
                                            0x00,
                                            data.size() > 0 ? data[0] : uint8_t(0),
                                            data.size() > 1 ? data[1] : uint8_t(0),
                                            data.size() > 2 ? data[2] : uint8_t(0),
                                            data.size() > 3 ? data[3] : uint8_t(0)};
            if (first[1] == 0x02)  // the VIN is padded in front to 20 bytes
                data.erase(data.begin(), data.begin() + std::min<size_t>(3, data.size()));
            std::vector<uint8_t> out{0x49, first[1], 0x01};
            out.insert(out.end(), data.begin(), data.end());
            return out;
        }
        return first;
    }

    Channel channel_;
    ObdProtocol protocol_;
    uint32_t baud_;
};

}  // namespace

const std::vector<ObdProtocol>& ObdProtocols() {
    static const std::vector<ObdProtocol> protocols = {
        {"iso15765-11", "ISO 15765-4 CAN, 11-bit identifiers", ISO15765, false, 500000},
        {"iso15765-29", "ISO 15765-4 CAN, 29-bit identifiers", ISO15765, true, 500000},
        {"iso15765-11", "ISO 15765-4 CAN, 11-bit identifiers", ISO15765, false, 250000},
        {"iso15765-29", "ISO 15765-4 CAN, 29-bit identifiers", ISO15765, true, 250000},
        {"iso9141", "ISO 9141-2 (five-baud initialisation)", ISO9141, false, 10400},
        {"iso14230", "ISO 14230-4 KWP2000 (fast initialisation)", ISO14230, false, 10400},
        {"j1850vpw", "SAE J1850 VPW", J1850VPW, false, 10400},
        {"j1850pwm", "SAE J1850 PWM", J1850PWM, false, 41600},
    };
    return protocols;
}

std::string ObdProtocolNames() {
    return "iso15765-11|iso15765-29|iso9141|iso14230|j1850vpw|j1850pwm";
}

std::unique_ptr<ObdLink> DetectObd(Device& device, const std::vector<ObdProtocol>& candidates,
                                   std::optional<uint32_t> baud) {
    for (const ObdProtocol& p : candidates) {
        const uint32_t rate = baud.value_or(p.baud);
        std::fprintf(stderr, "Trying %s at %u bit/s... ", p.description, rate);
        std::fflush(stderr);
        std::unique_ptr<ObdLink> link;
        try {
            if (p.protocolId == ISO15765)
                link = std::make_unique<CanObdLink>(device, p, rate);
            else
                link = std::make_unique<SerialObdLink>(device, p, rate);
            std::map<EcuId, std::vector<uint8_t>> answers = link->Ask({0x01, 0x00}, {});
            for (auto it = answers.begin(); it != answers.end();)
                it = it->second.size() >= 6 && it->second[0] == 0x41 ? std::next(it) : answers.erase(it);
            if (!answers.empty()) {
                std::fprintf(stderr, "%zu ECU%s answered.\n", answers.size(), answers.size() == 1 ? "" : "s");
                link->found_ = std::move(answers);
                return link;
            }
            std::fprintf(stderr, "no answer.\n");
            link->Close();
        } catch (const NoInitAnswer&) {
            std::fprintf(stderr, "no answer.\n");
        } catch (const J2534Error& e) {
            // A network the device cannot open, or an initialisation no ECU answered.
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    return nullptr;
}

}  // namespace qlq::app
