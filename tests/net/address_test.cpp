/*
 * Checks address classification, text parsing and the choice of a local address with plain tables,
 * then name resolution against a real DNS server. The table tests use numeric or malformed texts
 * and need no server. DnsTest starts a dnsmasq child for each test and points the resolver at it
 * through an environment variable, so SetUp must finish before a lookup is made. Its records give
 * each name a different address or port, which shows the path a result came by.
 */
#include "net/address.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/net/resolver.h"
#include "support/test_env.h"

namespace telvano {
namespace {

Ipv4Address A(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Ipv4Address::Of(a, b, c, d); }

// The rows sit on the edges of the ranges. 172.48 shares the 16 bit of its second octet with
// 172.16, so it catches a mask that tests too few bits. Only 127.0.x.x counts as private here, not
// all of 127.
TEST(Address, PrivateRanges) {
  struct Case {
    Ipv4Address address;
    bool isPrivate;
  } cases[] = {
      {A(10, 1, 2, 3), true},      {A(172, 16, 0, 1), true},    {A(172, 20, 1, 1), true},
      {A(172, 31, 255, 255), true}, {A(172, 15, 1, 1), false},   {A(172, 32, 0, 1), false},
      {A(172, 48, 1, 1), false},   {A(192, 168, 0, 1), true},   {A(192, 169, 0, 1), false},
      {A(169, 254, 3, 4), true},   {A(169, 253, 3, 4), false},  {A(127, 0, 0, 1), true},
      {A(127, 0, 9, 9), true},     {A(127, 1, 0, 1), false},    {A(11, 0, 0, 1), false},
      {A(0, 0, 0, 0), false},      {A(83, 10, 20, 30), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrivateAddress(c.address), c.isPrivate) << c.address.ToString();
}

// The parser gives an address for any text, with zeros for octets it did not find, so
// IsDottedAddress has to tell a real address from the rest. 300 becomes 300 - 256 = 44.
TEST(Address, DottedTextDigitByDigit) {
  struct Case {
    const char* text;
    Ipv4Address parsed;
    bool strictDotted;
  } cases[] = {
      {"192.168.1.20", A(192, 168, 1, 20), true},
      {"10.0.0.1:5060", A(10, 0, 0, 1), false},  // octets stop at the colon
      {"1.2:3.4", A(1, 2, 0, 0), false},
      {"300.1.2.3", A(44, 1, 2, 3), false},      // kept in 8 bits, no range check
      {" 1a.2b.3c.4d", A(1, 2, 3, 4), false},    // other characters ignored
      {"1.2.3.4.5", A(1, 2, 3, 4), false},       // a fifth octet is not written anywhere
      {"1.2.3", A(1, 2, 3, 0), false},
      {"", A(0, 0, 0, 0), false},
      {"host.example", A(0, 0, 0, 0), false},
      {"255.255.255.255", A(255, 255, 255, 255), true},
      {"1.2.3.", A(1, 2, 3, 0), false},
      {"1..2.3", A(1, 0, 2, 3), false},
      {"0001.2.3.4", A(1, 2, 3, 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDottedAddress(c.text), c.parsed) << c.text;
    EXPECT_EQ(IsDottedAddress(c.text), c.strictDotted) << c.text;
  }
}

TEST(Address, LocalPrefersPublicLanPrefersPrivate) {
  struct Case {
    std::vector<Ipv4Address> addresses;
    Ipv4Address local, lan;
  } cases[] = {
      {{A(192, 168, 1, 5), A(83, 1, 2, 3)}, A(83, 1, 2, 3), A(192, 168, 1, 5)},
      {{A(83, 1, 2, 3), A(192, 168, 1, 5)}, A(83, 1, 2, 3), A(192, 168, 1, 5)},
      {{A(10, 0, 0, 1), A(127, 1, 1, 1), A(0, 1, 2, 3)}, A(10, 0, 0, 1), A(10, 0, 0, 1)},
      {{A(83, 1, 2, 3), A(84, 1, 2, 3)}, A(84, 1, 2, 3), A(83, 1, 2, 3)},  // the last public one wins
      {{A(10, 0, 0, 1), A(192, 168, 2, 2)}, A(10, 0, 0, 1), A(192, 168, 2, 2)},
      {{}, A(0, 0, 0, 0), A(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PickLocalAddress(c.addresses), c.local) << c.addresses.size();
    EXPECT_EQ(PickLanAddress(c.addresses), c.lan) << c.addresses.size();
  }
  // An address passed as text comes back unchanged, whatever the machine's own addresses are.
  EXPECT_EQ(LocalAddress("192.0.2.7"), "192.0.2.7");
  EXPECT_EQ(LanAddress("192.0.2.7"), "192.0.2.7");
}

// Without a colon the default port applies: 3478 as passed here, 5060 for SIP. Once there is a
// colon, the port must be a whole number from 1 to 65535, or the result is invalid instead of
// falling back to the default.
TEST(Address, HostPortTextsWithoutLookups) {
  struct Case {
    const char* text;
    SocketAddress hostPort;  // ResolveHostPort
    SocketAddress sipHost;   // ResolveSipHost
  } cases[] = {
      {"127.0.0.1", {A(127, 0, 0, 1), 3478}, {A(127, 0, 0, 1), 5060}},
      {"127.0.0.1:5070", {A(127, 0, 0, 1), 5070}, {A(127, 0, 0, 1), 5070}},
      {"127.0.0.1:", {}, {}},
      {"127.0.0.1:0", {}, {}},
      {"127.0.0.1:65536", {}, {}},
      {"127.0.0.1:50x", {}, {}},
      {":5060", {}, {}},
      {"", {}, {}},
  };
  // Where no address is expected, only IsValid counts, so the fields of a failed result may hold
  // anything.
  auto same = [](const SocketAddress& got, const SocketAddress& want) {
    return want.IsValid() ? got == want : !got.IsValid();
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same(ResolveHostPort(c.text, 3478), c.hostPort)) << c.text;
    EXPECT_TRUE(same(ResolveSipHost(c.text), c.sipHost)) << c.text;
  }
}

// A local dnsmasq as the only name server (through TELVANO_DNS).
class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, with no server
    // started.
    if (!test::HaveProgram("dnsmasq")) GTEST_SKIP() << "dnsmasq not installed";
    port_ = test::FreeUdpPort();
    // The options shut out the machine's own DNS setup, and --local keeps unknown .test names from
    // being forwarded. An srv-host entry reads name, target, port, priority, weight. lost.test
    // points to a target that has no host record.
    ASSERT_TRUE(dns_.Start({"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--pid-file", "--log-facility=-",
                            "--no-resolv", "--no-hosts", "--port", std::to_string(port_), "--listen-address",
                            "127.0.0.1", "--bind-interfaces", "--local=/test/",
                            "--srv-host=_sip._udp.example.test,host.example.test,5062,10,10",
                            "--srv-host=_sip._udp.two.test,host.example.test,5071,10,10",
                            "--srv-host=_sip._udp.two.test,host.example.test,5072,20,10",
                            "--srv-host=_sip._udp.lost.test,gone.test,5073,10,10",
                            "--host-record=host.example.test,127.0.0.1", "--host-record=example.test,127.0.0.2",
                            "--host-record=plain.test,127.0.0.3"},
                           dir_ / "dnsmasq.log"));
    // A query sent before the server listens would fail, so wait for its log to report the start.
    ASSERT_TRUE(test::WaitUntil([&] { return dns_.Output().find("started") != std::string::npos; },
                                std::chrono::seconds(5)))
        << dns_.Output();
    setenv("TELVANO_DNS", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TELVANO_DNS");
    dns_.Stop();
  }

  test::TempDir dir_;
  test::ChildProcess dns_;
  int port_ = 0;
};

TEST_F(DnsTest, SipHostFollowsFirstSrvRecord) {
  // The SRV record sends the domain to its target's address and port.
  EXPECT_EQ(ResolveSipHost("example.test"), (SocketAddress{A(127, 0, 0, 1), 5062}));
  // A port in the text means no SRV lookup: the domain's own address.
  EXPECT_EQ(ResolveSipHost("example.test:5080"), (SocketAddress{A(127, 0, 0, 2), 5080}));
  // No SRV record: the name's address with the default port.
  EXPECT_EQ(ResolveSipHost("plain.test"), (SocketAddress{A(127, 0, 0, 3), 5060}));
  // The second argument replaces 5060 as the default port.
  EXPECT_EQ(ResolveSipHost("plain.test", 5070), (SocketAddress{A(127, 0, 0, 3), 5070}));
  // An SRV target that does not resolve gives no address, not a guess.
  EXPECT_FALSE(ResolveSipHost("lost.test").IsValid());
  EXPECT_FALSE(ResolveSipHost("nowhere.test").IsValid());
  // ResolveHost looks up an address only, without SRV or port, and reports failure as the zero
  // address.
  EXPECT_EQ(ResolveHost("host.example.test"), A(127, 0, 0, 1));
  EXPECT_TRUE(ResolveHost("nowhere.test").IsZero());
}

TEST_F(DnsTest, SrvAnswerWithSeveralRecords) {
  auto records = platform::QuerySrv("_sip._udp.two.test");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  // The records may arrive in either order, so the port tells which one this is.
  for (const auto& r : *records) {
    EXPECT_EQ(r.target, "host.example.test");
    EXPECT_EQ(r.weight, 10);
    EXPECT_EQ(r.priority, r.port == 5071 ? 10 : 20) << r.port;
  }
  // Without this check, the same record returned twice would pass the loop.
  EXPECT_NE((*records)[0].port, (*records)[1].port);
  // A missing record may be reported as no value or as an empty list.
  auto none = platform::QuerySrv("_sip._udp.plain.test");
  EXPECT_TRUE(!none || none->empty());
}

}  // namespace
}  // namespace telvano
