// uds: the ISO 14229 services a technician uses on one ECU, and a reflash in the standard sequence:
// programming session, security access, erase, request download, transfer data, transfer exit, the
// ECU's check routine and a reset.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "diagnostic_link.h"
#include "flash_image.h"
#include "foundation/byte_order.h"
#include "platform/process.h"
#include "progress.h"
#include "security_key.h"
#include "session.h"

namespace qlq::app {
namespace {

// Tester present without an answer (0x3E, suppress positive response) keeps a non-default session
// open while a long sequence runs; the ECU drops back to its default session without it.
constexpr uint32_t kTesterPresentIntervalMs = 2000;
// A block's service byte and counter.
constexpr size_t kTransferHeader = 2;
constexpr uint16_t kDefaultEraseRoutine = 0xFF00;
constexpr uint16_t kDefaultCheckRoutine = 0x0202;
// One read memory by address answer holds this much with its service byte in one ISO 15765 message.
constexpr uint32_t kReadMemoryPiece = 4094;
constexpr uint32_t kMaxMemoryRead = 64u << 20;

const std::set<std::string> kLinkOptions = {"address", "ext-address", "baud"};
const std::set<std::string> kKeyOptions = {"key-program", "key-library", "key-algorithm", "key-timeout"};

// The key source of --key-program, --key-library or --key-algorithm, checked now; `what` names the
// action in the message when none is given.
std::unique_ptr<KeySource> KeySourceOption(const Arguments& args, const std::string& what) {
    KeyOptions options;
    options.program = args.Option("key-program").value_or("");
    options.library = args.Option("key-library").value_or("");
    options.algorithm = args.Option("key-algorithm").value_or("");
    if (const auto timeout = args.Option("key-timeout")) {
        if (options.program.empty())
            throw UsageError("--key-timeout belongs to --key-program");
        options.programTimeoutMs = static_cast<uint32_t>(ParseSeconds(*timeout, "--key-timeout") * 1000);
    }
    std::unique_ptr<KeySource> keys = MakeKeySource(options);
    if (!keys)
        throw UsageError(what + " needs --key-program, --key-library or --key-algorithm for security access");
    return keys;
}

std::set<std::string> With(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

size_t BytesFor(uint32_t value) {
    size_t n = 1;
    while (n < 4 && (value >> (8 * n)) != 0) ++n;
    return n;
}

// addressAndLengthFormatIdentifier with the address and the size in as few bytes as they need.
std::vector<uint8_t> AddressAndSize(uint32_t address, uint32_t size) {
    const size_t addressBytes = BytesFor(address), sizeBytes = BytesFor(size);
    std::vector<uint8_t> out{static_cast<uint8_t>((sizeBytes << 4) | addressBytes)};
    AppendBE(out, address, addressBytes);
    AppendBE(out, size, sizeBytes);
    return out;
}

// `head`, then [first, last). The room is reserved first: GCC 12 takes an insert into a vector built
// from a short initializer list for a write out of its bounds.
template <typename Iterator>
std::vector<uint8_t> Joined(std::initializer_list<uint8_t> head, Iterator first, Iterator last) {
    std::vector<uint8_t> out;
    out.reserve(head.size() + static_cast<size_t>(std::distance(first, last)));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), first, last);
    return out;
}

std::vector<uint8_t> Joined(std::initializer_list<uint8_t> head, const std::vector<uint8_t>& tail) {
    return Joined(head, tail.begin(), tail.end());
}

std::string PrintableText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        if (b < 0x20 || b >= 0x7F)
            return "";
        text += static_cast<char>(b);
    }
    return text;
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A named value or a hex number: session and reset types.
uint8_t NamedByte(const std::string& text, const std::map<std::string, uint8_t>& names,
                  const std::string& what) {
    const auto it = names.find(text);
    if (it != names.end())
        return it->second;
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n.first;
    try {
        return static_cast<uint8_t>(ParseHex(text, what, 0x7F));
    } catch (const UsageError&) {
        throw UsageError(what + " is " + list + " or a hex number, not \"" + text + "\"");
    }
}

const std::map<std::string, uint8_t> kSessions = {
    {"default", 0x01}, {"programming", 0x02}, {"extended", 0x03}};
const std::map<std::string, uint8_t> kResets = {{"hard", 0x01}, {"key-off-on", 0x02}, {"soft", 0x03}};

// A requestSeed sub-function: odd, 0x01 to 0x7D.
uint8_t SecurityLevel(const std::string& text, const std::string& what) {
    const uint8_t level = static_cast<uint8_t>(ParseHex(text, what, 0x7D));
    if (level % 2 == 0)
        throw UsageError(what + " is the requestSeed sub-function, an odd number such as 01");
    return level;
}

// Services whose sub-function byte carries the "suppress positive response" bit (0x80).
bool SuppressesPositiveResponse(const std::vector<uint8_t>& request) {
    static const std::set<uint8_t> kWithSubFunction = {0x10, 0x11, 0x27, 0x28, 0x29, 0x31,
                                                       0x3E, 0x83, 0x84, 0x85, 0x86, 0x87};
    return request.size() >= 2 && kWithSubFunction.count(request[0]) && (request[1] & 0x80);
}

// A functional request goes out as one frame, which holds at most 7 bytes.
void CheckFunctional(const std::vector<std::vector<uint8_t>>& requests) {
    for (const std::vector<uint8_t>& request : requests)
        if (request.size() > 7)
            throw UsageError("a functional request is one CAN frame of at most 7 bytes, not " +
                             HexText(request));
}

std::vector<uint8_t> Expect(DiagnosticLink& link, const std::vector<uint8_t>& request, size_t minimum,
                            const char* what) {
    std::vector<uint8_t> answer = link.Request(request);
    if (answer.size() < minimum)
        throw SessionError(std::string("malformed answer to ") + what + ": " + HexText(answer));
    return answer;
}

