#include "sip/message/sip_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sip/message/sip_format.h"
#include "sip/message/sip_identifiers.h"

namespace telvano::sip {
namespace {

TEST(SipFormat, KnowsOnlyItsConversions) {
  EXPECT_EQ(Format("%s %d %.3d %.2d %%", "a", -5, 7, 1234), "a -5 007 1234 %");
  EXPECT_EQ(Format("20%.2d-%.2d-%.2d", 26, 1, 9), "2026-01-09");
  EXPECT_EQ(Format("%d/%s/%x", 1), "1//%x");
}

TEST(SipIdentifiers, CountersAndForms) {
  SipIdentifiers ids(1767225600, 123456789, 4242, "My PC");
  EXPECT_EQ(ids.NewCallId("203.0.113.5"), "1767225600-4242-My%20PC@203.0.113.5");
  EXPECT_EQ(ids.NewCallId("203.0.113.5"), "1767225601-4242-My%20PC@203.0.113.5");
  EXPECT_EQ(ids.NewTag(), "6789");
  EXPECT_EQ(ids.NewTag(), "6790");
  EXPECT_EQ(ids.NewBranch(), "z9hG4bK04242");
  EXPECT_EQ(ids.NewBranch(), "z9hG4bK14242");
}

const char kInvite[] =
    "INVITE sip:bob@192.0.2.9 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP proxy;branch=z9hG4bKp\r\n"
    "v: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKa\r\n"
    "Record-Route: <sip:proxy;lr>\r\n"
    "f: \"A\" <sip:a@192.0.2.1>;tag=1\r\n"
    "t: <sip:bob@192.0.2.9>\r\n"
    "i: c1@192.0.2.1\r\n"
    "CSeq: 7 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

TEST(BuildResponse, CopiesViasRoutesAndIdentifiersAndAddsTag) {
  std::optional<SipMessage> req = Parse(kInvite);
  ASSERT_TRUE(req);
  EXPECT_EQ(BuildResponse(*req, 200, "OK", "55", "<sip:bob@192.0.2.9:5069>", true, "application/sdp", "v=0\r\n"),
            "SIP/2.0 200 OK\r\n"
            "Via: SIP/2.0/UDP proxy;branch=z9hG4bKp\r\n"
            "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKa\r\n"
            "Record-Route: <sip:proxy;lr>\r\n"
            "To: <sip:bob@192.0.2.9>;tag=55\r\n"
            "From: \"A\" <sip:a@192.0.2.1>;tag=1\r\n"
            "Call-ID: c1@192.0.2.1\r\n"
            "CSeq: 7 INVITE\r\n"
            "User-Agent: Telvano 2.02\r\n"
            "Contact: <sip:bob@192.0.2.9:5069>\r\n"
            "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY\r\n"
            "Accept: application/sdp\r\n"
            "Supported: replaces\r\n"
            "Content-Type: application/sdp\r\n"
            "Content-Length: 5\r\n"
            "\r\n"
            "v=0\r\n");
}

TEST(BuildResponse, KeepsAnExistingToTag) {
  std::string text = kInvite;
  text.replace(text.find("t: <sip:bob@192.0.2.9>"), 22, "t: <sip:bob@192.0.2.9>;tag=old");
  std::optional<SipMessage> req = Parse(text);
  ASSERT_TRUE(req);
  std::string r = BuildResponse(*req, 486, "Busy Here", "new");
  EXPECT_NE(r.find("\r\nTo: <sip:bob@192.0.2.9>;tag=old\r\n"), std::string::npos);
  EXPECT_EQ(r.find("new"), std::string::npos);
  EXPECT_EQ(r.substr(r.size() - 21), "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(r.find("Allow:"), std::string::npos);
}

class FakeEnvironment : public RequestEnvironment {
 public:
  std::map<std::string, Endpoint> hosts;  // host -> address (port from the call)
  std::vector<std::string> logged;
  std::vector<std::string> lookups;

  std::optional<Endpoint> ResolveHost(std::string_view host, uint16_t port) override {
    lookups.push_back("A " + std::string(host) + ":" + std::to_string(port));
    auto it = hosts.find(std::string(host));
    if (it == hosts.end()) return std::nullopt;
    return Endpoint{it->second.address, port};
  }
  std::optional<Endpoint> ResolveSipHost(std::string_view host, uint16_t defaultPort) override {
    lookups.push_back("SRV " + std::string(host));
    auto it = hosts.find(std::string(host));
    if (it == hosts.end()) return std::nullopt;
    return Endpoint{it->second.address, it->second.port ? it->second.port : defaultPort};
  }
  bool IsPrivateAddress(uint32_t a) override { return (a >> 24) == 10; }
  Local PrivateAddress() override { return {"10.0.0.2", 5069}; }
  Local PublicAddress() override { return {"203.0.113.5", 5070}; }
  void LogError(std::string_view text) override { logged.emplace_back(text); }
};

struct RouteCase {
  const char* name;
  const char* routeSet;
  bool preloaded;
  const char* requestUri;
  const char* route;  // "" for none
  const char* nextHop;
};

class RouteSet : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteSet, ChoosesUriRouteAndHop) {
  const RouteCase& c = GetParam();
  RequestDialog d;
  d.routeSet = c.routeSet;
  d.routeIsPreloaded = c.preloaded;
  d.remoteTarget = "sip:bob@192.0.2.9:5062";
  RouteChoice r = ChooseRoute(d);
  EXPECT_EQ(r.requestUri, c.requestUri);
  EXPECT_EQ(r.route, c.route);
  EXPECT_EQ(r.nextHop, c.nextHop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteSet,
    ::testing::Values(
        RouteCase{"Empty", "", false, "sip:bob@192.0.2.9:5062", "", "sip:bob@192.0.2.9:5062"},
        RouteCase{"Loose", "<sip:p1.example.com;lr>, <sip:p2.example.com;lr>", false, "sip:bob@192.0.2.9:5062",
                  "<sip:p1.example.com;lr>, <sip:p2.example.com;lr>", "sip:p1.example.com;lr"},
        RouteCase{"LoosePreloaded", "<sip:outbound.example.com;lr>", true, "sip:bob@192.0.2.9:5062", "",
                  "sip:outbound.example.com;lr"},
        RouteCase{"LoosePreloadedWithMore", "<sip:o.example.com;lr>,<sip:p2;lr>", true, "sip:bob@192.0.2.9:5062",
                  "<sip:o.example.com;lr>,<sip:p2;lr>", "sip:o.example.com;lr"},
        RouteCase{"StrictOne", "<sip:strict.example.com>", false, "sip:strict.example.com",
                  "<sip:bob@192.0.2.9:5062>", "sip:strict.example.com"},
        RouteCase{"StrictMore", "\"P, one\" <sip:s1.example.com>, <sip:s2.example.com;lr>", false,
                  "sip:s1.example.com", "<sip:s2.example.com;lr>,<sip:bob@192.0.2.9:5062>", "sip:s1.example.com"}),
    [](const auto& info) { return info.param.name; });

RequestDialog Dialog(const char* routeSet) {
  RequestDialog d;
  d.routeSet = routeSet;
  d.remoteTarget = "sip:bob@bob.example.com";
  d.localFrom = "\"Alice\" <sip:alice@example.com>;tag=42";
  d.callId = "77-1-PC@203.0.113.5";
  d.localUser = "alice";
  return d;
}

TEST(BuildRequest, CommonPartTowardsPublicHop) {
  FakeEnvironment env;
  env.hosts["proxy.example.com"] = Endpoint{0xCB007109, 0};  // 203.0.113.9
  OutgoingRequest r;
  r.method = "INVITE";
  r.cseq = 3;
  r.branch = "z9hG4bK11";
  r.credentials = "Digest username=\"alice\"";
  r.credentialsForServer = false;
  BuildRequest(r, Dialog("<sip:proxy.example.com;lr>"), true, "<sip:bob@example.com>;tag=9", env);
  EXPECT_EQ(r.destination, (Endpoint{0xCB007109, 5060}));
  EXPECT_EQ(env.lookups, std::vector<std::string>{"SRV proxy.example.com"});
  EXPECT_EQ(r.requestUri, "sip:bob@bob.example.com");
  EXPECT_EQ(r.text,
            "INVITE sip:bob@bob.example.com SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 203.0.113.5:5070;rport;branch=z9hG4bK11\r\n"
            "To: <sip:bob@example.com>;tag=9\r\n"
            "From: \"Alice\" <sip:alice@example.com>;tag=42\r\n"
            "Call-ID: 77-1-PC@203.0.113.5\r\n"
            "CSeq: 3 INVITE\r\n"
            "Max-Forwards: 20\r\n"
            "User-Agent: Telvano 2.02\r\n"
            "Route: <sip:proxy.example.com;lr>\r\n"
            "Contact: <sip:alice@203.0.113.5:5070>\r\n"
            "Proxy-Authorization: Digest username=\"alice\"\r\n");
  AppendBody(r.text, "", "");
  EXPECT_EQ(r.text.substr(r.text.size() - 21), "Content-Length: 0\r\n\r\n");
}

TEST(BuildRequest, PrivateHopWithPortUsesPrivateAddress) {
  FakeEnvironment env;
  env.hosts["10.0.0.7"] = Endpoint{0x0A000007, 0};
  OutgoingRequest r;
  r.method = "BYE";
  r.cseq = 4;
  r.branch = "z9hG4bK12";
  RequestDialog d = Dialog("");
  d.remoteTarget = "sip:bob@10.0.0.7:5080";
  BuildRequest(r, d, false, "<sip:bob@10.0.0.7>", env);
  EXPECT_EQ(r.destination, (Endpoint{0x0A000007, 5080}));
  EXPECT_EQ(env.lookups, std::vector<std::string>{"A 10.0.0.7:5080"});
  EXPECT_NE(r.text.find("Via: SIP/2.0/UDP 10.0.0.2:5069;rport;branch=z9hG4bK12\r\n"), std::string::npos);
  EXPECT_EQ(r.text.find("Contact:"), std::string::npos);
  EXPECT_EQ(r.text.find("Route:"), std::string::npos);
  EXPECT_EQ(r.text.find("Authorization"), std::string::npos);
}

TEST(BuildRequest, UnresolvableHopIsLoggedAndStillBuilt) {
  FakeEnvironment env;
  OutgoingRequest r;
  r.method = "OPTIONS";
  r.cseq = 1;
  r.branch = "b";
  r.credentials = "Digest x";
  BuildRequest(r, Dialog(""), false, "<sip:bob@example.com>", env);
  EXPECT_EQ(env.logged, std::vector<std::string>{"Unable to find address of server: bob.example.com"});
  EXPECT_TRUE(r.destination.empty());
  EXPECT_EQ(r.text.rfind("OPTIONS sip:bob@bob.example.com SIP/2.0\r\n", 0), 0u);
  EXPECT_NE(r.text.find("\r\nAuthorization: Digest x\r\n"), std::string::npos);
}

TEST(IsResponseTo, ComparesCSeqExactly) {
  OutgoingRequest r;
  r.method = "INVITE";
  r.cseq = 12;
  struct Case {
    const char* datagram;
    bool matches;
  } cases[] = {
      {"SIP/2.0 200 OK\r\nCSeq: 12 INVITE\r\n\r\n", true},
      {"SIP/2.0 200 OK\r\nCSeq: 12  INVITE\r\n\r\n", false},
      {"SIP/2.0 200 OK\r\nCSeq: 12 invite\r\n\r\n", false},
      {"SIP/2.0 200 OK\r\ncseq: 12 INVITE\r\n\r\n", true},
      {"SIP/2.0 200 OK\r\nCSeq: 13 INVITE\r\n\r\n", false},
      {"INVITE sip:x SIP/2.0\r\nCSeq: 12 INVITE\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    std::optional<SipMessage> m = Parse(c.datagram);
    ASSERT_TRUE(m) << c.datagram;
    EXPECT_EQ(IsResponseTo(r, *m), c.matches) << c.datagram;
  }
}

}  // namespace
}  // namespace telvano::sip
