/*
 * Talks to the simulator's byte protocol over one blocking TCP socket, one request at a time. Open
 * connects, synchronises and then opens the device, in that order, since later commands build on
 * both. Call checks the status of an answer on top of Exchange, which encodes and sends a request
 * and leaves the waiting to Await. Received bytes collect in a buffer that outlives an exchange,
 * while the decoded answer sits in a single packet that the next one overwrites.
 */
#include "raw_client.h"

// The raw client is a baseline of plain socket calls on each system, not a user of the library's
// socket layer; the few differences between BSD sockets and Winsock are bridged here.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "foundation/byte_order.h"

namespace qlq {

namespace {

constexpr uint32_t kHostRevision = 4;

#ifdef _WIN32
// Winsock raises no signal when the peer has closed, so no flag is needed.
constexpr int kSendFlags = 0;
void CloseSocket(intptr_t fd) {
    closesocket(SOCKET(fd));
}
std::string LastSocketError() {
    return "Winsock error " + std::to_string(WSAGetLastError());
}
// Winsock wants one start per process before the first socket.
bool StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
// Sending to a closed connection would otherwise raise SIGPIPE and end the process; with this flag
// send fails and WriteAll returns false.
constexpr int kSendFlags = MSG_NOSIGNAL;
void CloseSocket(intptr_t fd) {
    close(int(fd));
}
std::string LastSocketError() {
    return std::strerror(errno);
}
bool StartSockets() {
    return true;
}
#endif

}  // namespace

RawClient::~RawClient() {
    if (fd_ >= 0)
        CloseSocket(fd_);
}

bool RawClient::Open(const std::string& address, int port, std::string* error) {
    // Winsock's INVALID_SOCKET becomes -1 as intptr_t, so the test for a negative value works on
    // both systems. After a later failure the descriptor stays in fd_ for the destructor to close.
    fd_ = StartSockets() ? intptr_t(socket(AF_INET, SOCK_STREAM, 0)) : -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(port));
    // inet_pton accepts numeric IPv4 addresses, not host names.
    if (fd_ < 0 || inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        *error = "cannot connect to " + address + ": " + LastSocketError();
        return false;
    }
    // The library's TCP port sends each request at once; so does this client.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

    std::vector<uint8_t> revision;
    AppendBE32(revision, kHostRevision);
    // Exchange is used directly because Call would read the first word of the answer as a status
    // that must be 0.
    const CommandPacket* sync = Exchange(kCmdSynchronize, revision);
    if (sync == nullptr || sync->Data.size() < 4) {
        *error = "SYNCHRONIZE failed";
        return false;
    }
    if (!Call(kCmdPassThruOpen, {}, &deviceId_)) {
        *error = "PASS_THRU_OPEN failed";
        return false;
    }
    return true;
}

bool RawClient::WriteAll(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take fewer bytes than offered, so the loop goes on from the first unsent one.
        const auto n = send(fd_, reinterpret_cast<const char*>(bytes.data()) + done, int(bytes.size() - done),
                            kSendFlags);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

const CommandPacket* RawClient::Exchange(uint16_t command, const std::vector<uint8_t>& data) {
    const bool sequenced = command != kCmdSynchronize && command != kCmdDiscover;
    const uint16_t sequence = sequenced ? nextSequence_ : 0;
    request_.clear();
    if (!EncodeCommandPacket(command, sequence, data.data(), data.size(), request_) || !WriteAll(request_))
        return nullptr;
    // Wraps from 0x7FFF to 1, leaving 0 to the unsequenced commands. The number moves on once the
    // request is written, before the wait, so a failed wait does not lead to its reuse.
    if (sequenced)
        nextSequence_ = nextSequence_ == kSequenceNumberMask ? 1 : uint16_t(nextSequence_ + 1);
    return Await(command, sequence);
}

const CommandPacket* RawClient::Await(uint16_t command, uint16_t sequence) {
    uint8_t chunk[16384];
    for (;;) {
        // Drops bytes ahead of a frame start, so that the size check looks at the beginning of a
        // packet.
        const size_t skip = CountBytesBeforeStartOfFrame(input_.data(), input_.size());
        input_.erase(input_.begin(), input_.begin() + ptrdiff_t(skip));
        const size_t size = CompletePacketSize(input_.data(), input_.size());
        if (size != 0) {
            PacketDecodeNotes notes;
            const bool decoded = DecodeCommandPacket(input_.data(), input_.size(), packet_, notes);
            // The packet leaves the buffer whether or not it is accepted; otherwise the loop would
            // meet it again forever. Bytes after it stay for the next pass or the next exchange.
            input_.erase(input_.begin(), input_.begin() + ptrdiff_t(size));
            // An error packet carries a different command, so the sequence number and the error
            // bit identify it. A response-pending packet is skipped and the wait continues.
            const bool ours = (packet_.SequenceNumber & kSequenceNumberMask) == sequence &&
                              (packet_.Command == command || (packet_.Command & kCommandErrorBit) != 0);
            if (decoded && notes.ChecksumMatches(packet_) && ours &&
                packet_.Command != kStatusResponsePending)
                return &packet_;
            // Looks for another complete packet in the buffer before blocking in recv.
            continue;
        }
        const auto n = recv(fd_, reinterpret_cast<char*>(chunk), int(sizeof chunk), 0);
        if (n <= 0)
            return nullptr;
        input_.insert(input_.end(), chunk, chunk + n);
    }
}

bool RawClient::Call(uint16_t command, const std::vector<uint8_t>& data, uint32_t* word1) {
    const CommandPacket* answer = Exchange(command, data);
    // A device error for the request arrives under another command and therefore fails here.
    // *word1 is written only on success.
    if (answer == nullptr || answer->Command != command || answer->Data.size() < 4 ||
        ReadBE32(answer->Data.data()) != 0)
        return false;
    if (word1 != nullptr) {
        if (answer->Data.size() < 8)
            return false;
        *word1 = ReadBE32(answer->Data.data() + 4);
    }
    return true;
}

}  // namespace qlq