void EnterSession(DiagnosticLink& link, uint8_t session) {
    Expect(link, {0x10, session}, 2, "diagnostic session control");
    std::printf("Session 0x%02X open\n", session);
}

uint16_t ParseDid(const std::string& text) {
    return static_cast<uint16_t>(ParseHex(text, "data identifier", 0xFFFF));
}

// A routine's start and its answer: the routine info and status record after the identifier.
std::vector<uint8_t> RunRoutine(DiagnosticLink& link, uint8_t control, uint16_t routine,
                                const std::vector<uint8_t>& args) {
    const std::vector<uint8_t> request =
        Joined({0x31, control, uint8_t(routine >> 8), uint8_t(routine)}, args);
    const std::vector<uint8_t> answer = Expect(link, request, 4, "routine control");
    if (ReadBE(answer.data() + 2, 2) != routine)
        throw SessionError("the ECU answered for routine 0x" + Hex(ReadBE(answer.data() + 2, 2), 4) + ": " +
                           HexText(answer));
    return std::vector<uint8_t>(answer.begin() + 4, answer.end());
}

void Unlock(DiagnosticLink& link, uint8_t level, KeySource& keys) {
    const std::vector<uint8_t> seedAnswer = Expect(link, {0x27, level}, 3, "security access (seed)");
    const std::vector<uint8_t> seed(seedAnswer.begin() + 2, seedAnswer.end());
    if (std::all_of(seed.begin(), seed.end(), [](uint8_t b) { return b == 0; })) {
        std::printf("Security level 0x%02X already unlocked\n", level);
        return;
    }
    const std::vector<uint8_t> keyRequest =
        Joined({0x27, static_cast<uint8_t>(level + 1)}, keys.Key(level, seed));
    Expect(link, keyRequest, 2, "security access (key)");
    std::printf("Security access level 0x%02X granted (%s)\n", level, keys.Describe().c_str());
}

std::string DtcText(const std::vector<uint8_t>& b, size_t at) {
    static const char kSystems[] = {'P', 'C', 'B', 'U'};
    char text[16];
    std::snprintf(text, sizeof text, "%c%X%X%02X-%02X", kSystems[b[at] >> 6], (b[at] >> 4) & 0x3, b[at] & 0xF,
                  b[at + 1], b[at + 2]);
    return text;
}

std::string StatusText(uint8_t status) {
    static const char* kBits[] = {"testFailed",
                                  "testFailedThisOperationCycle",
                                  "pendingDTC",
                                  "confirmedDTC",
                                  "testNotCompletedSinceLastClear",
                                  "testFailedSinceLastClear",
                                  "testNotCompletedThisOperationCycle",
                                  "warningIndicatorRequested"};
    std::string text;
    for (int bit = 0; bit < 8; ++bit)
        if (status & (1u << bit))
            text += std::string(text.empty() ? "" : " ") + kBits[bit];
    return text.empty() ? "no status bit" : text;
}

struct Target {
    std::string port;
    EcuAddress address;
    uint32_t baud = 500000;
};

// One connected link to the ECU for an action, closed in order at the end.
class UdsSession {
  public:
    UdsSession(const Context& context, const Target& target)
        : library_(LoadLibrary(context.libraryPath, context.integers)),
          device_(*library_, target.port),
          link_(device_, target.address, target.baud) {}
    DiagnosticLink& link() { return link_; }
    // Tester present from now on, until Close.
    void KeepAlive() {
        PASSTHRU_MSG testerPresent = link_.MessageTo({0x3E, 0x80});
        periodic_ = link_.channel().StartPeriodic(testerPresent, kTesterPresentIntervalMs);
    }
    int Close() {
        if (periodic_)
            link_.channel().StopPeriodic(periodic_);
        link_.channel().Disconnect();
        device_.Close();
        return 0;
    }

  private:
    std::unique_ptr<PassThruLibrary> library_;
    Device device_;
    DiagnosticLink link_;
    unsigned long periodic_ = 0;
};

// The download's settings, checked before anything is sent.
struct DownloadPlan {
    std::vector<ImageSegment> segments;
    uint8_t level = 0x01;
    std::unique_ptr<KeySource> keys;
    uint16_t eraseRoutine = kDefaultEraseRoutine;
    std::optional<std::vector<uint8_t>> eraseArgs;  // once, for all segments; else per segment
    std::optional<uint16_t> checkRoutine = kDefaultCheckRoutine;
    std::optional<std::vector<uint8_t>> checkArgs;
    bool reset = true;
    bool verify = false;                            // read every segment back by an upload
    std::vector<std::vector<uint8_t>> preRequests;  // sent before the programming session
    bool functionalPre = false;                     // to the functional identifier
};

std::vector<uint8_t> CheckArgs(const ImageSegment& s) {
    std::vector<uint8_t> args = AddressAndSize(s.address, static_cast<uint32_t>(s.bytes.size()));
    AppendBE(args, Crc32(s.bytes.data(), s.bytes.size()), 4);
    return args;
}

std::vector<uint8_t> RoutineRequest(uint16_t routine, const std::vector<uint8_t>& args) {
    return Joined({0x31, 0x01, uint8_t(routine >> 8), uint8_t(routine)}, args);
}

