// uds: reading a data identifier, and a reflash with session, security access, download and the
// ECU's checksum as the proof that every byte arrived.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "diagnostic_link.h"
#include "ecu_checks.h"
#include "platform/process.h"
#include "progress.h"
#include "session.h"

namespace qlq::app {
namespace {

// Tester present without an answer (0x3E, suppress positive response) keeps the programming
// session open while blocks are written; the ECU drops back to its default session without it.
constexpr uint32_t kTesterPresentIntervalMs = 2000;
// A block's service byte and counter, and the identifier a message carries before the payload.
constexpr size_t kTransferHeader = 2;
constexpr size_t kMaxBlockData = PASSTHRU_MSG_DATA_SIZE - 4 - kTransferHeader;
// Request download carries the size in 4 bytes.
constexpr uint64_t kMaxImageSize = 0xFFFFFFFFu;

void AppendBE32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t ReadBE(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

std::vector<uint8_t> Expect(DiagnosticLink& link, const std::vector<uint8_t>& request, size_t minimum,
                            const char* what) {
    std::vector<uint8_t> answer = link.Request(request);
    if (answer.size() < minimum)
        throw SessionError(std::string("malformed answer to ") + what + ": " + HexText(answer));
    return answer;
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

int ReadDid(Device& device, const std::vector<uint8_t>& did) {
    DiagnosticLink link(device);
    const std::vector<uint8_t> answer = Expect(link, {0x22, did[0], did[1]}, 3, "read data by identifier");
    if (answer[1] != did[0] || answer[2] != did[1])
        throw SessionError("the ECU answered for another identifier: " + HexText(answer));
    const std::vector<uint8_t> data(answer.begin() + 3, answer.end());
    const std::string text = PrintableText(data);
    std::printf("DID %02X%02X: %s", did[0], did[1], HexText(data).c_str());
    if (!text.empty())
        std::printf("  \"%s\"", text.c_str());
    std::printf("\n");
    link.channel().Disconnect();
    device.Close();
    return 0;
}

std::vector<uint8_t> ReadImage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw UsageError("cannot open " + path);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw SessionError("cannot read " + path);
    if (image.empty())
        throw UsageError(path + " is empty; there is nothing to download");
    if (uint64_t{image.size()} > kMaxImageSize)
        throw SessionError(path + " is larger than 4 GiB");
    return image;
}

void Unlock(DiagnosticLink& link) {
    const std::vector<uint8_t> seedAnswer = Expect(link, {0x27, 0x01}, 6, "security access (seed)");
    const uint32_t seed = ReadBE(seedAnswer, 2, 4);
    if (seed == 0)
        return;  // already unlocked
    std::vector<uint8_t> keyRequest{0x27, 0x02};
    AppendBE32(keyRequest, SecurityKeyForSeed(seed));
    Expect(link, keyRequest, 2, "security access (key)");
}

// Request download; returns the data bytes per transfer block that the ECU accepts.
size_t RequestDownload(DiagnosticLink& link, uint32_t address, uint32_t size) {
    // Data format 0 (plain), then 4 bytes of address and 4 of size.
    std::vector<uint8_t> request{0x34, 0x00, 0x44};
    AppendBE32(request, address);
    AppendBE32(request, size);
    const std::vector<uint8_t> answer = Expect(link, request, 2, "request download");
    const size_t lengthBytes = answer[1] >> 4;
    if (lengthBytes == 0 || lengthBytes > 4 || answer.size() < 2 + lengthBytes)
        throw SessionError("malformed answer to request download: " + HexText(answer));
    const uint32_t maxBlockLength = ReadBE(answer, 2, lengthBytes);
    if (maxBlockLength <= kTransferHeader)
        throw SessionError("the ECU's block length " + std::to_string(maxBlockLength) +
                           " leaves no room for data");
    return std::min<size_t>(maxBlockLength - kTransferHeader, kMaxBlockData);
}

void TransferImage(DiagnosticLink& link, const std::vector<uint8_t>& image, size_t blockData) {
    Progress progress("Download", image.size(), StandardOutputIsTerminal());
    progress.Update(0);
    uint8_t counter = 1;
    for (size_t offset = 0; offset < image.size(); offset += blockData, ++counter) {
        if (InterruptRequested())
            throw SessionError("download interrupted");
        const size_t size = std::min(blockData, image.size() - offset);
        std::vector<uint8_t> request(kTransferHeader + size);
        request[0] = 0x36;
        request[1] = counter;
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), size,
                    request.begin() + kTransferHeader);
        const std::vector<uint8_t> answer = Expect(link, request, 2, "transfer data");
        if (answer[1] != counter)
            throw SessionError("the ECU confirmed block " + std::to_string(answer[1]) + " instead of " +
                               std::to_string(counter));
        progress.Update(offset + size);
    }
    progress.Finish();
}

int Download(Device& device, const std::vector<uint8_t>& image, uint32_t address) {
    DiagnosticLink link(device);
    Expect(link, {0x10, 0x02}, 2, "diagnostic session control");
    std::printf("Programming session open\n");
    PASSTHRU_MSG testerPresent = link.MessageTo({0x3E, 0x80});
    const unsigned long periodicId = link.channel().StartPeriodic(testerPresent, kTesterPresentIntervalMs);
    Unlock(link);
    std::printf("Security access granted\n");
    const size_t blockData = RequestDownload(link, address, static_cast<uint32_t>(image.size()));
    std::printf("Downloading %zu bytes to 0x%08X in blocks of %zu bytes\n", image.size(), address, blockData);
    TransferImage(link, image, blockData);
    const std::vector<uint8_t> exitAnswer = Expect(link, {0x37}, 5, "request transfer exit");
    link.channel().StopPeriodic(periodicId);

    const uint32_t expected = Crc32(image.data(), image.size());
    const uint32_t reported = ReadBE(exitAnswer, 1, 4);
    if (reported != expected) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "checksum mismatch: the ECU reports CRC-32 0x%08X, the file has 0x%08X", reported,
                      expected);
        throw SessionError(text);
    }
    std::printf("Download verified: the ECU's CRC-32 0x%08X matches the file\n", reported);
    link.channel().Disconnect();
    device.Close();
    return 0;
}

}  // namespace

int RunUds(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"address"});
    const PortAndWords split = SplitPort(args.positional());
    if (split.words.empty())
        throw UsageError("uds needs read-did or download");
    const std::string& action = split.words[0];
    if (action == "read-did") {
        if (split.words.size() != 2)
            throw UsageError("read-did takes one data identifier, such as F190");
        if (args.Option("address"))
            throw UsageError("--address belongs to download");
        const std::vector<uint8_t> did = ParseHexBytes(split.words[1], "data identifier");
        if (did.size() != 2)
            throw UsageError("a data identifier has 4 hex digits, such as F190");
        const auto library = LoadLibrary(context.libraryPath);
        Device device(*library, split.port);
        return ReadDid(device, did);
    }
    if (action == "download") {
        if (split.words.size() != 2)
            throw UsageError("download takes one FILE");
        const auto addressText = args.Option("address");
        const uint32_t address = addressText ? ParseUnsigned(*addressText, "--address") : 0;
        const std::vector<uint8_t> image = ReadImage(split.words[1]);
        const auto library = LoadLibrary(context.libraryPath);
        Device device(*library, split.port);
        return Download(device, image, address);
    }
    throw UsageError("unknown uds action \"" + action + "\"; use read-did or download");
}

}  // namespace qlq::app
