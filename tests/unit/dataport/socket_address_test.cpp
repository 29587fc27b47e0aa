/*
 * Checks how PSocketAddress, which holds an address as text, port and type, converts to the raw
 * bytes of sockets::Endpoint and back, and when it counts as a wildcard. The tests share no state:
 * they build their addresses and endpoints locally, and two of them walk a table of cases. IP and
 * Bluetooth text take different routes, so a rule that holds for one type need not hold for
 * another. The last test goes through name resolution and depends on the system knowing localhost.
 */
#include "dataport/socket_address.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dataport/socket.h"

namespace qlq {
namespace {

TEST(PSocketAddress, WildcardRulesDependOnType) {
    struct Case {
        const char* text;
        int32_t type;
        bool any;
    };
    const Case cases[] = {
        {"0.0.0.0", PSocketAddress::kTypeIPv4, true},
        {"", PSocketAddress::kTypeIPv4, true},
        {"10.0.0.1", PSocketAddress::kTypeIPv4, false},
        {"00:00:00:00:00:00", PSocketAddress::kTypeBluetooth, true},
        {"0.0.0.0", PSocketAddress::kTypeBluetooth, false},
        {"", PSocketAddress::kTypeBluetooth, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PSocketAddress(c.text, 1302, c.type).IsAny(), c.any);
    }
    // A default-constructed address is the IPv4 wildcard, so it differs from one of kTypeNone.
    EXPECT_TRUE(PSocketAddress().IsAny());
    EXPECT_EQ(PSocketAddress().GetType(), PSocketAddress::kTypeIPv4);
}

// The parser wants six groups split by colons, with one or two hex digits in either case.
// "000:11:22:33:44:55" fails on its three-digit group, and "00:11:22:33:44:" on the missing sixth
// one.
TEST(PSocketAddress, BluetoothTextParsing) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"00:11:22:33:44:55", true},  {"0:1:2:3:4:5", true},           {"aB:cd:EF:01:23:45", true},
        {"00:11:22:33:44", false},    {"00:11:22:33:44:55:66", false}, {"000:11:22:33:44:55", false},
        {"00-11-22-33-44-55", false}, {"00:11:22:33:44:", false},      {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Eight bytes, the same span the next test compares in the endpoint. This test looks at
        // the result alone; the stored bytes are covered there.
        uint8_t address[8];
        EXPECT_EQ(ParseBluetoothAddress(c.text, address), c.ok);
    }
}

TEST(PSocketAddress, BluetoothConvertsLeastSignificantByteFirstAndBack) {
    sockets::Endpoint endpoint;
    ASSERT_EQ(PSocketAddress("0:1:2:3:4:a5", 0x105, PSocketAddress::kTypeBluetooth).ToEndpoint(&endpoint),
              PSOCKET_OK);
    EXPECT_EQ(endpoint.family, sockets::Family::Bluetooth);
    // Bytes stand in the order of the text: the leftmost group is address[0] and a5 is address[5].
    // The last two of the eight must be zero.
    const uint8_t expected[8] = {0x00, 0x01, 0x02, 0x03, 0x04, 0xA5, 0, 0};
    EXPECT_EQ(0, std::memcmp(endpoint.address, expected, 8));
    EXPECT_EQ(endpoint.port, 0x05);  // only the channel's low byte
    const PSocketAddress back(endpoint);
    EXPECT_EQ(back.GetType(), PSocketAddress::kTypeBluetooth);
    // The text is rebuilt from the bytes, so the spelling is normalised: "0:1:2:3:4:a5" comes back
    // with two upper-case digits per group.
    EXPECT_EQ(back.GetText(), "00:01:02:03:04:A5");
    EXPECT_FALSE(back.IsAny());

    // Five groups do not parse, and ToEndpoint reports that as an address error.
    EXPECT_EQ(PSocketAddress("00:11:22:33:44", 1, PSocketAddress::kTypeBluetooth).ToEndpoint(&endpoint),
              PSOCKET_ERR_ADDRESS);
}

TEST(PSocketAddress, IpLiteralsConvertBothWays) {
    sockets::Endpoint endpoint;
    ASSERT_EQ(PSocketAddress("10.1.2.3", 1302, PSocketAddress::kTypeIPv4).ToEndpoint(&endpoint), PSOCKET_OK);
    EXPECT_EQ(endpoint.family, sockets::Family::IPv4);
    EXPECT_EQ(endpoint.address[0], 10);
    EXPECT_EQ(endpoint.address[3], 3);
    EXPECT_EQ(PSocketAddress(endpoint).GetText(), "10.1.2.3");
    EXPECT_EQ(PSocketAddress(endpoint).GetPort(), 1302);

    ASSERT_EQ(PSocketAddress("fe80::1", 7, PSocketAddress::kTypeIPv6).ToEndpoint(&endpoint), PSOCKET_OK);
    EXPECT_EQ(endpoint.family, sockets::Family::IPv6);
    // The "::" expands to zero bytes, which puts 0xFE at index 0 and the final 1 at index 15.
    EXPECT_EQ(endpoint.address[0], 0xFE);
    EXPECT_EQ(endpoint.address[15], 1);
    const PSocketAddress v6(endpoint);
    EXPECT_EQ(v6.GetType(), PSocketAddress::kTypeIPv6);
    EXPECT_EQ(v6.GetText(), "fe80::1");

    // A zero IPv4 address is a wildcard even though a port, here 5, is set.
    const PSocketAddress any(sockets::Endpoint{sockets::Family::IPv4, {}, 5, 0});
    EXPECT_TRUE(any.IsAny());
    EXPECT_EQ(any.GetText(), "");

    // An endpoint without a family maps to kTypeNone, which has no way back to an endpoint.
    const PSocketAddress none(sockets::Endpoint{});
    EXPECT_EQ(none.GetType(), PSocketAddress::kTypeNone);
    EXPECT_EQ(none.ToEndpoint(&endpoint), PSOCKET_ERR_ADDRESS);
}

TEST(PSocketAddress, LocalhostIsResolved) {
    sockets::Endpoint endpoint;
    ASSERT_EQ(PSocketAddress("localhost", 1302, PSocketAddress::kTypeIPv4).ToEndpoint(&endpoint), PSOCKET_OK);
    EXPECT_EQ(endpoint.family, sockets::Family::IPv4);
    EXPECT_EQ(endpoint.address[0], 127);
    EXPECT_EQ(endpoint.port, 1302);
}

}  // namespace
}  // namespace qlq
