/*
 * Answers UDS requests from the state of one ECU: the session, the security unlock, the transfer
 * under way and a simulated flash. Answer applies the session timeout, the stuck service and the
 * suppression rules around Dispatch, which hands the request to one handler per service.
 * Programming needs an order: programming session, seed and key, erase, download request, data
 * blocks, transfer exit. The flash maps start addresses to blocks of bytes, and the erase routine
 * creates those blocks, so reads and transfers work only inside a range erased before. Each answer
 * carries a delay, which only the routines and the stuck service use.
 */
#include "q4sim/ecu/uds_server.h"

#include <algorithm>

#include "foundation/byte_order.h"

namespace qlq::sim {
namespace {

// These form the third byte of a negative answer, after 0x7F and the service. Answer drops five of
// them on functional requests, so a new code for something unsupported may belong in that list
// too.
enum Nrc : uint8_t {
    kServiceNotSupported = 0x11,
    kSubFunctionNotSupported = 0x12,
    kIncorrectLength = 0x13,
    kConditionsNotCorrect = 0x22,
    kRequestSequenceError = 0x24,
    kRequestOutOfRange = 0x31,
    kSecurityAccessDenied = 0x33,
    kInvalidKey = 0x35,
    kExceededAttempts = 0x36,
    kUploadDownloadNotAccepted = 0x70,
    kTransferDataSuspended = 0x71,
    kWrongBlockSequenceCounter = 0x73,
    kResponsePending = 0x78,
    kSubFunctionNotSupportedInSession = 0x7E,
    kNotSupportedInSession = 0x7F,
};

constexpr uint8_t kDefaultSession = 1;
constexpr uint8_t kProgrammingSession = 2;
constexpr uint8_t kDtcStatusAvailability = 0x0F;  // testFailed, ...ThisOperationCycle, pending, confirmed
// The status bits combine to 0x09 for a stored code, 0x05 for a pending one and 0x0D for both, all
// within the availability mask.
constexpr uint8_t kTestFailed = 0x01;
constexpr uint8_t kPendingDtc = 0x04;
constexpr uint8_t kConfirmedDtc = 0x08;
// Erasing takes a fixed time plus a little per KiB; the check about a tenth of a second.
constexpr uint64_t kEraseBaseUs = 150000;
constexpr uint64_t kEraseUsPerKiB = 200;
constexpr uint64_t kCheckUs = 100000;

std::vector<uint8_t> Negative(uint8_t service, uint8_t nrc) {
    return {0x7F, service, nrc};
}

void AppendText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// An address and a size in the addressAndLengthFormatIdentifier form (sizes in the high nibble,
// address bytes in the low one, 1 to 4 each) at `at`; false when malformed or past the end.
bool ParseAddressAndSize(const std::vector<uint8_t>& r, size_t at, uint32_t& address, uint32_t& size,
                         size_t& end) {
    // On failure the outputs stay untouched. On success `end` is the index after the last byte
    // used, which callers compare with the length to refuse trailing bytes.
    if (at >= r.size())
        return false;
    // The address comes first in the data although its length is in the low nibble. The bytes 24
    // 00 00 10 00 01 00 mean a 4-byte address 0x1000 and a 2-byte size 0x100, and `end` is `at` +
    // 7.
    const size_t sizeBytes = r[at] >> 4;
    const size_t addressBytes = r[at] & 0x0F;
    if (sizeBytes < 1 || sizeBytes > 4 || addressBytes < 1 || addressBytes > 4 ||
        r.size() < at + 1 + addressBytes + sizeBytes)
        return false;
    address = ReadBE(r.data() + at + 1, addressBytes);
    size = ReadBE(r.data() + at + 1 + addressBytes, sizeBytes);
    end = at + 1 + addressBytes + sizeBytes;
    return true;
}

// The erased block of `flash` that holds [address, address + size); null when none does.
template <typename Flash>
auto FindBlock(Flash& flash, uint32_t address, uint32_t size, uint32_t& offset)
    -> decltype(&flash.begin()->second) {
    // Finds the first block that starts after the address; the one before it is the only
    // candidate, because blocks never overlap. EraseMemory keeps that rule.
    auto it = flash.upper_bound(address);
    if (it == flash.begin())
        return nullptr;
    --it;
    offset = address - it->first;
    // The 64-bit sum cannot wrap. In a block of 0x1000 bytes at 0x1000, address 0x1800 with size
    // 0x800 just fits, while 0x801 gives null. A range running across two adjoining blocks is not
    // found either.
    if (uint64_t{offset} + size > it->second.size())
        return nullptr;
    return &it->second;
}

}  // namespace

// Rotates the seed left by 7 bits and mixes in a constant, so both sides can compute the key
// alone. Seed 1 becomes 0x80 and then 0x5A3C9E9F.
uint32_t UdsSecurityKey(uint32_t seed) {
    return ((seed << 7) | (seed >> 25)) ^ 0x5A3C9E1Fu;
}

// The usual CRC-32, lowest bit first. Inverting on entry and exit lets a caller pass an earlier
// result as `crc` and continue over more data. Starting from 0, the text "123456789" gives
// 0xCBF43926.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction yields all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Beyond ending the session this clears the count of wrong keys, so seeds are given out again.
// Flash contents, written identifiers and routine results stay as they were.
void UdsServer::Reset() {
    EndSession();
    failedKeys_ = 0;
}

// Returns a copy of the range, or an empty vector when no single block holds all of it. A size of
// 0 is empty as well, so callers can treat empty as a refusal.
std::vector<uint8_t> UdsServer::Memory(uint32_t address, uint32_t size) const {
    uint32_t offset = 0;
    const std::vector<uint8_t>* block = FindBlock(flash_, address, size, offset);
    if (!block)
        return {};
    return std::vector<uint8_t>(block->begin() + offset, block->begin() + offset + size);
}

std::vector<UdsAnswer> UdsServer::Answer(const std::vector<uint8_t>& r, bool functional, uint64_t nowUs) {
    if (r.empty())
        return {};
    // The timeout is checked only when the next request arrives, and must be checked before the
    // time is updated below. A gap of exactly the limit keeps the session. The time must not run
    // backwards, since the unsigned difference would then be huge.
    if (session_ != kDefaultSession && nowUs - lastRequestUs_ > kUdsS3TimeoutUs)
        EndSession();
    // Any non-empty request restarts the timer, even one that is refused or whose answer is
    // suppressed. So 3E 80 keeps a session open without a reply.
    lastRequestUs_ = nowUs;
    static const uint8_t kWithSubFunction[] = {0x10, 0x11, 0x19, 0x27, 0x28, 0x31, 0x3E, 0x85};
    const bool hasSubFunction =
        r.size() >= 2 && std::count(std::begin(kWithSubFunction), std::end(kWithSubFunction), r[0]) != 0;
    // Bit 7 of the sub-function asks for no positive answer. Service 0x19 is exempt, so ReadDtcs
    // sees its byte unchanged.
    const bool suppressPositive = hasSubFunction && (r[1] & 0x80) && r[0] != 0x19;
    if (profile_.stuckService != 0 && r[0] == profile_.stuckService) {
        // Ten minutes of "still working": longer than any tester waits.
        constexpr unsigned kStuckAnswers = 300;
        constexpr uint64_t kStuckIntervalUs = 2000000;
        // The answers lie two seconds apart, from 0 to 598 s. The service never reaches its
        // handler, so it changes nothing but the request time.
        std::vector<UdsAnswer> pending;
        for (unsigned i = 0; i < kStuckAnswers; ++i)
            pending.push_back({Negative(r[0], kResponsePending), i * kStuckIntervalUs});
        return pending;
    }
    // The handlers compare the sub-function exactly, so the suppress bit comes off in a copy
    // first: 3E 80 is handled as 3E 00.
    std::vector<uint8_t> request = r;
    if (suppressPositive)
        request[1] &= 0x7F;
    std::vector<UdsAnswer> answers = Dispatch(request);
    // Positive answers go unsent when suppressed; functional refusals of what this ECU does not do
    // are never sent.
    answers.erase(std::remove_if(answers.begin(), answers.end(),
                                 [&](const UdsAnswer& a) {
                                     if (a.bytes.empty())
                                         return true;
                                     // A first byte other than 0x7F marks a positive answer.
                                     if (a.bytes[0] != 0x7F)
                                         return suppressPositive;
                                     const uint8_t nrc = a.bytes.size() > 2 ? a.bytes[2] : 0;
                                     // A functional request addresses all ECUs at once, and one
                                     // that lacks the service should not disturb the others. Other
                                     // refusals, such as a wrong length, are still sent.
                                     return functional &&
                                            (nrc == kServiceNotSupported || nrc == kSubFunctionNotSupported ||
                                             nrc == kRequestOutOfRange ||
                                             nrc == kSubFunctionNotSupportedInSession ||
                                             nrc == kNotSupportedInSession);
                                 }),
                  answers.end());
    return answers;
}

// Leaving a session locks the ECU again and abandons a download under way.
void UdsServer::EndSession() {
    // A zero seed means that none is outstanding, so a key sent after this is refused. The count
    // of wrong keys is left alone: changing the session does not lift that limit.
    session_ = kDefaultSession;
    unlocked_ = false;
    seed_ = 0;
    transfer_ = Transfer::kNone;
}

// Needs at least the service byte; Answer has turned empty requests away.
std::vector<UdsAnswer> UdsServer::Dispatch(const std::vector<uint8_t>& r) {
    const uint8_t sid = r[0];
    // Wraps one response that goes out without extra delay. RoutineControl builds its own list
    // because it may answer twice.
    auto one = [](std::vector<uint8_t> bytes) { return std::vector<UdsAnswer>{{std::move(bytes), 0}}; };
    switch (sid) {
        case 0x10:
            return one(SessionControl(r));
        case 0x11:
            return one(EcuReset(r));
        case 0x14:
            return one(ClearDtcs(r));
        case 0x19:
            return one(ReadDtcs(r));
        case 0x22:
            return one(ReadDataById(r));
        case 0x23:
            return one(ReadMemoryByAddress(r));
        case 0x27:
            return one(SecurityAccess(r));
        case 0x28:
            return one(CommunicationControl(r));
        case 0x2E:
            return one(WriteDataById(r));
        case 0x31:
            return RoutineControl(r);
        case 0x34:
        case 0x35:
            return one(RequestTransfer(r));
        case 0x36:
            return one(TransferData(r));
        case 0x37:
            return one(TransferExit(r));
        case 0x3E:
            // Nothing is left to do for tester present, as Answer has already restarted the
            // session timer.
            if (r.size() != 2)
                return one(Negative(sid, kIncorrectLength));
            if (r[1] != 0x00)
                return one(Negative(sid, kSubFunctionNotSupported));
            return one({0x7E, 0x00});
        case 0x85:
            return one(ControlDtcSetting(r));
        default:
            return one(Negative(sid, kServiceNotSupported));
    }
}

std::vector<uint8_t> UdsServer::SessionControl(const std::vector<uint8_t>& r) {
    if (r.size() != 2)
        return Negative(0x10, kIncorrectLength);
    const uint8_t session = r[1];
    if (session < 1 || session > 3)
        return Negative(0x10, kSubFunctionNotSupported);
    // Asking for the current session again keeps the unlock and the transfer. Any real change
    // drops both, so the unlock has to follow the switch to the programming session.
    if (session != session_)
        EndSession();
    session_ = session;
    // The first time is in milliseconds, 0x0032 = 50, the second in units of 10 ms, 0x01F4 = 500.
    return {0x50, session, 0x00, 0x32, 0x01, 0xF4};  // P2 50 ms, P2* 5 s
}

std::vector<uint8_t> UdsServer::EcuReset(const std::vector<uint8_t>& r) {
    if (r.size() != 2)
        return Negative(0x11, kIncorrectLength);
    if (r[1] < 0x01 || r[1] > 0x03)  // hard, key off/on, soft
        return Negative(0x11, kSubFunctionNotSupported);
    // The three kinds of reset have the same effect here. The session is the default one again
    // before the answer is sent.
    Reset();
    return {0x51, r[1]};
}

std::vector<uint8_t> UdsServer::ClearDtcs(const std::vector<uint8_t>& r) {
    if (r.size() != 4)
        return Negative(0x14, kIncorrectLength);
    if (ReadBE(r.data() + 1, 3) != 0xFFFFFF)  // only the group of all codes
        return Negative(0x14, kRequestOutOfRange);
    // Permanent codes remain, though ReadDtcs does not list them.
    profile_.ClearDtcs();
    return {0x54};
}

std::vector<uint8_t> UdsServer::ReadDtcs(const std::vector<uint8_t>& r) const {
    if (r.size() < 2)
        return Negative(0x19, kIncorrectLength);
    // Every code the ECU knows with its status: stored ones are confirmed, pending ones pending.
    std::vector<std::pair<uint16_t, uint8_t>> codes;
    for (uint16_t dtc : profile_.storedDtcs) codes.push_back({dtc, kTestFailed | kConfirmedDtc});
    // A code that is both stored and pending gets one entry with both bits instead of two entries.
    // The engine starts with 0301 and 0420 at 0x09 and 0171 at 0x05.
    for (uint16_t dtc : profile_.pendingDtcs) {
        auto it = std::find_if(codes.begin(), codes.end(), [&](const auto& c) { return c.first == dtc; });
        if (it != codes.end())
            it->second |= kPendingDtc;
        else
            codes.push_back({dtc, kTestFailed | kPendingDtc});
    }
    const uint8_t sub = r[1];
    if (sub == 0x01 || sub == 0x02) {
        if (r.size() != 3)
            return Negative(0x19, kIncorrectLength);
        const uint8_t mask = r[2];
        // Keeps the codes that share at least one bit with the mask. On the engine's initial codes
        // 0x04 leaves only 0171, 0x08 leaves the two stored ones, and 0 leaves none.
        codes.erase(
            std::remove_if(codes.begin(), codes.end(), [&](const auto& c) { return !(c.second & mask); }),
            codes.end());
    } else if (sub == 0x0A) {
        // Sub-function 0x0A takes no mask and lists the codes unfiltered.
        if (r.size() != 2)
            return Negative(0x19, kIncorrectLength);
    } else {
        return Negative(0x19, kSubFunctionNotSupported);
    }
    // Sends only the number of matches, in two bytes: mask 0x08 on the engine gives 59 01 0F 01 00
    // 02.
    if (sub == 0x01)  // format 0x01: ISO 14229-1 DTCs
        return {0x59, 0x01, kDtcStatusAvailability, 0x01, uint8_t(codes.size() >> 8), uint8_t(codes.size())};
    std::vector<uint8_t> out{0x59, sub, kDtcStatusAvailability};
    for (const auto& c : codes) {
        // Each code takes four bytes, its status last: pending 0171 is sent as 01 71 00 05.
        out.push_back(uint8_t(c.first >> 8));
        out.push_back(uint8_t(c.first));
        out.push_back(0x00);  // no failure type byte
        out.push_back(c.second);
    }
    return out;
}

std::vector<uint8_t> UdsServer::ReadDataById(const std::vector<uint8_t>& r) const {
    // One service byte plus two per identifier makes every valid length odd.
    if (r.size() < 3 || r.size() % 2 == 0)
        return Negative(0x22, kIncorrectLength);
    std::vector<uint8_t> out{0x62};
    for (size_t i = 1; i + 1 < r.size(); i += 2) {
        const uint16_t did = uint16_t((r[i] << 8) | r[i + 1]);
        out.push_back(r[i]);
        out.push_back(r[i + 1]);
        // Written values are looked up first. WriteDataById accepts only 0xF198 and 0xF199, so
        // they cannot hide the fixed texts below, and reading either before it is written is
        // refused.
        const auto written = writtenDids_.find(did);
        if (written != writtenDids_.end()) {
            out.insert(out.end(), written->second.begin(), written->second.end());
            continue;
        }
        switch (did) {
            case 0xF190:
                AppendText(out, kVehicleVin);
                break;
            case 0xF18C:
                AppendText(out, profile_.serialNumber);
                break;
            case 0xF187:
                AppendText(out, profile_.partNumber);
                break;
            case 0xF195:
                AppendText(out, profile_.softwareVersion);
                break;
            case 0xF186:
                out.push_back(session_);
                break;
            default:
                // One unknown identifier refuses the whole request, and the values collected so
                // far are dropped.
                return Negative(0x22, kRequestOutOfRange);
        }
    }
    return out;
}

std::vector<uint8_t> UdsServer::WriteDataById(const std::vector<uint8_t>& r) {
    if (r.size() < 4)
        return Negative(0x2E, kIncorrectLength);
    const uint16_t did = uint16_t((r[1] << 8) | r[2]);
    // The repair shop code (up to 16 bytes) and the programming date (3 bytes, BCD year month day).
    const size_t size = r.size() - 3;
    if (did != 0xF198 && did != 0xF199)
        return Negative(0x2E, kRequestOutOfRange);
    if (session_ == kDefaultSession)
        return Negative(0x2E, kNotSupportedInSession);
    // The length check above ensures at least one data byte, so 0xF198 takes 1 to 16 bytes.
    if ((did == 0xF198 && size > 16) || (did == 0xF199 && size != 3))
        return Negative(0x2E, kIncorrectLength);
    // Replaces an earlier value. It outlives both the session and a reset, neither of which
    // touches this map.
    writtenDids_[did].assign(r.begin() + 3, r.end());
    return {0x6E, r[1], r[2]};
}

// Sub-function 0x01 asks for a seed and 0x02 returns the key for it, both outside the default
// session only.
std::vector<uint8_t> UdsServer::SecurityAccess(const std::vector<uint8_t>& r) {
    if (r.size() < 2)
        return Negative(0x27, kIncorrectLength);
    if (session_ == kDefaultSession)
        return Negative(0x27, kNotSupportedInSession);
    if (r[1] == 0x01) {
        if (r.size() != 2)
            return Negative(0x27, kIncorrectLength);
        // A seed of zero tells the tester that the ECU is already unlocked and no key is needed.
        if (unlocked_)
            return {0x67, 0x01, 0, 0, 0, 0};
        if (failedKeys_ >= 3)
            return Negative(0x27, kExceededAttempts);
        // Zero is drawn again because it has two other meanings: "already unlocked" in the answer
        // and "no seed outstanding" in seed_. A repeated request replaces the earlier seed, so
        // only the latest one counts.
        do {
            seed_ = uint32_t(random_());
        } while (seed_ == 0);
        return {0x67, 0x01, uint8_t(seed_ >> 24), uint8_t(seed_ >> 16), uint8_t(seed_ >> 8), uint8_t(seed_)};
    }
    if (r[1] == 0x02) {
        if (r.size() != 6)
            return Negative(0x27, kIncorrectLength);
        // There is no seed to match: none was requested, or it was used up or dropped with the
        // session.
        if (seed_ == 0)
            return Negative(0x27, kRequestSequenceError);
        if (ReadBE(r.data() + 2, 4) != UdsSecurityKey(seed_)) {
            // A seed serves one attempt, right or wrong. The first two wrong keys in a row get
            // 0x35, the third 0x36, and after that no seed is given until a reset.
            seed_ = 0;
            return Negative(0x27, ++failedKeys_ >= 3 ? kExceededAttempts : kInvalidKey);
        }
        seed_ = 0;
        unlocked_ = true;
        failedKeys_ = 0;
        return {0x67, 0x02};
    }
    return Negative(0x27, kSubFunctionNotSupported);
}

std::vector<UdsAnswer> UdsServer::RoutineControl(const std::vector<uint8_t>& r) {
    if (r.size() < 4)
        return {{Negative(0x31, kIncorrectLength), 0}};
    const uint8_t sub = r[1];
    const uint16_t routine = uint16_t((r[2] << 8) | r[3]);
    if (routine != kUdsEraseMemoryRoutine && routine != kUdsCheckMemoryRoutine)
        return {{Negative(0x31, kRequestOutOfRange), 0}};
    // Handled before the session and unlock checks below, so the result of an earlier run can be
    // read in any session.
    if (sub == 0x02 || sub == 0x03) {
        // Both routines end on their own: there is nothing to stop, and results only after a run.
        const auto result = routineResults_.find(routine);
        if (sub == 0x02 || result == routineResults_.end())
            return {{Negative(0x31, kRequestSequenceError), 0}};
        return {{{0x71, 0x03, r[2], r[3], result->second}, 0}};
    }
    if (sub != 0x01)
        return {{Negative(0x31, kSubFunctionNotSupported), 0}};
    if (session_ != kProgrammingSession)
        return {{Negative(0x31, kConditionsNotCorrect), 0}};
    if (!unlocked_)
        return {{Negative(0x31, kSecurityAccessDenied), 0}};
    const std::vector<uint8_t> args(r.begin() + 4, r.end());
    // The handlers return either a single status byte or a complete negative answer. The first
    // byte tells them apart, so 0x7F cannot be used as a status.
    std::vector<uint8_t> status = routine == kUdsEraseMemoryRoutine ? EraseMemory(args) : CheckMemory(args);
    if (status.empty() || status[0] == 0x7F)
        return {{status.empty() ? Negative(0x31, kIncorrectLength) : status, 0}};
    // The work is done and the result recorded at once; only the final answer below is held back.
    routineResults_[routine] = status[0];
    uint32_t address = 0, size = 0;
    size_t end = 0;
    // Parsed again just for the size. The handler has accepted the same bytes, so this cannot
    // fail.
    ParseAddressAndSize(args, 0, address, size, end);
    // Erasing 64 KiB takes 150000 + 200 * 64 = 162800 µs; a part of a KiB does not count.
    const uint64_t delay =
        routine == kUdsEraseMemoryRoutine ? kEraseBaseUs + kEraseUsPerKiB * (size / 1024) : kCheckUs;
    // "Response pending" goes out first, so that the tester waits for the result that follows
    // after the delay. Refusals above are sent alone.
    return {{Negative(0x31, kResponsePending), 0}, {{0x71, 0x01, r[2], r[3], status[0]}, delay}};
}

// Arguments: an address and a size (addressAndLengthFormatIdentifier first). The status is 0x00.
std::vector<uint8_t> UdsServer::EraseMemory(const std::vector<uint8_t>& args) {
    uint32_t address = 0, size = 0;
    size_t end = 0;
    // The address and size must fill the arguments exactly.
    if (!ParseAddressAndSize(args, 0, address, size, end) || end != args.size())
        return Negative(0x31, kIncorrectLength);
    // The 64-bit sum lets a range end exactly at the top of the 32-bit address space, but not pass
    // it.
    if (size == 0 || size > kUdsMaxDownloadSize || uint64_t{address} + size > 0x100000000ull)
        return Negative(0x31, kRequestOutOfRange);
    // Blocks that overlap the range are erased with it: they go.
    for (auto it = flash_.begin(); it != flash_.end();) {
        // `stop` is one past the last byte, so blocks that merely touch the range stay. An
        // overlapping block goes entirely: erasing 0x1000 bytes at 0x1800 also removes 0x1000 to
        // 0x17FF of a block that began at 0x1000.
        const uint64_t start = it->first, stop = start + it->second.size();
        if (start < uint64_t{address} + size && stop > address)
            it = flash_.erase(it);
        else
            ++it;
    }
    // Erased memory reads as 0xFF until a download fills it.
    flash_[address] = std::vector<uint8_t>(size, 0xFF);
    // The block that a running transfer points into may just have been removed, so the transfer is
    // given up.
    transfer_ = Transfer::kNone;
    return {0x00};
}

// Arguments: an address and a size (as for erase), then the CRC-32 the memory should have. The
// status is 0x00 when it matches, 0x01 when it does not.
std::vector<uint8_t> UdsServer::CheckMemory(const std::vector<uint8_t>& args) const {
    uint32_t address = 0, size = 0;
    size_t end = 0;
    // Exactly four bytes, the expected CRC, must follow the address and size.
    if (!ParseAddressAndSize(args, 0, address, size, end) || args.size() != end + 4)
        return Negative(0x31, kIncorrectLength);
    const std::vector<uint8_t> memory = Memory(address, size);
    if (memory.empty())
        return Negative(0x31, kRequestOutOfRange);
    // A mismatch is a result, not a refusal: RoutineControl sends it in a positive answer with
    // status 0x01.
    return {uint8_t(Crc32(memory.data(), memory.size()) == ReadBE(args.data() + end, 4) ? 0x00 : 0x01)};
}

// Request download (0x34) into memory erased before, or request upload (0x35) of memory that holds
// data: an address and a size after data format 0 (neither compressed nor encrypted).
std::vector<uint8_t> UdsServer::RequestTransfer(const std::vector<uint8_t>& r) {
    const uint8_t sid = r[0];
    if (session_ != kProgrammingSession)
        return Negative(sid, kNotSupportedInSession);
    if (!unlocked_)
        return Negative(sid, kSecurityAccessDenied);
    uint32_t address = 0, size = 0;
    size_t end = 0;
    // A data format other than 0 is out of range; the other malformed requests count as a wrong
    // length.
    if (r.size() < 3 || r[1] != 0x00 || !ParseAddressAndSize(r, 2, address, size, end) || end != r.size())
        return Negative(sid, r.size() >= 2 && r[1] != 0x00 ? kRequestOutOfRange : kIncorrectLength);
    uint32_t offset = 0;
    // The whole range must lie in one block, though it may be only part of it. A refusal up to
    // here leaves a transfer already under way as it was.
    if (size == 0 || size > kUdsMaxDownloadSize || !FindBlock(flash_, address, size, offset))
        return Negative(sid, kUploadDownloadNotAccepted);
    transfer_ = sid == 0x34 ? Transfer::kDownload : Transfer::kUpload;
    transferAddress_ = address;
    transferSize_ = size;
    transferred_ = 0;
    // The tester numbers its data blocks from 1.
    nextBlock_ = 1;
    // 0x20 announces a length of two bytes. That length includes the service and counter bytes, so
    // a block carries at most kUdsMaxBlockLength - 2 bytes of data.
    return {uint8_t(sid + 0x40), 0x20, uint8_t(kUdsMaxBlockLength >> 8), uint8_t(kUdsMaxBlockLength & 0xFF)};
}

// Moves one block in the direction chosen by RequestTransfer. The refusals change nothing, so the
// tester can go on with the block that is expected.
std::vector<uint8_t> UdsServer::TransferData(const std::vector<uint8_t>& r) {
    if (transfer_ == Transfer::kNone)
        return Negative(0x36, kRequestSequenceError);
    const bool upload = transfer_ == Transfer::kUpload;
    // An upload request holds only the counter; a download block needs at least one data byte.
    if (upload ? r.size() != 2 : (r.size() < 3 || r.size() > kUdsMaxBlockLength))
        return Negative(0x36, kIncorrectLength);
    if (r[1] != nextBlock_)
        return Negative(0x36, kWrongBlockSequenceCounter);
    // Cannot go below zero, since no step moves more than what is left.
    const uint32_t left = transferSize_ - transferred_;
    const uint32_t size = upload ? std::min<uint32_t>(left, kUdsMaxBlockLength - 2) : uint32_t(r.size() - 2);
    // A size of 0 occurs only on an upload that has already delivered everything. A download block
    // larger than the rest is refused whole, not cut.
    if (size == 0 || size > left)
        return upload ? Negative(0x36, kRequestSequenceError) : Negative(0x36, kTransferDataSuspended);
    uint32_t offset = 0;
    std::vector<uint8_t>* block = FindBlock(flash_, transferAddress_ + transferred_, size, offset);
    if (!block)
        return Negative(0x36, kTransferDataSuspended);
    std::vector<uint8_t> answer{0x76, r[1]};
    const uint32_t start = transferAddress_ + transferred_;
    if (upload) {
        answer.insert(answer.end(), block->begin() + offset, block->begin() + offset + size);
    } else {
        // Writes straight into the flash, so the data is there even if the transfer is never
        // finished.
        std::copy(r.begin() + 2, r.end(), block->begin() + offset);
        // A worn cell: the write seems to succeed, only the memory holds something else.
        const uint32_t weak = profile_.stuckFlashBit;
        // Testing weak >= start first keeps the subtraction from wrapping. With start 0x1000 and a
        // bad byte at 0x1010, the byte at index 0x10 of this block loses bit 0, so 0x55 becomes
        // 0x54. The answer stays positive; reading back or CheckMemory shows the difference.
        if (weak != 0 && weak >= start && weak - start < size)
            (*block)[offset + (weak - start)] &= 0xFE;
    }
    transferred_ += size;
    ++nextBlock_;
    return answer;
}

std::vector<uint8_t> UdsServer::TransferExit(const std::vector<uint8_t>& r) {
    if (r.size() != 1)
        return Negative(0x37, kIncorrectLength);
    // Ending early is refused and leaves the transfer open, so the remaining blocks can still
    // follow. This holds for uploads too.
    if (transfer_ == Transfer::kNone || transferred_ != transferSize_)
        return Negative(0x37, kRequestSequenceError);
    transfer_ = Transfer::kNone;
    return {0x77};
}

// An address and a size, at most one answer's worth of memory that holds data.
std::vector<uint8_t> UdsServer::ReadMemoryByAddress(const std::vector<uint8_t>& r) const {
    uint32_t address = 0, size = 0;
    size_t end = 0;
    // The format byte comes right after the service, with no data format byte as in
    // RequestTransfer. 23 24 00 00 10 00 00 10 asks for 16 bytes at 0x1000.
    if (!ParseAddressAndSize(r, 1, address, size, end) || end != r.size())
        return Negative(0x23, kIncorrectLength);
    if (size == 0 || size > kUdsMaxReadMemorySize)
        return Negative(0x23, kRequestOutOfRange);
    // Independent of any transfer: it takes a copy and leaves the block counter alone.
    const std::vector<uint8_t> memory = Memory(address, size);
    if (memory.empty())
        return Negative(0x23, kRequestOutOfRange);
    std::vector<uint8_t> out{0x63};
    out.insert(out.end(), memory.begin(), memory.end());
    return out;
}

// Accepted outside the default session and otherwise without effect: the simulated bus has no
// other traffic to silence. Sub-functions 0x00 to 0x03, a communication type byte.
std::vector<uint8_t> UdsServer::CommunicationControl(const std::vector<uint8_t>& r) const {
    if (r.size() != 3)
        return Negative(0x28, kIncorrectLength);
    if (r[1] > 0x03)
        return Negative(0x28, kSubFunctionNotSupported);
    // Checked after the form of the request, so a malformed one gets its own error code even in
    // the default session.
    if (session_ == kDefaultSession)
        return Negative(0x28, kNotSupportedInSession);
    return {0x68, r[1]};
}

// DTC setting on (0x01) or off (0x02), accepted outside the default session.
std::vector<uint8_t> UdsServer::ControlDtcSetting(const std::vector<uint8_t>& r) const {
    if (r.size() != 2)
        return Negative(0x85, kIncorrectLength);
    if (r[1] != 0x01 && r[1] != 0x02)
        return Negative(0x85, kSubFunctionNotSupported);
    if (session_ == kDefaultSession)
        return Negative(0x85, kNotSupportedInSession);
    // No setting is stored, so reading and clearing codes work the same after either choice: 85 02
    // is answered with C5 02.
    return {0xC5, r[1]};
}

}  // namespace qlq::sim
