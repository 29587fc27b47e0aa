#include "device/request_builder.h"

#include <cstring>
#include <limits>

#include "foundation/byte_order.h"

namespace qlq {

RequestBuilder& RequestBuilder::Word(uint32_t word) {
    if (uint8_t* at = buffer_.Grow(4))
        WriteBE32(at, word);
    return *this;
}

RequestBuilder& RequestBuilder::Words(std::initializer_list<uint32_t> words) {
    for (uint32_t word : words) Word(word);
    return *this;
}

RequestBuilder& RequestBuilder::Byte(uint8_t byte) {
    if (uint8_t* at = buffer_.Grow(1))
        *at = byte;
    return *this;
}

RequestBuilder& RequestBuilder::Bytes(const uint8_t* bytes, size_t count) {
    uint8_t* at = buffer_.Grow(count);
    if (at != nullptr && count > 0)
        std::memcpy(at, bytes, count);
    return *this;
}

uint8_t* RequestBuilder::Room(size_t room) {
    if (buffer_.bodySize_ > kMaxPacketDataLength || room > kMaxPacketDataLength - buffer_.bodySize_)
        return nullptr;
    return buffer_.storage_.get() + kPacketHeaderSize + buffer_.bodySize_;
}

void RequestBuilder::Commit(size_t used) {
    buffer_.bodySize_ += used;
}

void RequestBuilder::PatchWord(size_t offset, uint32_t word) {
    if (offset + 4 <= buffer_.bodySize_ && offset + 4 <= kMaxPacketDataLength)
        WriteBE32(buffer_.storage_.get() + kPacketHeaderSize + offset, word);
}

size_t RequestBuilder::Size() const {
    return buffer_.bodySize_;
}

RequestBuilder SendBuffer::Begin() {
    if (!storage_)
        storage_.reset(new uint8_t[kCapacity]);
    bodySize_ = 0;
    return RequestBuilder(*this);
}

uint8_t* SendBuffer::Grow(size_t count) {
    const size_t at = bodySize_;
    const bool fits = at <= kMaxPacketDataLength && count <= kMaxPacketDataLength - at;
    bodySize_ =
        count > std::numeric_limits<size_t>::max() - at ? std::numeric_limits<size_t>::max() : at + count;
    return fits ? storage_.get() + kPacketHeaderSize + at : nullptr;
}

size_t SendBuffer::Finish(uint16_t command, uint16_t sequenceNumber) {
    return FinishCommandPacket(storage_.get(), bodySize_, command, sequenceNumber);
}

uint32_t ResponseTimeoutAfter(uint32_t timeout, uint32_t slack) {
    const uint32_t most = std::numeric_limits<uint32_t>::max();
    return timeout > most - slack ? most : timeout + slack;
}

}  // namespace qlq
