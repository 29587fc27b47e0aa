#include "foundation/sha1.h"

#include <cstring>

#include "foundation/byte_order.h"

namespace qlq {

namespace {

// bits must be 1 to 31; a shift by 32 would be undefined.
uint32_t Rotl(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

}  // namespace

Sha1::Sha1() {
    Reset();
}

void Sha1::Reset() {
    state_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    buffered_ = 0;
    totalBytes_ = 0;
}

void Sha1::Compress(const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(block + 4 * i);
    // The 16 words of the block are stretched to 80, one for each round, every new word mixing
    // four earlier ones.
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    // Adding the result to the previous state, rather than replacing it, chains this block to
    // those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::Update(const uint8_t* data, size_t length) {
    totalBytes_ += length;
    while (length > 0) {
        if (buffered_ == 0 && length >= buffer_.size()) {
            Compress(data);
            data += buffer_.size();
            length -= buffer_.size();
            continue;
        }
        size_t take = buffer_.size() - buffered_;
        if (take > length)
            take = length;
        std::memcpy(buffer_.data() + buffered_, data, take);
        buffered_ += take;
        data += take;
        length -= take;
        if (buffered_ == buffer_.size()) {
            Compress(buffer_.data());
            buffered_ = 0;
        }
    }
}

Sha1Digest Sha1::Final() {
    const uint64_t bitLength = totalBytes_ * 8;
    uint8_t padding[72] = {0x80};
    // Pad to 56 bytes modulo 64, then append the 64-bit message length in bits.
    size_t pad = (buffered_ < 56) ? 56 - buffered_ : 120 - buffered_;
    Update(padding, pad);
    uint8_t lengthBytes[8];
    WriteBE32(lengthBytes, static_cast<uint32_t>(bitLength >> 32));
    WriteBE32(lengthBytes + 4, static_cast<uint32_t>(bitLength));
    Update(lengthBytes, sizeof lengthBytes);

    Sha1Digest digest;
    for (size_t i = 0; i < state_.size(); ++i) WriteBE32(digest.data() + 4 * i, state_[i]);
    Reset();
    return digest;
}

Sha1Digest Sha1::Of(const uint8_t* data, size_t length) {
    Sha1 sha;
    sha.Update(data, length);
    return sha.Final();
}

}  // namespace qlq
