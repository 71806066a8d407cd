#include "sip/engine/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip/auth/digest.h"

namespace telvano::sip {
namespace {

struct Sent {
  std::string bytes;
  Endpoint to;
};

class FakeHost : public RegistrationHost {
 public:
  std::optional<Endpoint> ResolveServer(std::string_view server) override {
    if (server == "registrar.test") return Endpoint{0x7f000001, 5060};
    if (server == "public.test") return Endpoint{0x08080808, 5060};
    return std::nullopt;
  }
  bool IsPrivate(const Endpoint& a) override { return (a.address >> 24) == 127; }
  bool Send(std::string_view bytes, const Endpoint& to) override {
    sent.push_back({std::string(bytes), to});
    return sendWorks;
  }
  void TraceLine(std::string_view text) override { trace.emplace_back(text); }
  void Log(std::string_view text, int level) override { logs.push_back(std::to_string(level) + " " + std::string(text)); }
  RequestEnvironment::Local PublicAddress() override { return {"192.0.2.7", 5069}; }
  bool KeepAlivesNeeded() override { return keepAlives; }
  bool StopRequested() override { return false; }

  std::vector<Sent> sent;
  std::vector<std::string> trace, logs;
  bool keepAlives = false;
  bool sendWorks = true;
  int Registers() const {
    int n = 0;
    for (const auto& s : sent) n += s.bytes.rfind("REGISTER ", 0) == 0;
    return n;
  }
};

const RegistrationAccount kAlice{"example.test", "registrar.test", "sip:alice@example.test", "alice", "alice", "pw-alice"};

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() : ids_(1767225600, 1234, 42, "host"), table_(host_, ids_) {}

  SipMessage Response(const Registration& r, int status, const std::string& reason, const std::string& extra = "") {
    text_ = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\nVia: SIP/2.0/UDP 192.0.2.7:5069\r\nCall-ID: " +
            r.callId + "\r\nCSeq: " + std::to_string(r.cseq) + " REGISTER\r\n" + extra + "Content-Length: 0\r\n\r\n";
    return std::move(*Parse(text_));
  }
  Registration Current(const RegistrationAccount& a = kAlice) { return *table_.Find(a); }
  bool Logged(const std::string& line) const {
    for (const auto& l : host_.logs)
      if (l == line) return true;
    return false;
  }

