#pragma once
// A request built where it is sent from: the device's send buffer holds one whole packet, its header
// room first, then the body that a builder writes straight after it (big-endian words, byte runs,
// room for a flattener to write into), then the checksum. The exchange that sends it patches header
// and checksum in place (FinishCommandPacket), so the body is never copied between building and the
// port's write; a resend sends the same bytes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "device/packet.h"

namespace qlq {

class SendBuffer;

// Appends to the body of the request in a SendBuffer. A body that grows past what one packet carries
// keeps counting its size without storing the bytes beyond, so that the exchange can refuse it with
// the size it would have had.
class RequestBuilder {
  public:
    explicit RequestBuilder(SendBuffer& buffer) : buffer_(buffer) {}

    RequestBuilder& Word(uint32_t word);
    RequestBuilder& Words(std::initializer_list<uint32_t> words);
    RequestBuilder& Byte(uint8_t byte);
    RequestBuilder& Bytes(const uint8_t* bytes, size_t count);
    // Room for `room` bytes at the end of the body, for a writer that learns its size as it writes;
    // Commit then keeps the first `used` of them. Null when the packet has no such room.
    uint8_t* Room(size_t room);
    void Commit(size_t used);
    // Overwrites a word that the body already holds at `offset`.
    void PatchWord(size_t offset, uint32_t word);
    size_t Size() const;

  private:
    SendBuffer& buffer_;
};

// The storage of one outgoing packet, reused request after request (it allocates once).
class SendBuffer {
  public:
    static constexpr size_t kCapacity = kMaxPacketSize;

    // Starts a new, empty request; whatever was built before is dropped.
    RequestBuilder Begin();
    // The body built since Begin: its size may exceed kMaxPacketDataLength (then it was not stored).
    size_t BodySize() const { return bodySize_; }
    const uint8_t* Body() const { return storage_.get() + kPacketHeaderSize; }
    // Writes header and checksum around a body of at most kMaxPacketDataLength bytes; answers the
    // packet's size. Called again with a new sequence number, it patches both again.
    size_t Finish(uint16_t command, uint16_t sequenceNumber);
    const uint8_t* Packet() const { return storage_.get(); }

  private:
    friend class RequestBuilder;
    // Where `count` more body bytes go, or null when they would not fit; the size counts them either way.
    uint8_t* Grow(size_t count);

    std::unique_ptr<uint8_t[]> storage_;
    size_t bodySize_ = 0;
};

// `timeout` plus the slack a response needs on top of it, held at the largest value instead of
// wrapping around for time-outs near 2^32 ms.
uint32_t ResponseTimeoutAfter(uint32_t timeout, uint32_t slack);

}  // namespace qlq