void PrintPlan(const DownloadPlan& plan, const Target& target) {
    int step = 1;
    std::printf("Plan for %s (dry run: nothing is sent)\n", EcuAddressText(target.address).c_str());
    for (const std::vector<uint8_t>& request : plan.preRequests)
        std::printf("  %d. pre-programming request%s: %s\n", step++,
                    plan.functionalPre ? " (functional)" : "", HexText(request).c_str());
    std::printf("  %d. programming session: 10 02, then tester present (3E 80) every %u ms\n", step++,
                kTesterPresentIntervalMs);
    std::printf("  %d. security access level 0x%02X: 27 %02X, key by %s, 27 %02X KEY\n", step++, plan.level,
                plan.level, plan.keys->Describe().c_str(), plan.level + 1);
    if (plan.eraseArgs)
        std::printf("  %d. erase: %s\n", step++,
                    HexText(RoutineRequest(plan.eraseRoutine, *plan.eraseArgs)).c_str());
    for (size_t i = 0; i < plan.segments.size(); ++i) {
        const ImageSegment& s = plan.segments[i];
        const uint32_t size = static_cast<uint32_t>(s.bytes.size());
        std::printf("  %d. segment %zu of %zu: %u bytes at 0x%08X\n", step++, i + 1, plan.segments.size(),
                    size, s.address);
        if (!plan.eraseArgs)
            std::printf("       erase: %s\n",
                        HexText(RoutineRequest(plan.eraseRoutine, AddressAndSize(s.address, size))).c_str());
        const std::vector<uint8_t> download = Joined({0x34, 0x00}, AddressAndSize(s.address, size));
        std::printf("       request download: %s\n", HexText(download).c_str());
        std::printf("       transfer data: 36 COUNTER DATA in blocks of the ECU's maximum length\n");
        std::printf("       request transfer exit: 37\n");
        if (plan.checkRoutine && !plan.checkArgs)
            std::printf("       check: %s (CRC-32 0x%08X)\n",
                        HexText(RoutineRequest(*plan.checkRoutine, CheckArgs(s))).c_str(),
                        Crc32(s.bytes.data(), s.bytes.size()));
    }
    if (plan.verify)
        std::printf("  %d. read every segment back (35 00 ADDRESS SIZE, 36 COUNTER, 37) and compare\n",
                    step++);
    if (plan.checkRoutine && plan.checkArgs)
        std::printf("  %d. check: %s\n", step++,
                    HexText(RoutineRequest(*plan.checkRoutine, *plan.checkArgs)).c_str());
    if (plan.reset)
        std::printf("  %d. ECU reset: 11 01\n", step++);
}

// A routine that must end with status 0x00 in the first byte of its status record.
void RequireRoutineSuccess(DiagnosticLink& link, uint16_t routine, const std::vector<uint8_t>& args,
                           const std::string& what) {
    const std::vector<uint8_t> status = RunRoutine(link, 0x01, routine, args);
    if (!status.empty() && status[0] != 0x00)
        throw SessionError(what + " failed: routine 0x" + Hex(routine, 4) + " reports status " +
                           HexText(status));
}

// Request download (0x34) or request upload (0x35) of [address, address + size); returns the data
// bytes per transfer block that the ECU takes or gives.
size_t RequestTransfer(DiagnosticLink& link, uint8_t service, uint32_t address, uint32_t size) {
    const char* what = service == 0x34 ? "request download" : "request upload";
    // Data format 0: neither compressed nor encrypted.
    const std::vector<uint8_t> request = Joined({service, 0x00}, AddressAndSize(address, size));
    const std::vector<uint8_t> answer = Expect(link, request, 2, what);
    const size_t lengthBytes = answer[1] >> 4;
    if (lengthBytes == 0 || lengthBytes > 4 || answer.size() < 2 + lengthBytes)
        throw SessionError(std::string("malformed answer to ") + what + ": " + HexText(answer));
    const uint32_t maxBlockLength = ReadBE(answer.data() + 2, lengthBytes);
    if (maxBlockLength <= kTransferHeader)
        throw SessionError("the ECU's block length " + std::to_string(maxBlockLength) +
                           " leaves no room for data");
    return std::min<size_t>(maxBlockLength - kTransferHeader, PASSTHRU_MSG_DATA_SIZE - 5 - kTransferHeader);
}

// An upload of [address, address + size) in the ECU's blocks, ended by request transfer exit.
std::vector<uint8_t> Upload(DiagnosticLink& link, uint32_t address, uint32_t size, Progress& progress) {
    RequestTransfer(link, 0x35, address, size);
    std::vector<uint8_t> memory;
    memory.reserve(size);
    for (uint8_t counter = 1; memory.size() < size; ++counter) {  // wraps from 0xFF to 0x00
        if (InterruptRequested())
            throw SessionError("upload interrupted");
        const std::vector<uint8_t> answer = Expect(link, {0x36, counter}, 2, "transfer data");
        if (answer[1] != counter)
            throw SessionError("the ECU sent block " + std::to_string(answer[1]) + " instead of " +
                               std::to_string(counter));
        if (answer.size() == 2 || memory.size() + answer.size() - 2 > size)
            throw SessionError("the ECU sent a block of " + std::to_string(answer.size() - 2) +
                               " bytes with " + std::to_string(size - memory.size()) +
                               " bytes left to upload");
        memory.insert(memory.end(), answer.begin() + 2, answer.end());
        progress.Update(memory.size());
    }
    Expect(link, {0x37}, 1, "request transfer exit");
    progress.Finish();
    return memory;
}

// How far a download got, so that a download cut short (an error, Ctrl+C) can say what state it
// left the ECU's memory in.
struct DownloadState {
    size_t segment = 0;           // the segment being erased or written (index)
    uint64_t segmentWritten = 0;  // its bytes the ECU confirmed
    bool erasing = false;         // an erase was asked for: memory may be blank
    bool erased = false;          // and the ECU confirmed it
    bool written = false;         // every segment was written
    bool verified = false;        // and the check routine confirmed it
};

