#include "foundation/codecs.h"

#include <gtest/gtest.h>

#include <string>

namespace qlq {
namespace {

// The pointer is borrowed from the string. Given a literal, the temporary string lives until the
// end of the full expression, so the result may be used inside the same call but not stored.
const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
std::string Text(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

using Encoder = std::vector<uint8_t> (*)(const uint8_t*, size_t);
using Decoder = std::optional<std::vector<uint8_t>> (*)(const uint8_t*, size_t);

struct Vector {
    const char* plain;
    const char* encoded;
};

void ExpectRoundTrips(Encoder encode, Decoder decode, std::initializer_list<Vector> vectors) {
    for (const Vector& v : vectors) {
        const std::string plain = v.plain;
        EXPECT_EQ(v.encoded, Text(encode(Bytes(plain), plain.size()))) << plain;
        const std::string encoded = v.encoded;
        auto decoded = decode(Bytes(encoded), encoded.size());
        // This assertion leaves the helper before an empty optional is dereferenced below; the
        // calling test itself goes on.
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(plain, Text(*decoded)) << encoded;
    }
}

// RFC 4648, section 10.
TEST(Codecs, Rfc4648Vectors) {
    ExpectRoundTrips(Base64Encode, Base64Decode,
                     {{"", ""},
                      {"f", "Zg=="},
                      {"fo", "Zm8="},
                      {"foo", "Zm9v"},
                      {"foob", "Zm9vYg=="},
                      {"fooba", "Zm9vYmE="},
                      {"foobar", "Zm9vYmFy"}});
    ExpectRoundTrips(Base32Encode, Base32Decode,
                     {{"", ""},
                      {"f", "MY======"},
                      {"fo", "MZXQ===="},
                      {"foo", "MZXW6==="},
                      {"foob", "MZXW6YQ="},
                      {"fooba", "MZXW6YTB"},
                      {"foobar", "MZXW6YTBOI======"}});
    ExpectRoundTrips(HexEncode, HexDecode, {{"", ""}, {"foobar", "666F6F626172"}});
}

TEST(Codecs, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(255 - i));
    for (auto [encode, decode] : {std::pair<Encoder, Decoder>{HexEncode, HexDecode},
                                  {Base32Encode, Base32Decode},
                                  {Base64Encode, Base64Decode}}) {
        // The lengths 250 to 256 cover each remainder of the 3-byte Base64 and 5-byte Base32
        // groups, and with them each padding form. Only the full 256 bytes contain the value 0x00.
        for (size_t n = 250; n <= all.size(); ++n) {
            auto text = encode(Bytes(all), n);
            auto back = decode(text.data(), text.size());
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(all.substr(0, n), Text(*back));
        }
    }
}

TEST(Codecs, HexCaseAndOddLength) {
    const uint8_t raw[] = {0x00, 0xAB};
    EXPECT_EQ("00AB", Text(HexEncode(raw, 2)));
    auto decoded = HexDecode(Bytes("00ab"), 4);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0xAB}), *decoded);
    // An odd length counts as success with no bytes, whereas a character that is not a hex digit
    // is a failure.
    auto odd = HexDecode(Bytes("00a"), 3);
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(odd->empty());
    EXPECT_FALSE(HexDecode(Bytes("0g"), 2).has_value());
}

TEST(Codecs, Base32DecodeRules) {
    auto lower = Base32Decode(Bytes("mzxw6ytb"), 8);
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ("fooba", Text(*lower));
    auto shortText = Base32Decode(Bytes("MZXW6"), 5);
    ASSERT_TRUE(shortText.has_value());
    EXPECT_TRUE(shortText->empty());
    for (const char* bad : {"M=======", "MZX=====", "MZXW6Y==", "MY=A====", "MZ1W6YTB", "MY======MZXW6YTB"}) {
        EXPECT_FALSE(Base32Decode(Bytes(bad), std::string(bad).size()).has_value()) << bad;
    }
}

TEST(Codecs, Base64DecodeRejectsMalformedText) {
    // Unlike the other two codecs, Base64 also rejects a wrong length, here 5 and 3 characters.
    for (const char* bad : {"Zm9vY", "Zg=", "Zm 9", "Z===", "Zg==Zm8=", "Zm=v", "Zm9-", "=Zm9"}) {
        EXPECT_FALSE(Base64Decode(Bytes(bad), std::string(bad).size()).has_value()) << bad;
    }
}

}  // namespace
}  // namespace qlq
