// SHA-1 and IDEA against their published vectors and, on Linux, against OpenSSL for random inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/idea.h"
#include "foundation/sha1.h"

#if defined(QLQ_HAVE_OPENSSL)
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#endif
#if defined(QLQ_HAVE_GCRYPT)
#include <gcrypt.h>
#endif

namespace qlq {
namespace {

// The digits are lower case, as in the expected strings below, because the comparisons are on
// plain text.
std::string ToHex(const uint8_t* data, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // The bound i + 1 stops before an incomplete pair, so a trailing odd digit is ignored: "abc"
    // gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The length is passed along with the pointer, so zero bytes inside the text are hashed like the
// others; the piecewise test depends on that, as its first byte is 0.
std::string Sha1Hex(const std::string& text) {
    Sha1Digest d = Sha1::Of(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return ToHex(d.data(), d.size());
}

// The lengths reach different padding cases. The second message has 56 bytes, and with one marker
// byte and eight length bytes it no longer fits one 64-byte block. A million bytes are exactly
// 15625 blocks, so the padding gets a block of its own. The empty text is padding alone.
TEST(Sha1, Fips180Vectors) {
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, PiecewiseUpdateMatchesOneCall) {
    // Split points around the 55/56/64-byte padding boundaries.
    std::string text(200, 'x');
    // Multiplying by 7 modulo 256 gives 200 different byte values, so a byte that is lost,
    // repeated or moved at a split changes the digest.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char(i * 7);
    // Split 0 makes the first Update empty, 64 and 128 end it on a block boundary, and 119 is 64 +
    // 55, the padding boundary again but in the second block.
    for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 128u}) {
        Sha1 sha;
        sha.Update(reinterpret_cast<const uint8_t*>(text.data()), split);
        sha.Update(reinterpret_cast<const uint8_t*>(text.data()) + split, text.size() - split);
        Sha1Digest d = sha.Final();
        EXPECT_EQ(ToHex(d.data(), d.size()), Sha1Hex(text)) << split;
    }
}

TEST(Idea, PublishedVector) {
    // The example of the cipher's original description.
    IdeaKey key;
    // The key is the 16-bit words 1 to 8 and the plaintext the words 0 to 3, high byte first, so a
    // cipher that reads its words in the other byte order fails here.
    std::vector<uint8_t> k = FromHex("00010002000300040005000600070008");
    std::copy(k.begin(), k.end(), key.begin());
    IdeaCipher cipher(key);
    std::vector<uint8_t> plain = FromHex("0000000100020003");
    uint8_t out[8];
    cipher.EncryptBlock(plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), "11fbed2b01986de5");
}

TEST(Idea, CfbRoundTripsEveryTailLength) {
    IdeaKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    IdeaCipher cipher(key);
    // Lengths 0 to 17 take in the empty buffer, partial blocks, exactly one and two 8-byte blocks
    // and one byte beyond. One cipher object serves all calls, so each call has to start from the
    // same feedback state; anything carried over from CfbEncrypt would spoil the CfbDecrypt after
    // it.
    for (size_t n = 0; n <= 17; ++n) {
        std::vector<uint8_t> plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = uint8_t(i * 13 + 1);
        std::vector<uint8_t> data = plain;
        cipher.CfbEncrypt(data.data(), data.size());
        // CFB XORs the data with a key stream, and a very short piece of that stream can be zero
        // by chance: 1 in 256 for one byte, but 1 in 2^32 for four. Shorter lengths are therefore
        // not required to change.
        if (n >= 4) {
            EXPECT_NE(data, plain) << n;
        }
        cipher.CfbDecrypt(data.data(), data.size());
        EXPECT_EQ(data, plain) << n;
    }
}

// Our CFB-64 encryption against an independent implementation, on random keys and lengths, both ways.
template <class Reference>
void ExpectCfbMatchesReference(uint32_t seed, Reference reference) {
    // mt19937 yields the same sequence for the same seed on every platform, so a round number
    // printed by a failure identifies the same input again.
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round) {
        IdeaKey key;
        for (auto& b : key) b = uint8_t(rng());
        // Lengths run from 0 to 199, so empty input and incomplete last blocks occur too.
        std::vector<uint8_t> plain(rng() % 200);
        for (auto& b : plain) b = uint8_t(rng());
        IdeaCipher cipher(key);
        std::vector<uint8_t> mine = plain;
        cipher.CfbEncrypt(mine.data(), mine.size());
        // Both checks concern CfbEncrypt: the reference must produce the same bytes, and must also
        // turn ours back into the plaintext. CfbDecrypt is not called here; the round-trip test
        // covers it. ASSERT ends the run at the first round that differs.
        ASSERT_EQ(mine, reference(key, plain, true)) << round;
        ASSERT_EQ(reference(key, mine, false), plain) << round;
    }
}