std::string DownloadStateText(const DownloadPlan& plan, const DownloadState& state) {
    if (state.verified)
        return "The image was written and verified by the ECU; only the final step failed.";
    if (state.written)
        return "Every segment was written, but the image was not confirmed: do not rely on it; run the "
               "download again.";
    if (!state.erasing)
        return "Nothing was erased or written: the ECU's memory is as it was.";
    const ImageSegment& s = plan.segments[state.segment];
    char text[320];
    if (!state.erased) {
        std::snprintf(
            text, sizeof text,
            "The erase for segment %zu of %zu (0x%08X) was not confirmed: that memory may be blank%s. "
            "Run the download again before using the ECU.",
            state.segment + 1, plan.segments.size(), s.address,
            state.segment > 0 ? " (the segments before it were written)" : "");
        return text;
    }
    std::snprintf(
        text, sizeof text,
        "The ECU is NOT programmed: segment %zu of %zu (%zu bytes at 0x%08X) was erased and only %llu "
        "of its bytes were written%s. Run the download again before using the ECU.",
        state.segment + 1, plan.segments.size(), s.bytes.size(), s.address,
        static_cast<unsigned long long>(state.segmentWritten),
        state.segment > 0 ? " (the segments before it were written)" : "");
    return text;
}

void TransferSegment(DiagnosticLink& link, const ImageSegment& segment, size_t blockData, Progress& progress,
                     DownloadState& state) {
    uint8_t counter = 1;  // wraps from 0xFF to 0x00
    const std::vector<uint8_t>& image = segment.bytes;
    for (size_t offset = 0; offset < image.size(); offset += blockData, ++counter) {
        if (InterruptRequested())
            throw SessionError("download interrupted");
        const size_t size = std::min(blockData, image.size() - offset);
        const std::vector<uint8_t> request =
            Joined({0x36, counter}, image.begin() + static_cast<std::ptrdiff_t>(offset),
                   image.begin() + static_cast<std::ptrdiff_t>(offset + size));
        const std::vector<uint8_t> answer = Expect(link, request, 2, "transfer data");
        if (answer[1] != counter)
            throw SessionError("the ECU confirmed block " + std::to_string(answer[1]) + " instead of " +
                               std::to_string(counter));
        state.segmentWritten += size;
        progress.Update(state.segmentWritten);
    }
}

std::string SegmentLabel(size_t index, size_t count) {
    return "Segment " + std::to_string(index + 1) + " of " + std::to_string(count);
}

// Each segment uploaded again and compared with the image: the ECU's memory as it holds it, not
// only its own verdict.
void ReadBack(DiagnosticLink& link, const DownloadPlan& plan) {
    for (size_t i = 0; i < plan.segments.size(); ++i) {
        const ImageSegment& s = plan.segments[i];
        const uint32_t size = static_cast<uint32_t>(s.bytes.size());
        const std::string label = SegmentLabel(i, plan.segments.size());
        std::printf("%s: reading %u bytes back from 0x%08X\n", label.c_str(), size, s.address);
        Progress progress(label + " read-back", size, StandardOutputIsTerminal());
        const std::vector<uint8_t> memory = Upload(link, s.address, size, progress);
        const auto differ = std::mismatch(s.bytes.begin(), s.bytes.end(), memory.begin());
        if (differ.first != s.bytes.end()) {
            const size_t at = static_cast<size_t>(differ.first - s.bytes.begin());
            char text[160];
            std::snprintf(text, sizeof text,
                          "read-back of segment %zu differs at 0x%08X: written 0x%02X, read 0x%02X", i + 1,
                          static_cast<uint32_t>(s.address + at), *differ.first, *differ.second);
            throw SessionError(text);
        }
    }
    std::printf("Download verified by reading every segment back\n");
}

void WriteImage(DiagnosticLink& link, const DownloadPlan& plan, DownloadState& state) {
    if (plan.eraseArgs) {
        state.erasing = true;
        RequireRoutineSuccess(link, plan.eraseRoutine, *plan.eraseArgs, "erase");
        state.erased = true;
        std::printf("Memory erased\n");
    }
    for (size_t i = 0; i < plan.segments.size(); ++i) {
        const ImageSegment& s = plan.segments[i];
        const uint32_t size = static_cast<uint32_t>(s.bytes.size());
        state.segment = i;
        state.segmentWritten = 0;
        if (!plan.eraseArgs) {
            state.erasing = true;
            state.erased = false;
            RequireRoutineSuccess(link, plan.eraseRoutine, AddressAndSize(s.address, size), "erase");
            state.erased = true;
        }
        const size_t blockData = RequestTransfer(link, 0x34, s.address, size);
        const std::string label = SegmentLabel(i, plan.segments.size());
        std::printf("%s: %u bytes to 0x%08X in blocks of %zu bytes\n", label.c_str(), size, s.address,
                    blockData);
        std::fflush(stdout);
        Progress progress(label, size, StandardOutputIsTerminal());
        progress.Update(0);
        TransferSegment(link, s, blockData, progress, state);
        Expect(link, {0x37}, 1, "request transfer exit");
        progress.Finish();
    }
    state.written = true;
    if (plan.verify)
        ReadBack(link, plan);
    if (plan.checkRoutine) {
        if (plan.checkArgs) {
            RequireRoutineSuccess(link, *plan.checkRoutine, *plan.checkArgs, "check");
        } else {
            for (size_t i = 0; i < plan.segments.size(); ++i)
                RequireRoutineSuccess(link, *plan.checkRoutine, CheckArgs(plan.segments[i]),
                                      "check of segment " + std::to_string(i + 1));
        }
        std::printf("Download verified by the ECU's check routine 0x%04X\n", *plan.checkRoutine);
    }
    state.verified = plan.verify || plan.checkRoutine;
}

