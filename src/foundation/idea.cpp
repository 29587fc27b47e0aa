#include "foundation/idea.h"

#include "foundation/byte_order.h"

namespace qlq {

namespace {

// Multiplication modulo 2^16 + 1, where the word 0 stands for 2^16.
uint16_t Mul(uint16_t a, uint16_t b) {
    // The product can reach 2^32, one more than 32 bits hold, hence the 64-bit operands. Mul(0, 0)
    // is 65536 * 65536 mod 65537 = 1, and Mul(0, 2) gives 65535.
    const uint64_t x = a ? a : 0x10000u;
    const uint64_t y = b ? b : 0x10000u;
    const uint64_t product = (x * y) % 0x10001u;
    return static_cast<uint16_t>(product == 0x10000u ? 0 : product);
}

uint16_t Add(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(a + b);
}

}  // namespace

IdeaCipher::IdeaCipher(const IdeaKey& key) {
    // The 128-bit key as two 64-bit halves; each group of eight subkeys is taken from it,
    // then it is rotated left by 25 bits.
    uint64_t high = 0, low = 0;
    for (int i = 0; i < 8; ++i) high = (high << 8) | key[i];
    for (int i = 8; i < 16; ++i) low = (low << 8) | key[i];
    for (size_t i = 0; i < subkeys_.size(); ++i) {
        const size_t word = i % 8;
        const uint64_t half = word < 4 ? high : low;
        subkeys_[i] = static_cast<uint16_t>(half >> (48 - 16 * (word % 4)));
        if (word == 7) {
            const uint64_t newHigh = (high << 25) | (low >> 39);
            const uint64_t newLow = (low << 25) | (high >> 39);
            high = newHigh;
            low = newLow;
        }
    }
}

void IdeaCipher::EncryptBlock(const uint8_t in[8], uint8_t out[8]) const {
    uint16_t x1 = ReadBE16(in), x2 = ReadBE16(in + 2), x3 = ReadBE16(in + 4), x4 = ReadBE16(in + 6);
    const uint16_t* z = subkeys_.data();
    // z moves six words a round, which leaves subkeys 48 to 51 for the output transformation.
    for (int round = 0; round < 8; ++round, z += 6) {
        const uint16_t a = Mul(x1, z[0]);
        const uint16_t b = Add(x2, z[1]);
        const uint16_t c = Add(x3, z[2]);
        const uint16_t d = Mul(x4, z[3]);
        uint16_t e = Mul(a ^ c, z[4]);
        const uint16_t f = Mul(Add(b ^ d, e), z[5]);
        e = Add(e, f);
        x1 = a ^ f;
        x4 = d ^ e;
        x2 = c ^ f;  // the middle words swap places after each round
        x3 = b ^ e;
    }
    // The output transformation undoes the last round's swap.
    WriteBE16(out, Mul(x1, z[0]));
    WriteBE16(out + 2, Add(x3, z[1]));
    WriteBE16(out + 4, Add(x2, z[2]));
    WriteBE16(out + 6, Mul(x4, z[3]));
}

// CFB with 8-byte feedback from a zero vector: the feedback is always the ciphertext, which the
// encryption has only after the XOR and the decryption before it.
void IdeaCipher::Cfb(uint8_t* data, size_t length, bool encrypting) const {
    uint8_t feedback[8] = {0};
    uint8_t keystream[8];
    for (size_t offset = 0; offset < length; offset += 8) {
        EncryptBlock(feedback, keystream);
        const size_t n = (length - offset < 8) ? length - offset : 8;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t out = data[offset + i] ^ keystream[i];
            feedback[i] = encrypting ? out : data[offset + i];
            data[offset + i] = out;
        }
    }
}

}  // namespace qlq