#if defined(QLQ_HAVE_OPENSSL)

TEST(Sha1, MatchesOpenSslOnRandomInputs) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        // Up to 2999 bytes, so the inputs range from nothing to dozens of 64-byte blocks with
        // arbitrary remainders.
        std::vector<uint8_t> data(rng() % 3000);
        for (auto& b : data) b = uint8_t(rng());
        uint8_t expected[SHA_DIGEST_LENGTH];
        SHA1(data.data(), data.size(), expected);
        Sha1Digest got = Sha1::Of(data.data(), data.size());
        ASSERT_EQ(ToHex(got.data(), got.size()), ToHex(expected, sizeof expected)) << data.size();
    }
}

// IDEA lives in OpenSSL's legacy provider; without it these comparisons cannot run.
class IdeaOpenSsl : public ::testing::Test {
  protected:
    // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one, so
    // that one is loaded by hand as well. A skip raised here leaves out the test body, but
    // TearDown still runs and has to cope with whatever was not obtained.
    void SetUp() override {
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        base_ = OSSL_PROVIDER_load(nullptr, "default");
        cipher_ = legacy_ ? EVP_CIPHER_fetch(nullptr, "IDEA-CFB", nullptr) : nullptr;
        if (!cipher_)
            GTEST_SKIP() << "OpenSSL has no IDEA (legacy provider missing)";
    }
    // The cipher is released before the providers because its implementation comes from one of
    // them. EVP_CIPHER_free accepts null, which it gets after a skip.
    void TearDown() override {
        EVP_CIPHER_free(cipher_);
        if (base_)
            OSSL_PROVIDER_unload(base_);
        if (legacy_)
            OSSL_PROVIDER_unload(legacy_);
    }
    std::vector<uint8_t> OpenSslCfb(const IdeaKey& key, const std::vector<uint8_t>& in, bool encrypt) {
        // The IV has to be the one CfbEncrypt starts from, or the outputs would differ from the
        // first block on.
        const uint8_t iv[8] = {0};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher_, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
        // CFB output is as long as the input; the 16 extra bytes are only headroom, and the resize
        // below cuts the buffer to what Update and Final reported.
        std::vector<uint8_t> out(in.size() + 16);
        int n = 0, tail = 0;
        EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())), 1);
        EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(size_t(n + tail));
        return out;
    }
    // The null defaults tell TearDown what was not loaded when SetUp stops early.
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* base_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
};

TEST_F(IdeaOpenSsl, CfbMatchesOnRandomKeysAndLengths) {
    // The lambda captures the fixture because OpenSslCfb needs the cipher_ that SetUp fetched.
    ExpectCfbMatchesReference(99, [this](const IdeaKey& key, const std::vector<uint8_t>& in, bool encrypt) {
        return OpenSslCfb(key, in, encrypt);
    });
}

#endif

#if defined(QLQ_HAVE_GCRYPT)

// The same contract as OpenSslCfb, so that either can serve as the reference: the same IV, a fresh
// handle per call, and a result as long as the input.
std::vector<uint8_t> GcryptIdeaCfb(const IdeaKey& key, const std::vector<uint8_t>& in, bool encrypt) {
    gcry_cipher_hd_t handle;
    EXPECT_EQ(gcry_cipher_open(&handle, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CFB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(handle, key.data(), key.size()), 0u);
    const uint8_t iv[8] = {0};
    EXPECT_EQ(gcry_cipher_setiv(handle, iv, sizeof iv), 0u);
    std::vector<uint8_t> out(in.size());
    // data() of an empty vector may be null, so libgcrypt is not called for it; out is already the
    // right, empty result.
    if (!in.empty()) {
        EXPECT_EQ(encrypt ? gcry_cipher_encrypt(handle, out.data(), out.size(), in.data(), in.size())
                          : gcry_cipher_decrypt(handle, out.data(), out.size(), in.data(), in.size()),
                  0u);
    }
    gcry_cipher_close(handle);
    return out;
}

TEST(IdeaGcrypt, CfbMatchesOnRandomKeysAndLengths) {
    // gcry_check_version also initialises the library and has to come before other libgcrypt
    // calls, so the order of the two conditions matters.
    if (!gcry_check_version(nullptr) || gcry_cipher_test_algo(GCRY_CIPHER_IDEA) != 0)
        GTEST_SKIP() << "libgcrypt has no IDEA";
    ExpectCfbMatchesReference(77, GcryptIdeaCfb);
}

#endif

}  // namespace
}  // namespace qlq