// The technician's own requests before the programming session (such as 10 03, 85 02, 28 03 01):
// each must be accepted; a functional one may go unanswered by this ECU.
void SendPreRequests(DiagnosticLink& link, const DownloadPlan& plan) {
    for (const std::vector<uint8_t>& request : plan.preRequests) {
        AskOptions options;
        options.functional = plan.functionalPre;
        options.answerOptional = plan.functionalPre || SuppressesPositiveResponse(request);
        const std::optional<std::vector<uint8_t>> answer = link.Ask(request, options);
        if (answer && IsNegativeResponse(*answer))
            throw SessionError("pre-programming request " + HexText(request) + ": " +
                               NegativeResponseText((*answer)[1], (*answer)[2]));
        std::printf("Pre-programming %s%s: %s\n", plan.functionalPre ? "(functional) " : "",
                    HexText(request).c_str(), answer ? HexText(*answer).c_str() : "no answer");
    }
}

int Download(const Context& context, const Target& target, const DownloadPlan& plan) {
    UdsSession session(context, target);
    DiagnosticLink& link = session.link();
    SendPreRequests(link, plan);
    EnterSession(link, 0x02);
    session.KeepAlive();
    Unlock(link, plan.level, *plan.keys);
    DownloadState state;
    try {
        WriteImage(link, plan, state);
        if (plan.reset) {
            Expect(link, {0x11, 0x01}, 2, "ECU reset");
            std::printf("ECU reset\n");
        }
    } catch (const std::runtime_error& e) {
        std::fflush(stdout);
        throw SessionError(std::string(e.what()) + "\n" + DownloadStateText(plan, state));
    }
    return session.Close();
}

DownloadPlan MakeDownloadPlan(const Arguments& args, const std::string& file) {
    DownloadPlan plan;
    ImageFormat format = FormatOfFileName(file);
    if (const auto f = args.Option("format")) {
        if (*f == "bin")
            format = ImageFormat::kBinary;
        else if (*f == "hex")
            format = ImageFormat::kIntelHex;
        else if (*f == "srec")
            format = ImageFormat::kSRecord;
        else
            throw UsageError("--format is bin, hex or srec, not \"" + *f + "\"");
    }
    const auto load = args.Option("load-address");
    if (format == ImageFormat::kBinary && !load)
        throw UsageError(
            "a raw binary needs --load-address (Intel HEX and S-record files carry their addresses)");
    if (format != ImageFormat::kBinary && load)
        throw UsageError("--load-address belongs to raw binary files only");
    const uint32_t loadAddress = load ? ParseHex(*load, "--load-address") : 0;
    try {
        FlashImage image = ReadImage(file, format, loadAddress);
        for (const std::string& note : image.notes)
            std::fprintf(stderr, "note: %s: %s\n", file.c_str(), note.c_str());
        plan.segments = std::move(image.segments);
    } catch (const std::runtime_error& e) {
        throw InputError(e.what());
    }
    plan.keys = KeySourceOption(args, "download");
    if (const auto level = args.Option("level"))
        plan.level = SecurityLevel(*level, "--level");
    if (const auto r = args.Option("erase-routine"))
        plan.eraseRoutine = static_cast<uint16_t>(ParseHex(*r, "--erase-routine", 0xFFFF));
    if (const auto a = args.Option("erase-args"))
        plan.eraseArgs = ParseHexBytes(*a, "--erase-args");
    if (const auto r = args.Option("check-routine"))
        plan.checkRoutine =
            *r == "none"
                ? std::nullopt
                : std::optional<uint16_t>(static_cast<uint16_t>(ParseHex(*r, "--check-routine", 0xFFFF)));
    if (const auto a = args.Option("check-args")) {
        if (!plan.checkRoutine)
            throw UsageError("--check-args needs a check routine");
        plan.checkArgs = ParseHexBytes(*a, "--check-args");
    }
    plan.reset = !args.Flag("no-reset");
    plan.verify = args.Flag("verify");
    if (const auto pre = args.Option("pre")) {
        for (size_t start = 0; start <= pre->size();) {
            const size_t comma = std::min(pre->find(',', start), pre->size());
            plan.preRequests.push_back(ParseHexBytes(pre->substr(start, comma - start), "--pre request"));
            start = comma + 1;
        }
    }
    plan.functionalPre = args.Flag("functional");
    if (plan.functionalPre) {
        if (plan.preRequests.empty())
            throw UsageError("--functional sends the --pre requests; give --pre too");
        CheckFunctional(plan.preRequests);
    }
    return plan;
}

int ReadDid(UdsSession& s, const std::vector<uint16_t>& dids) {
    for (uint16_t did : dids) {
        const std::vector<uint8_t> answer =
            Expect(s.link(), {0x22, uint8_t(did >> 8), uint8_t(did)}, 3, "read data by identifier");
        if (ReadBE(answer.data() + 1, 2) != did)
            throw SessionError("the ECU answered for another identifier: " + HexText(answer));
        const std::vector<uint8_t> data(answer.begin() + 3, answer.end());
        const std::string text = PrintableText(data);
        std::printf("DID %04X: %s", did, HexText(data).c_str());
        if (!text.empty())
            std::printf("  \"%s\"", text.c_str());
        std::printf("\n");
    }
    return s.Close();
}