  FakeHost host_;
  SipIdentifiers ids_;
  RegistrationTable table_;
  std::string text_;
  int64_t now_ = 5000000;
};

TEST_F(RegistrationTest, RegisterTextAndSilentServerPausesAfterSevenTries) {
  table_.Add(kAlice, 90, now_);
  table_.RunDuties(now_);
  ASSERT_EQ(host_.sent.size(), 1u);
  const Registration r = Current();
  const std::string& text = host_.sent[0].bytes;
  EXPECT_EQ(host_.sent[0].to, (Endpoint{0x7f000001, 5060}));
  const std::string head = "REGISTER sip:example.test SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7:5069;rport;branch=z9hG4bK";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\r\nMax-Forwards: 20\r\nTo: <sip:alice@example.test>\r\nFrom: <sip:alice@example.test>;tag=" +
                      r.tag + "\r\nCall-ID: " + r.callId + "\r\nCSeq: 2 REGISTER\r\n"
                      "Contact: <sip:alice@192.0.2.7:5069>;expires=3600;q=0.90\r\n"
                      "User-Agent: Telvano 2.02\r\nContent-Length: 0\r\n\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(Logged("0 Attempting to register sip:alice@example.test"));

  // Nobody answers: a REGISTER every 7 s (none in between), the seventh at
  // 42 s gives up for ten minutes.
  for (int64_t t = 1000; t <= 60000; t += 1000) table_.RunDuties(now_ + t);
  EXPECT_EQ(host_.Registers(), 7);
  EXPECT_TRUE(Logged("1 Server registrar.test did not respond to register (sip:alice@example.test)"));
  EXPECT_TRUE(Logged("1 Check server details for that line"));
  EXPECT_EQ(Current().nextDue, now_ + 42000 + 600000);
  EXPECT_FALSE(Current().active);
  table_.RunDuties(now_ + 42000 + 599999);
  EXPECT_EQ(host_.Registers(), 7);
  table_.RunDuties(now_ + 42000 + 600000);
  EXPECT_EQ(host_.Registers(), 8);
  // "Attempting" is logged once per registration.
  EXPECT_EQ(std::count(host_.logs.begin(), host_.logs.end(), "0 Attempting to register sip:alice@example.test"), 1);
}

TEST_F(RegistrationTest, ExpiryRule) {
  struct Case {
    const char* name;
    std::string headers;
    int64_t refreshAfterMs;
  } cases[] = {
      {"no Expires", "", 3590000},
      {"Expires 0, other host", "Expires: 0\r\nContact: <sip:alice@198.51.100.1:5069>;expires=60\r\n", 3590000},
      {"own contact expires=60", "Contact: <sip:alice@198.51.100.1:5069>;expires=30, <sip:alice@192.0.2.7:5069>;expires=60\r\n",
       50000},
      {"compact m, expires 5 becomes 20", "m: <sip:alice@192.0.2.7:5069>;expires=5\r\n", 10000},
      {"own contact other port ignored", "Expires: 120\r\nContact: <sip:alice@192.0.2.7:5070>;expires=30\r\n", 110000},
      {"Expires not a number", "Expires: soon\r\n", 3590000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationTable table(host_, ids_);
    table.Add(kAlice, 90, now_);
    table.RunDuties(now_);
    Registration r = *table.Find(kAlice);
    ASSERT_TRUE(table.ApplyResponse(Response(r, 200, "OK", c.headers), now_ + 100));
    EXPECT_EQ(table.Find(kAlice)->nextDue, now_ + 100 + c.refreshAfterMs);
    EXPECT_TRUE(table.Find(kAlice)->active);
  }
  EXPECT_TRUE(Logged("0 Registered as: sip:alice@example.test"));
}

TEST_F(RegistrationTest, GrantedSixtySecondsRefreshesAfterFifty) {
  table_.Add(kAlice, 90, now_);
  table_.RunDuties(now_);
  table_.ApplyResponse(Response(Current(), 200, "OK", "Contact: <sip:alice@192.0.2.7:5069>;expires=60\r\n"), now_);
  table_.RunDuties(now_ + 49999);
  EXPECT_EQ(host_.Registers(), 1);
  EXPECT_EQ(table_.CutWait(20000, now_ + 40000, false), 10000);
  table_.RunDuties(now_ + 50000);
  EXPECT_EQ(host_.Registers(), 2);
}

TEST_F(RegistrationTest, SharedReferences) {
  table_.Add(kAlice, 90, now_);
  table_.Add(kAlice, 90, now_);
  RegistrationAccount bob = kAlice;
  bob.password = "PW-ALICE";  // differs in case: another registration
  table_.Add(bob, 150, now_);
  EXPECT_EQ(table_.size(), 2u);
  EXPECT_EQ(Current().references, 2);
  EXPECT_EQ(Current(bob).qPercent, 99);

  EXPECT_TRUE(table_.Remove(kAlice, now_));
  EXPECT_EQ(host_.sent.size(), 0u);  // the other Line still uses it
  EXPECT_TRUE(table_.Remove(kAlice, now_));
  ASSERT_EQ(host_.sent.size(), 1u);
  EXPECT_NE(host_.sent[0].bytes.find(";expires=0;q=0.90\r\n"), std::string::npos);
  EXPECT_EQ(table_.size(), 1u);
  EXPECT_FALSE(table_.Remove(kAlice, now_));
}

TEST_F(RegistrationTest, ChallengesWithPassword) {
  table_.Add(kAlice, 90, now_);
  table_.RunDuties(now_);
  const std::string challenge = "WWW-Authenticate: Digest realm=\"example.test\", nonce=\"abc\"\r\n";
  table_.ApplyResponse(Response(Current(), 401, "Unauthorized", challenge), now_ + 10);
  ASSERT_EQ(host_.Registers(), 2);
  const std::string expected =
      ComputeDigest("Digest realm=\"example.test\", nonce=\"abc\"", "REGISTER", "sip:example.test", "alice", "pw-alice")
          .header;
  EXPECT_NE(host_.sent[1].bytes.find("\r\nAuthorization: " + expected + "\r\n"), std::string::npos);
  EXPECT_NE(host_.sent[1].bytes.find("CSeq: 3 REGISTER"), std::string::npos);

  // Stale (quoted or not): answered again.
  table_.ApplyResponse(
      Response(Current(), 407, "Proxy Authentication Required",
               "Proxy-Authenticate: Digest realm=\"example.test\", nonce=\"def\", stale=\"true\"\r\n"),
      now_ + 20);
  ASSERT_EQ(host_.Registers(), 3);
  EXPECT_NE(host_.sent[2].bytes.find("\r\nProxy-Authorization: Digest username="), std::string::npos);

  // Not stale a second time: the attempt ends with a ten-minute pause.
  table_.ApplyResponse(Response(Current(), 401, "Unauthorized", challenge), now_ + 30);
  EXPECT_EQ(host_.Registers(), 3);
  EXPECT_TRUE(Logged("1 Register authorization failed for sip:alice@example.test"));
  EXPECT_TRUE(Logged("1 Error returned : 401 Unauthorized"));
  EXPECT_TRUE(Logged("1 Check username or password for the proxy server."));
  EXPECT_EQ(Current().nextDue, now_ + 30 + 600000);
  EXPECT_FALSE(Current().active);
  for (const auto& l : host_.logs) EXPECT_EQ(l.find("pw-alice"), std::string::npos) << l;
  for (const auto& s : host_.sent) EXPECT_EQ(s.bytes.find("pw-alice"), std::string::npos);
}

TEST_F(RegistrationTest, ChallengeWithoutPasswordKeepsRepeating) {
  RegistrationAccount nopw = kAlice;
  nopw.password.clear();
  table_.Add(nopw, 90, now_);
  table_.RunDuties(now_);
  table_.ApplyResponse(Response(Current(nopw), 401, "Unauthorized", "WWW-Authenticate: Digest nonce=\"a\"\r\n"), now_ + 5);
  EXPECT_EQ(host_.Registers(), 1);
  EXPECT_TRUE(Logged("1 Enter a password for this proxy server."));
  EXPECT_EQ(Current(nopw).nextDue, now_);
  table_.RunDuties(now_ + 7000);
  EXPECT_EQ(host_.Registers(), 2);
}

TEST_F(RegistrationTest, OtherResponsesAndUnknownCallId) {
  table_.Add(kAlice, 90, now_);
  table_.RunDuties(now_);
  const Registration r = Current();
  table_.ApplyResponse(Response(r, 100, "Trying"), now_ + 6000);
  table_.RunDuties(now_ + 7000);
  EXPECT_EQ(host_.Registers(), 1);  // the 100 postponed the repeat
  table_.ApplyResponse(Response(r, 403, "Forbidden"), now_ + 8000);
  EXPECT_TRUE(Logged("1 Register attempt for sip:alice@example.test failed"));
  EXPECT_TRUE(Logged("1 403 Forbidden"));
  EXPECT_EQ(Current().nextDue, now_ + 8000 + 600000);

  Registration other = r;
  other.callId = "nobody";
  EXPECT_FALSE(table_.ApplyResponse(Response(other, 200, "OK"), now_));
}

TEST_F(RegistrationTest, KeepAlivesOnlyToPublicRegistrars) {
  host_.keepAlives = true;
  RegistrationAccount pub = kAlice;
  pub.server = "public.test";
  table_.Add(kAlice, 90, now_);
  table_.Add(pub, 90, now_);
  table_.RunDuties(now_);
  table_.ApplyResponse(Response(Current(), 200, "OK"), now_);
  table_.ApplyResponse(Response(Current(pub), 200, "OK"), now_);
  host_.sent.clear();
  EXPECT_EQ(table_.CutWait(20000, now_ + 40000, true), 11000);
  table_.RunDuties(now_ + 49000);
  EXPECT_TRUE(host_.sent.empty());
  table_.RunDuties(now_ + 49001);
  ASSERT_EQ(host_.sent.size(), 1u);
  EXPECT_EQ(host_.sent[0].bytes, std::string(4, '\0'));
  EXPECT_EQ(host_.sent[0].to.address, 0x08080808u);
  EXPECT_EQ(host_.trace, std::vector<std::string>{"NAT Keep Alive Packet Sent to public.test\r\n"});
  // A keep-alive the socket did not send is not traced as sent.
  host_.sendWorks = false;
  table_.RunDuties(now_ + 2 * 49001);
  EXPECT_EQ(host_.sent.size(), 2u);
  EXPECT_EQ(host_.trace.size(), 1u);
}

TEST_F(RegistrationTest, UnresolvableServerIsLogged) {
  RegistrationAccount lost = kAlice;
  lost.server = "nowhere.test";
  table_.Add(lost, 90, now_);
  table_.RunDuties(now_);
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_TRUE(Logged("1 Unable to find address of server: nowhere.test"));
}

}  // namespace
}  // namespace telvano::sip
