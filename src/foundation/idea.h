#pragma once
// The IDEA block cipher (64-bit block, 128-bit key, eight rounds and an output transformation),
// used by the trace file format in 64-bit cipher feedback mode, which needs only encryption.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qlq {

using IdeaKey = std::array<uint8_t, 16>;

class IdeaCipher {
  public:
    explicit IdeaCipher(const IdeaKey& key);

    void EncryptBlock(const uint8_t in[8], uint8_t out[8]) const;

    // CFB-64 (NIST SP 800-38A) with an all-zero initial vector over a whole buffer in place;
    // a last partial segment uses the leading bytes of the last keystream block.
    void CfbEncrypt(uint8_t* data, size_t length) const { Cfb(data, length, true); }
    void CfbDecrypt(uint8_t* data, size_t length) const { Cfb(data, length, false); }

  private:
    void Cfb(uint8_t* data, size_t length, bool encrypting) const;
    std::array<uint16_t, 52> subkeys_;
};

}  // namespace qlq