int ReadDtc(UdsSession& s, const std::string& report, uint8_t mask) {
    const uint8_t sub = report == "number" ? 0x01 : report == "supported" ? 0x0A : 0x02;
    std::vector<uint8_t> request{0x19, sub};
    if (sub != 0x0A)
        request.push_back(mask);
    const std::vector<uint8_t> answer = Expect(s.link(), request, 3, "read DTC information");
    if (sub == 0x01) {
        if (answer.size() < 6)
            throw SessionError("malformed answer to read DTC information: " + HexText(answer));
        std::printf("DTCs matching status mask 0x%02X: %u\n", mask, ReadBE(answer.data() + 4, 2));
        return s.Close();
    }
    const size_t count = (answer.size() - 3) / 4;
    std::printf("%zu DTC%s (status availability 0x%02X)\n", count, count == 1 ? "" : "s", answer[2]);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 3 + 4 * i;
        std::printf("  %s  status 0x%02X  %s\n", DtcText(answer, at).c_str(), answer[at + 3],
                    StatusText(answer[at + 3]).c_str());
    }
    return s.Close();
}

// Any request, its answers as they come: "response pending" ones included, a negative one named.
void RawRequest(DiagnosticLink& link, const std::vector<uint8_t>& request, bool functional) {
    std::printf("-> %s%s\n", HexText(request).c_str(), functional ? " (functional)" : "");
    std::fflush(stdout);
    AskOptions options;
    options.functional = functional;
    options.answerOptional = functional || SuppressesPositiveResponse(request);
    options.onPending = [&] {
        std::printf("<- 7F %02X 78  response pending, waiting\n", request[0]);
        std::fflush(stdout);
    };
    const std::optional<std::vector<uint8_t>> answer = link.Ask(request, options);
    if (!answer) {
        std::printf("<- no answer (%s)\n", functional ? "this ECU does not answer it"
                                                      : "the request suppresses the positive response");
        return;
    }
    if (IsNegativeResponse(*answer)) {
        std::printf("<- %s  %s\n", HexText(*answer).c_str(), NrcName((*answer)[2]).c_str());
        throw SessionError(NegativeResponseText((*answer)[1], (*answer)[2]));
    }
    std::printf("<- %s\n", HexText(*answer).c_str());
}

struct MemoryRange {
    uint32_t address = 0;
    uint32_t size = 0;
};

MemoryRange ParseMemoryRange(const std::string& address, const std::string& length) {
    MemoryRange range{ParseHex(address, "ADDRESS"), ParseHex(length, "LENGTH", kMaxMemoryRead)};
    if (range.size == 0)
        throw UsageError("LENGTH is at least 1");
    if (uint64_t{range.address} + range.size > 0x100000000ull)
        throw UsageError("ADDRESS + LENGTH ends past the 4 GiB address space");
    return range;
}

// Read memory by address (0x23) in pieces of one answer each.
std::vector<uint8_t> ReadMemory(DiagnosticLink& link, const MemoryRange& range) {
    std::vector<uint8_t> memory;
    memory.reserve(range.size);
    while (memory.size() < range.size) {
        if (InterruptRequested())
            throw SessionError("read-memory interrupted");
        const uint32_t at = range.address + static_cast<uint32_t>(memory.size());
        const uint32_t size =
            std::min<uint32_t>(kReadMemoryPiece, range.size - static_cast<uint32_t>(memory.size()));
        const std::vector<uint8_t> answer =
            Expect(link, Joined({0x23}, AddressAndSize(at, size)), 1, "read memory by address");
        if (answer.size() - 1 != size)
            throw SessionError("the ECU sent " + std::to_string(answer.size() - 1) +
                               " bytes of memory at 0x" + Hex(at, 8) + " instead of " + std::to_string(size));
        memory.insert(memory.end(), answer.begin() + 1, answer.end());
    }
    return memory;
}

// Where read memory goes: a file named by --output (opened before any request is sent), else a hex
// dump on standard output.
class MemoryOutput {
  public:
    explicit MemoryOutput(std::optional<std::string> path) : path_(std::move(path)) {
        if (!path_)
            return;
        file_.open(*path_, std::ios::binary | std::ios::trunc);
        if (!file_)
            throw InputError("cannot open " + *path_ + " for writing: " + std::strerror(errno));
    }
    void Write(uint32_t address, const std::vector<uint8_t>& memory) {
        if (path_) {
            file_.write(reinterpret_cast<const char*>(memory.data()),
                        static_cast<std::streamsize>(memory.size()));
            file_.close();
            if (!file_)
                throw SessionError("cannot write " + *path_);
            std::printf("%zu bytes from 0x%08X written to %s\n", memory.size(), address, path_->c_str());
            return;
        }
        for (size_t at = 0; at < memory.size(); at += 16) {
            const size_t n = std::min<size_t>(16, memory.size() - at);
            std::string ascii;
            for (size_t i = at; i < at + n; ++i)
                ascii += memory[i] >= 0x20 && memory[i] < 0x7F ? static_cast<char>(memory[i]) : '.';
            const std::string hex =
                HexText(std::vector<uint8_t>(memory.begin() + static_cast<std::ptrdiff_t>(at),
                                             memory.begin() + static_cast<std::ptrdiff_t>(at + n)));
            std::printf("%08X  %-47s  |%s|\n", static_cast<uint32_t>(address + at), hex.c_str(),
                        ascii.c_str());
        }
    }

  private:
    std::optional<std::string> path_;
    std::ofstream file_;
};

// Where an action runs: the driver, the ECU, and the session --session asks for (0: the one the ECU
// is in).
struct Reach {
    const Context& context;
    const Target& target;
    uint8_t session;
};

// What an action does once its words are checked.
using Work = std::function<int(const Reach&)>;

// The action's name and words (w[0] is the name) with the options given, checked before the device
// is opened.
struct ActionWords {
    const Arguments& args;
    const std::vector<std::string>& w;
    const Target& target;

