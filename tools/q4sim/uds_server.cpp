/*
 * Answers UDS diagnostic requests as a small simulated ECU, with sessions, identifiers, a seed and
 * key unlock, and a download into memory. Answer dispatches on the service byte, and the handlers
 * share the session, the unlock flag, the pending seed and the download state. A download needs a
 * fixed order: select session 2, request a seed, send its key, request the download, send the
 * blocks, then exit. Changing session drops the unlock and any download in progress, so the unlock
 * must be made in session 2 itself.
 */
#include "uds_server.h"

#include <cstring>

#include "obd_server.h"

namespace qlq::sim {
namespace {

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
    kNotSupportedInSession = 0x7F,
};

std::vector<uint8_t> Negative(uint8_t service, uint8_t nrc) {
    return {0x7F, service, nrc};
}

// The caller must have checked that r holds at least at + 4 bytes.
uint32_t ReadBE32(const std::vector<uint8_t>& r, size_t at) {
    return (uint32_t(r[at]) << 24) | (uint32_t(r[at + 1]) << 16) | (uint32_t(r[at + 2]) << 8) | r[at + 3];
}

void AppendText(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

}  // namespace

uint32_t UdsSecurityKey(uint32_t seed) {
    // Rotates the seed left by 7 bits and XORs it with a constant: seed 1 becomes 0x80, giving the
    // key 0x5A3C9E9F.
    return ((seed << 7) | (seed >> 25)) ^ 0x5A3C9E1Fu;
}

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
    // Inverting on entry and exit lets a long buffer be done in parts, by passing the previous
    // result as crc. The loop is the usual reflected CRC-32, where 0 - (crc & 1) is all ones or
    // zero and so applies the polynomial without a branch.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The received bytes in memory_ may stay, because RequestDownload clears them before they are used
// again.
void UdsServer::Reset() {
    session_ = 1;
    unlocked_ = false;
    seed_ = 0;
    failedKeys_ = 0;
    downloading_ = false;
}

// An empty optional means that nothing is sent. Tester present (0x3E) is handled first, so it
// works for functional requests too; of the other services only session control answers those.
std::optional<std::vector<uint8_t>> UdsServer::Answer(const std::vector<uint8_t>& r, bool functional) {
    if (r.empty())
        return std::nullopt;
    const uint8_t sid = r[0];
    if (sid == 0x3E) {
        if (r.size() != 2)
            return Negative(sid, kIncorrectLength);
        if (r[1] == 0x80)
            return std::nullopt;
        if (r[1] != 0x00)
            return Negative(sid, kSubFunctionNotSupported);
        return std::vector<uint8_t>{0x7E, 0x00};
    }
    if (functional && sid != 0x10)
        return std::nullopt;
    switch (sid) {
        case 0x10:
            return SessionControl(r);
        case 0x11:
            if (r.size() != 2)
                return Negative(sid, kIncorrectLength);
            if (r[1] != 0x01 && r[1] != 0x03)
                return Negative(sid, kSubFunctionNotSupported);
            // Besides returning to session 1, this clears the count of wrong keys, so seeds are
            // available again after a lockout.
            Reset();
            return std::vector<uint8_t>{0x51, r[1]};
        case 0x22:
            return ReadDataById(r);
        case 0x27:
            return SecurityAccess(r);
        case 0x34:
            return RequestDownload(r);
        case 0x36:
            return TransferData(r);
        case 0x37:
            return TransferExit(r);
        default:
            return Negative(sid, kServiceNotSupported);
    }
}

std::vector<uint8_t> UdsServer::SessionControl(const std::vector<uint8_t>& r) {
    if (r.size() != 2)
        return Negative(0x10, kIncorrectLength);
    const uint8_t session = r[1] & 0x7F;
    if (session < 1 || session > 3)
        return Negative(0x10, kSubFunctionNotSupported);
    // Asking for the current session again keeps the unlock and the download. The count of wrong
    // keys survives a change as well, so switching sessions does not lift a lockout.
    if (session != session_) {
        unlocked_ = false;
        seed_ = 0;
        downloading_ = false;
    }
    session_ = session;
    // 0x0032 is 50 in units of 1 ms, and 0x01F4 is 500 in units of 10 ms.
    return {0x50, session, 0x00, 0x32, 0x01, 0xF4};  // P2 50 ms, P2* 5 s
}

std::vector<uint8_t> UdsServer::ReadDataById(const std::vector<uint8_t>& r) {
    // One service byte plus two per identifier makes valid lengths odd: 3, 5, 7 and so on.
    if (r.size() < 3 || r.size() % 2 == 0)
        return Negative(0x22, kIncorrectLength);
    std::vector<uint8_t> out{0x62};
    for (size_t i = 1; i + 1 < r.size(); i += 2) {
        const uint16_t did = uint16_t((r[i] << 8) | r[i + 1]);
        out.push_back(r[i]);
        out.push_back(r[i + 1]);
        switch (did) {
            case 0xF190:
                AppendText(out, kVehicleVin);
                break;
            case 0xF18C:
                AppendText(out, "Q4SIMECU0001");
                break;
            case 0xF187:
                AppendText(out, "Q4-ECU-0001");
                break;
            case 0xF195:
                AppendText(out, "SW 2.1.0");
                break;
            case 0xF186:
                out.push_back(session_);
                break;
            default:
                // One unknown identifier rejects the whole request, and the values gathered so far
                // are dropped.
                return Negative(0x22, kRequestOutOfRange);
        }
    }
    return out;
}

std::vector<uint8_t> UdsServer::SecurityAccess(const std::vector<uint8_t>& r) {
    if (r.size() < 2)
        return Negative(0x27, kIncorrectLength);
    if (session_ == 1)
        return Negative(0x27, kNotSupportedInSession);
    if (r[1] == 0x01) {
        // An all-zero seed tells the tester that no key is needed.
        if (unlocked_)
            return {0x67, 0x01, 0, 0, 0, 0};
        if (failedKeys_ >= 3)
            return Negative(0x27, kExceededAttempts);
        // Zero is drawn again because seed_ == 0 stands for "no seed pending", and a zero seed in
        // the answer means already unlocked.
        do {
            seed_ = uint32_t(random_());
        } while (seed_ == 0);
        return {0x67, 0x01, uint8_t(seed_ >> 24), uint8_t(seed_ >> 16), uint8_t(seed_ >> 8), uint8_t(seed_)};
    }
    if (r[1] == 0x02) {
        if (r.size() != 6)
            return Negative(0x27, kIncorrectLength);
        if (seed_ == 0)
            return Negative(0x27, kRequestSequenceError);
        if (ReadBE32(r, 2) != UdsSecurityKey(seed_)) {
            // A seed is good for one attempt, right or wrong, so each further try needs a new
            // request. The third wrong key in a row gets kExceededAttempts, and from then on seed
            // requests are refused too.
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

std::vector<uint8_t> UdsServer::RequestDownload(const std::vector<uint8_t>& r) {
    if (session_ != 2)
        return Negative(0x34, kNotSupportedInSession);
    if (!unlocked_)
        return Negative(0x34, kSecurityAccessDenied);
    // The 11 bytes are the service, a format byte, 0x44 for a four-byte address and a four-byte
    // size, then those two values.
    if (r.size() != 11 || r[2] != 0x44)
        return Negative(0x34, kIncorrectLength);
    const uint32_t size = ReadBE32(r, 7);
    if (size == 0 || size > kUdsMaxDownloadSize)
        return Negative(0x34, kUploadDownloadNotAccepted);
    // A request during a running download starts over: the counter returns to 1 and earlier bytes
    // are discarded.
    downloading_ = true;
    downloadAddress_ = ReadBE32(r, 3);
    downloadSize_ = size;
    nextBlock_ = 1;
    memory_.clear();
    // The 2 in 0x20 says that the block length takes two bytes. That length includes the service
    // and counter bytes, so TransferData compares it with the whole message.
    return {0x74, 0x20, uint8_t(kUdsMaxBlockLength >> 8), uint8_t(kUdsMaxBlockLength & 0xFF)};
}

std::vector<uint8_t> UdsServer::TransferData(const std::vector<uint8_t>& r) {
    if (!downloading_)
        return Negative(0x36, kRequestSequenceError);
    if (r.size() < 3 || r.size() > kUdsMaxBlockLength)
        return Negative(0x36, kIncorrectLength);
    if (r[1] != nextBlock_)
        return Negative(0x36, kWrongBlockSequenceCounter);
    // Refuses a block that would pass the announced size: with 8 of 10 bytes held, 3 more are too
    // many. The counter and memory stay as they were.
    if (memory_.size() + (r.size() - 2) > downloadSize_)
        return Negative(0x36, kTransferDataSuspended);
    memory_.insert(memory_.end(), r.begin() + 2, r.end());
    ++nextBlock_;
    return {0x76, r[1]};
}

std::vector<uint8_t> UdsServer::TransferExit(const std::vector<uint8_t>& r) {
    if (r.size() != 1)
        return Negative(0x37, kIncorrectLength);
    // An exit before all bytes have arrived is refused but leaves the download open, so the
    // remaining blocks can still follow.
    if (!downloading_ || memory_.size() != downloadSize_)
        return Negative(0x37, kRequestSequenceError);
    downloading_ = false;
    const uint32_t crc = Crc32(memory_.data(), memory_.size());
    return {0x77, uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
}

}  // namespace qlq::sim