    void Need(size_t min, size_t max, const std::string& form) const {
        if (w.size() - 1 < min || w.size() - 1 > max)
            throw UsageError("uds " + form);
    }
    std::vector<uint8_t> HexFrom(size_t first, const char* what) const {
        return ParseHexBytes(
            std::vector<std::string>(w.begin() + static_cast<std::ptrdiff_t>(first), w.end()), what);
    }
};

// `onEcu` on a link opened for the action, in the session --session names.
Work InSession(std::function<int(UdsSession&)> onEcu) {
    return [onEcu = std::move(onEcu)](const Reach& reach) {
        UdsSession s(reach.context, reach.target);
        if (reach.session != 0) {
            EnterSession(s.link(), reach.session);
            s.KeepAlive();
        }
        return onEcu(s);
    };
}

using PrintAnswer = void (*)(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer);

// The actions of one request and one positive answer.
Work Exchange(std::vector<uint8_t> request, PrintAnswer print) {
    return InSession([request = std::move(request), print](UdsSession& s) {
        print(request, s.link().Request(request));
        return s.Close();
    });
}

Work SessionAction(const ActionWords& a) {
    a.Need(1, 1, "session takes default, programming, extended or a hex number");
    return Exchange({0x10, NamedByte(a.w[1], kSessions, "session")},
                    [](const std::vector<uint8_t>& request, const std::vector<uint8_t>&) {
                        std::printf("Session 0x%02X open\n", request[1]);
                    });
}

Work ReadDidAction(const ActionWords& a) {
    a.Need(1, 32, "read-did takes one or more data identifiers, such as F190");
    std::vector<uint16_t> dids;
    for (size_t i = 1; i < a.w.size(); ++i) dids.push_back(ParseDid(a.w[i]));
    return InSession([dids](UdsSession& s) { return ReadDid(s, dids); });
}

Work WriteDidAction(const ActionWords& a) {
    a.Need(2, 1024, "write-did takes a data identifier and the data in hex");
    const uint16_t did = ParseDid(a.w[1]);
    return Exchange(Joined({0x2E, uint8_t(did >> 8), uint8_t(did)}, a.HexFrom(2, "data")),
                    [](const std::vector<uint8_t>& request, const std::vector<uint8_t>&) {
                        std::printf("DID %02X%02X written\n", request[1], request[2]);
                    });
}

Work ReadDtcAction(const ActionWords& a) {
    a.Need(0, 1, "read-dtc takes number, mask or supported");
    if (a.w.size() == 2 && a.w[1] != "number" && a.w[1] != "mask" && a.w[1] != "supported")
        throw UsageError("read-dtc takes number, mask or supported, not \"" + a.w[1] + "\"");
    const std::string report = a.w.size() == 2 ? a.w[1] : "mask";
    const auto maskText = a.args.Option("status-mask");
    const uint8_t mask = maskText ? static_cast<uint8_t>(ParseHex(*maskText, "--status-mask", 0xFF)) : 0xFF;
    return InSession([report, mask](UdsSession& s) { return ReadDtc(s, report, mask); });
}

Work ClearDtcAction(const ActionWords& a) {
    a.Need(0, 1, "clear-dtc takes an optional group of DTCs in hex (default FFFFFF, all)");
    const uint32_t group = a.w.size() == 2 ? ParseHex(a.w[1], "DTC group", 0xFFFFFF) : 0xFFFFFF;
    return Exchange({0x14, uint8_t(group >> 16), uint8_t(group >> 8), uint8_t(group)},
                    [](const std::vector<uint8_t>& request, const std::vector<uint8_t>&) {
                        std::printf("DTCs cleared (group %02X%02X%02X)\n", request[1], request[2],
                                    request[3]);
                    });
}

Work ResetAction(const ActionWords& a) {
    a.Need(0, 1, "reset takes hard, key-off-on, soft or a hex number");
    return Exchange({0x11, a.w.size() == 2 ? NamedByte(a.w[1], kResets, "reset type") : uint8_t{0x01}},
                    [](const std::vector<uint8_t>& request, const std::vector<uint8_t>&) {
                        std::printf("ECU reset (type 0x%02X)\n", request[1]);
                    });
}

Work RoutineAction(const ActionWords& a) {
    a.Need(2, 1024, "routine takes start, stop or results, a routine identifier and optional data");
    const std::map<std::string, uint8_t> controls = {{"start", 0x01}, {"stop", 0x02}, {"results", 0x03}};
    if (!controls.count(a.w[1]))
        throw UsageError("routine takes start, stop or results, not \"" + a.w[1] + "\"");
    const uint16_t routine = static_cast<uint16_t>(ParseHex(a.w[2], "routine identifier", 0xFFFF));
    return Exchange(Joined({0x31, controls.at(a.w[1]), uint8_t(routine >> 8), uint8_t(routine)},
                           a.w.size() > 3 ? a.HexFrom(3, "data") : std::vector<uint8_t>{}),
                    [](const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer) {
                        std::printf(
                            "Routine %02X%02X: %s\n", request[2], request[3],
                            answer.size() > 4
                                ? HexText(std::vector<uint8_t>(answer.begin() + 4, answer.end())).c_str()
                                : "done");
                    });
}

Work SecurityAction(const ActionWords& a) {
    a.Need(1, 1, "security takes the level (the requestSeed sub-function, such as 01)");
    const uint8_t level = SecurityLevel(a.w[1], "the security level");
    std::shared_ptr<KeySource> keys = KeySourceOption(a.args, "security");
    return InSession([level, keys](UdsSession& s) {
        Unlock(s.link(), level, *keys);
        return s.Close();
    });
}

Work RequestAction(const ActionWords& a) {
    const bool functional = a.args.Flag("functional");
    if (functional && a.target.address.targetAddress)
        throw UsageError("--functional takes normal addressing, not --ext-address");
    a.Need(1, 4096, "request takes the request in hex, service byte first (such as 22 F190)");
    const std::vector<uint8_t> request = a.HexFrom(1, "request");
    if (functional)
        CheckFunctional({request});
    return InSession([request, functional](UdsSession& s) {
        RawRequest(s.link(), request, functional);
        return s.Close();
    });
}

// Read memory and upload: the range, and the output opened before any request is sent.
struct MemoryWords {
    MemoryRange range;
    std::shared_ptr<MemoryOutput> output;
};

MemoryWords CheckMemoryWords(const ActionWords& a) {
    a.Need(2, 2, a.w[0] + " takes ADDRESS LENGTH in hex");
    const MemoryRange range = ParseMemoryRange(a.w[1], a.w[2]);
    return {range, std::make_shared<MemoryOutput>(a.args.Option("output"))};
}

Work ReadMemoryAction(const ActionWords& a) {
    const MemoryWords m = CheckMemoryWords(a);
    return InSession([m](UdsSession& s) {
        m.output->Write(m.range.address, ReadMemory(s.link(), m.range));
        return s.Close();
    });
}

Work UploadAction(const ActionWords& a) {
    const MemoryWords m = CheckMemoryWords(a);
    std::shared_ptr<KeySource> keys = KeySourceOption(a.args, "upload");
    const auto levelText = a.args.Option("level");
    const uint8_t level = levelText ? SecurityLevel(*levelText, "--level") : uint8_t{0x01};
    return InSession([m, keys, level](UdsSession& s) {
        EnterSession(s.link(), 0x02);
        s.KeepAlive();
        Unlock(s.link(), level, *keys);
        Progress progress("Upload", m.range.size, StandardOutputIsTerminal());
        m.output->Write(m.range.address, Upload(s.link(), m.range.address, m.range.size, progress));
        return s.Close();
    });
}

Work DownloadAction(const ActionWords& a) {
    a.Need(1, 1, "download takes one FILE");
    auto plan = std::make_shared<const DownloadPlan>(MakeDownloadPlan(a.args, a.w[1]));
    if (a.args.Flag("dry-run"))
        return [plan](const Reach& reach) {
            PrintPlan(*plan, reach.target);
            return 0;
        };
    return [plan](const Reach& reach) { return Download(reach.context, reach.target, *plan); };
}

struct UdsAction {
    const char* name;
    std::set<std::string> options;
    Work (*check)(const ActionWords&);
};

// Every action, in the order the usage texts name them.
const std::vector<UdsAction>& UdsActions() {
    const std::set<std::string> withSession = With(kLinkOptions, {"session"});
    const std::set<std::string> withKeys = With(kLinkOptions, kKeyOptions);
    static const std::vector<UdsAction> kActions = {
        {"session", kLinkOptions, SessionAction},
        {"read-did", withSession, ReadDidAction},
        {"write-did", withSession, WriteDidAction},
        {"read-dtc", With(withSession, {"status-mask"}), ReadDtcAction},
        {"clear-dtc", withSession, ClearDtcAction},
        {"reset", withSession, ResetAction},
        {"routine", withSession, RoutineAction},
        {"security", With(withSession, kKeyOptions), SecurityAction},
        {"request", With(withSession, {"functional"}), RequestAction},
        {"read-memory", With(withSession, {"output"}), ReadMemoryAction},
        {"upload", With(withKeys, {"level", "output"}), UploadAction},
        {"download",
         With(withKeys, {"load-address", "format", "level", "erase-routine", "erase-args", "check-routine",
                         "check-args", "no-reset", "dry-run", "verify", "pre", "functional"}),
         DownloadAction},
    };
    return kActions;
}

// "session, read-did, ... or download".
std::string ActionNames() {
    const std::vector<UdsAction>& actions = UdsActions();
    std::string names;
    for (size_t i = 0; i < actions.size(); ++i)
        names += (i == 0 ? "" : i + 1 == actions.size() ? " or " : ", ") + std::string(actions[i].name);
    return names;
}

Target TargetOf(const Arguments& args, const std::string& port) {
    Target target;
    target.port = port;
    const auto addressText = args.Option("address");
    if (!addressText)
        throw UsageError(
            "uds needs --address REQUEST[:RESPONSE], the ECU's identifiers in hex (such as 7E0)");
    target.address = ParseEcuAddress(*addressText);
    if (const auto ext = args.Option("ext-address"))
        ParseExtendedAddress(*ext, target.address);
    if (const auto baud = args.Option("baud"))
        target.baud = ParseUnsigned(*baud, "--baud");
    return target;
}

}  // namespace

int RunUds(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words,
                         {"address", "ext-address", "baud", "session", "load-address", "format", "level",
                          "output", "pre", "key-program", "key-library", "key-algorithm", "key-timeout",
                          "erase-routine", "erase-args", "check-routine", "check-args", "status-mask"},
                         {"dry-run", "no-reset", "verify", "functional"});
    const PortAndWords split = SplitPort(args.positional());
    const std::vector<std::string>& w = split.words;
    if (w.empty())
        throw UsageError("uds needs an action: " + ActionNames());
    const std::vector<UdsAction>& actions = UdsActions();
    const auto action =
        std::find_if(actions.begin(), actions.end(), [&](const UdsAction& a) { return w[0] == a.name; });
    if (action == actions.end())
        throw UsageError("unknown uds action \"" + w[0] + "\"; use " + ActionNames());
    args.AllowOnly(action->options, "uds " + w[0]);

    const Target target = TargetOf(args, split.port);
    const uint8_t session =
        args.Option("session") ? NamedByte(*args.Option("session"), kSessions, "--session") : 0;
    const Work work = action->check(ActionWords{args, w, target});
    return work(Reach{context, target, session});
}

}  // namespace qlq::app
