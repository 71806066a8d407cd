/*
 * Drives the registration table through a fake host that records what is sent, logged and traced.
 * Add enters an account, RunDuties sends what is due at the time passed in, and ApplyResponse
 * finds the registration by Call-ID and decides what follows: credentials, a refresh time or a
 * pause. Remove drops one reference, and the last one sends a REGISTER with expires 0. Time is a
 * plain argument, so minutes pass without waiting; only the shut-down wait needs a clock and a
 * second thread.
 */
#include "sip/engine/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "sip/auth/digest.h"

namespace telvano::sip {
namespace {

struct Sent {
  std::string bytes;
  Endpoint to;
};

// Stands in for the engine around the table. Its answers are fixed, except for the two flags a
// test may switch.
class FakeHost : public RegistrationHost {
 public:
  // Two names resolve, one to a loopback address and one outside that range, which the keep-alive
  // test needs; other names fail as an unknown server would.
  std::optional<Endpoint> ResolveServer(std::string_view server) override {
    if (server == "registrar.test") return Endpoint{0x7f000001, 5060};
    if (server == "public.test") return Endpoint{0x08080808, 5060};
    return std::nullopt;
  }
  // The top byte of the address decides: 0x7f000001 >> 24 is 127, so registrar.test counts as
  // private and public.test does not.
  bool IsPrivate(const Endpoint& a) override { return (a.address >> 24) == 127; }
  bool Send(std::string_view bytes, const Endpoint& to) override {
    // Recorded before the result is returned, so sent also holds datagrams whose sending failed.
    sent.push_back({std::string(bytes), to});
    return sendWorks;
  }
  void TraceLine(std::string_view text) override { trace.emplace_back(text); }
  // The level is put in front of the text, so an expected line such as \"1 403 Forbidden\" checks
  // both.
  void Log(std::string_view text, int level) override { logs.push_back(std::to_string(level) + " " + std::string(text)); }
  // This address and port appear in Via and Contact, and a Contact in a response counts as the
  // table's own if it has both.
  RequestEnvironment::Local PublicAddress() override { return {"192.0.2.7", 5069}; }
  bool KeepAlivesNeeded() override { return keepAlives; }
  bool StopRequested() override { return false; }

  std::vector<Sent> sent;
  std::vector<std::string> trace, logs;
  bool keepAlives = false;
  bool sendWorks = true;
  // Counts by the start of the text, so keep-alives in the same list are left out.
  int Registers() const {
    int n = 0;
    for (const auto& s : sent) n += s.bytes.rfind("REGISTER ", 0) == 0;
    return n;
  }
};

// The domain and the server differ on purpose: the REGISTER names example.test but is sent to the
// address of registrar.test.
const RegistrationAccount kAlice{"example.test", "registrar.test", "sip:alice@example.test", "alice", "alice", "pw-alice"};

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() : ids_(1767225600, 1234, 42, "host"), table_(host_, ids_) {}

  // Copies Call-ID and CSeq from the registration handed in, so a changed copy yields an answer to
  // another call or to an earlier REGISTER.
  SipMessage Response(const Registration& r, int status, const std::string& reason, const std::string& extra = "") {
    text_ = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\nVia: SIP/2.0/UDP 192.0.2.7:5069\r\nCall-ID: " +
            r.callId + "\r\nCSeq: " + std::to_string(r.cseq) + " REGISTER\r\n" + extra + "Content-Length: 0\r\n\r\n";
    return std::move(*Parse(text_));
  }
  // Returns a copy, which later calls on the table do not change; the account must be in the
  // table, as the result of Find is not checked.
  Registration Current(const RegistrationAccount& a = kAlice) { return *table_.Find(a); }
  // Registered (a 200 to the first REGISTER), then the last Line goes at now_ + 1000.
  void RegisterThenRemove(const RegistrationAccount& a = kAlice) {
    table_.Add(a, 90, now_);
    table_.RunDuties(now_);
    ASSERT_TRUE(table_.ApplyResponse(Response(Current(a), 200, "OK"), now_ + 10));
    // The expires 0 goes out within Remove, so two REGISTERs are recorded afterwards and the 2000
    // ms for an answer run from now_ + 1000.
    ASSERT_TRUE(table_.Remove(a, now_ + 1000));
  }
  std::string Challenge(int status, const std::string& nonce) {
    return std::string(status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate") +
           ": Digest realm=\"example.test\", nonce=\"" + nonce + "\"\r\n";
  }
  // Compares whole lines, level included; part of a line is not enough.
  bool Logged(const std::string& line) const {
    for (const auto& l : host_.logs)
      if (l == line) return true;
    return false;
  }

  // The table is built from the host and the identifiers, so both must be declared before it.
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
  // Compared only as far as the fixed start of the branch; what follows it is generated.
  const std::string head = "REGISTER sip:example.test SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7:5069;rport;branch=z9hG4bK";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The priority 90 given to Add is written as q=0.90, and the first REGISTER already has CSeq 2.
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
  // Sent at 0, 7, 14, 21, 28, 35 and 42 s: the first one counts among the seven.
  EXPECT_EQ(host_.Registers(), 7);
  EXPECT_TRUE(Logged("1 Server registrar.test did not respond to register (sip:alice@example.test)"));
  EXPECT_TRUE(Logged("1 Check server details for that line"));
  EXPECT_EQ(Current().nextDue, now_ + 42000 + 600000);
  EXPECT_FALSE(Current().active);
  // One millisecond before the pause ends nothing may go out; the next call, on the exact
  // millisecond, sends the eighth.
  table_.RunDuties(now_ + 42000 + 599999);
  EXPECT_EQ(host_.Registers(), 7);
  table_.RunDuties(now_ + 42000 + 600000);
  EXPECT_EQ(host_.Registers(), 8);
  // "Attempting" is logged once per registration.
  EXPECT_EQ(std::count(host_.logs.begin(), host_.logs.end(), "0 Attempting to register sip:alice@example.test"), 1);
}

TEST_F(RegistrationTest, ExpiryRule) {
  // The refresh comes 10 s before the granted time ends. Without a usable value 3600 s is assumed,
  // giving 3590000 ms; 60 s gives 50000. A grant below 20 s is raised to 20, so 5 gives 10000. The
  // own Contact's expires counts if there is one, otherwise the Expires header: with port 5070 the
  // 30 is ignored and 120 gives 110000.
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
    // A new table per case, so that no refresh time or state carries over; the host is shared, and
    // its log is checked after the loop.
    RegistrationTable table(host_, ids_);
    table.Add(kAlice, 90, now_);
    table.RunDuties(now_);
    Registration r = *table.Find(kAlice);
    ASSERT_TRUE(table.ApplyResponse(Response(r, 200, "OK", c.headers), now_ + 100));
    // The time runs from the arrival of the response, 100 ms after the REGISTER, not from its
    // sending.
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
  // CutWait shortens a planned wait to the next duty: at 40000 the refresh due at 50000 is 10000
  // away, less than the 20000 asked for.
  EXPECT_EQ(table_.CutWait(20000, now_ + 40000, false), 10000);
  table_.RunDuties(now_ + 50000);
  EXPECT_EQ(host_.Registers(), 2);
}

TEST_F(RegistrationTest, SharedReferences) {
  table_.Add(kAlice, 90, now_);
  table_.Add(kAlice, 90, now_);
  RegistrationAccount bob = kAlice;
  // Accounts are compared as a whole and with regard to case, so this one cannot share Alice's
  // registration and her credentials.
  bob.password = "PW-ALICE";  // differs in case: another registration
  table_.Add(bob, 150, now_);
  EXPECT_EQ(table_.size(), 2u);
  EXPECT_EQ(Current().references, 2);
  // The priority is capped: 150 becomes 99, which still fits the two digits of the q value.
  EXPECT_EQ(Current(bob).qPercent, 99);

  EXPECT_TRUE(table_.Remove(kAlice, now_));
  EXPECT_EQ(host_.sent.size(), 0u);  // the other Line still uses it
  // The last reference sends the expires 0 even though RunDuties has not run and nothing was
  // registered yet.
  EXPECT_TRUE(table_.Remove(kAlice, now_));
  ASSERT_EQ(host_.sent.size(), 1u);
  EXPECT_NE(host_.sent[0].bytes.find(";expires=0;q=0.90\r\n"), std::string::npos);
  // It stays until the registrar's final answer (below), but no Line has it.
  EXPECT_TRUE(Current().unregistering);
  EXPECT_EQ(table_.size(), 2u);
  // Refused because no reference is left to drop, although the entry itself is still in the table.
  EXPECT_FALSE(table_.Remove(kAlice, now_));
}

TEST_F(RegistrationTest, ChallengesWithPassword) {
  table_.Add(kAlice, 90, now_);
  table_.RunDuties(now_);
  const std::string challenge = "WWW-Authenticate: Digest realm=\"example.test\", nonce=\"abc\"\r\n";
  // The answer to a challenge goes out from within ApplyResponse, without waiting for RunDuties,
  // and takes the next CSeq number.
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
  // The kind of challenge picks the header: 407 is answered with Proxy-Authorization, 401 above
  // with Authorization.
  EXPECT_NE(host_.sent[2].bytes.find("\r\nProxy-Authorization: Digest username="), std::string::npos);

  // Not stale a second time: the attempt ends with a ten-minute pause.
  table_.ApplyResponse(Response(Current(), 401, "Unauthorized", challenge), now_ + 30);
  EXPECT_EQ(host_.Registers(), 3);
  EXPECT_TRUE(Logged("1 Register authorization failed for sip:alice@example.test"));
  EXPECT_TRUE(Logged("1 Error returned : 401 Unauthorized"));
  EXPECT_TRUE(Logged("1 Check username or password for the proxy server."));
  // The pause is counted from the arrival of the refusal, so the next attempt is due at now_ +
  // 600030.
  EXPECT_EQ(Current().nextDue, now_ + 30 + 600000);
  EXPECT_FALSE(Current().active);
  // The password may enter the digest only; neither the log nor a message may show it in plain
  // text.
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
  // The due time is left as it was, so the seven-second repeat goes on, unlike a rejected
  // password, which brings the ten-minute pause.
  EXPECT_EQ(Current(nopw).nextDue, now_);
  table_.RunDuties(now_ + 7000);
  EXPECT_EQ(host_.Registers(), 2);
}

TEST_F(RegistrationTest, OtherResponsesAndUnknownCallId) {
  table_.Add(kAlice, 90, now_);
  table_.RunDuties(now_);
  const Registration r = Current();
  // A provisional response restarts the seven seconds: after the 100 at 6000 the repeat is no
  // longer due at 7000.
  table_.ApplyResponse(Response(r, 100, "Trying"), now_ + 6000);
  table_.RunDuties(now_ + 7000);
  EXPECT_EQ(host_.Registers(), 1);  // the 100 postponed the repeat
  // Any wait for a repeat ends here: a refusal starts the ten-minute pause from its own arrival,
  // at 8000.
  table_.ApplyResponse(Response(r, 403, "Forbidden"), now_ + 8000);
  EXPECT_TRUE(Logged("1 Register attempt for sip:alice@example.test failed"));
  EXPECT_TRUE(Logged("1 403 Forbidden"));
  EXPECT_EQ(Current().nextDue, now_ + 8000 + 600000);

  // Changing the Call-ID alone is enough for the table to disown the response and return false.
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
  // Drops the two REGISTERs, so that what follows in the list is keep-alives.
  host_.sent.clear();
  EXPECT_EQ(table_.CutWait(20000, now_ + 40000, true), 11000);
  table_.RunDuties(now_ + 49000);
  EXPECT_TRUE(host_.sent.empty());
  // More than 49000 ms must have passed since the last traffic: at 49000 nothing is sent, at 49001
  // one packet of four zero bytes goes to public.test alone.
  table_.RunDuties(now_ + 49001);
  ASSERT_EQ(host_.sent.size(), 1u);
  EXPECT_EQ(host_.sent[0].bytes, std::string(4, '\0'));
  EXPECT_EQ(host_.sent[0].to.address, 0x08080808u);
  EXPECT_EQ(host_.trace, std::vector<std::string>{"NAT Keep Alive Packet Sent to public.test\r\n"});
  // A keep-alive the socket did not send is not traced as sent.
  host_.sendWorks = false;
  // Another 49001 ms after the first keep-alive the next is due; the host records the attempt but
  // reports failure, so the trace stays at one line.
  table_.RunDuties(now_ + 2 * 49001);
  EXPECT_EQ(host_.sent.size(), 2u);
  EXPECT_EQ(host_.trace.size(), 1u);
}

// The last Line going sends expires 0; the registration stays until the
// registrar's final answer to it, and one challenge (with a fresh nonce) is
// answered with expires 0 again.
TEST_F(RegistrationTest, RemovedRegistrationLastsUntilItsFinalAnswer) {
  struct Case {
    const char* name;
    std::vector<int> answers;  // the registrar's statuses to each expires 0
  } cases[] = {
      {"200 at once", {200}},
      {"challenge, then 200", {401, 200}},
      {"proxy challenge, then 200", {407, 200}},
      {"a second challenge is not answered", {401, 401}},
      {"refused", {403}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.sent.clear();
    // The case before has emptied the table of this account, so each one starts with a new
    // registration and two REGISTERs.
    RegisterThenRemove();
    ASSERT_EQ(host_.Registers(), 2);
    EXPECT_NE(host_.sent[1].bytes.find(";expires=0;q=0.90\r\n"), std::string::npos);
    for (size_t i = 0; i < c.answers.size(); ++i) {
      ASSERT_TRUE(Current().unregistering) << "answer " << i;
      const int status = c.answers[i];
      const std::string nonce = "fresh" + std::to_string(i);
      // A 407 gets the wording of a 401, which does no harm here: no case ends with 407, so that
      // text is not looked for in the log.
      const std::string reason = status == 200 ? "OK" : status == 403 ? "Forbidden" : "Unauthorized";
      const std::string extra = status == 401 || status == 407 ? Challenge(status, nonce) : "";
      // Read before the response is applied, because answering a challenge raises the number by
      // one.
      const int32_t cseq = Current().cseq;
      // The answers arrive 100 and 110 ms after the expires 0, well inside its 2000 ms.
      ASSERT_TRUE(table_.ApplyResponse(Response(Current(), status, reason, extra), now_ + 1100 + 10 * i));
      // Only the first challenge is answered. A second one means that the credentials were
      // refused, so it ends the unregistration as a 403 does.
      if (i == 0 && (status == 401 || status == 407)) {
        // Answered once: expires 0 again, with credentials for the new nonce.
        ASSERT_EQ(host_.Registers(), 3);
        const std::string& again = host_.sent.back().bytes;
        const std::string digest = ComputeDigest("Digest realm=\"example.test\", nonce=\"" + nonce + "\"",
                                                 "REGISTER", "sip:example.test", "alice", "pw-alice")
                                       .header;
        EXPECT_NE(again.find(";expires=0;q=0.90\r\n"), std::string::npos) << again;
        EXPECT_NE(again.find((status == 401 ? "\r\nAuthorization: " : "\r\nProxy-Authorization: ") + digest),
                  std::string::npos)
            << again;
        EXPECT_NE(again.find("CSeq: " + std::to_string(cseq + 1) + " REGISTER"), std::string::npos);
      }
    }
    EXPECT_FALSE(table_.Find(kAlice).has_value()) << "gone after the final answer";
    // The first REGISTER and the expires 0 make two; cases with a second answer have the reply to
    // the challenge as a third.
    EXPECT_EQ(host_.Registers(), c.answers.size() > 1 ? 3 : 2) << "nothing more is sent";
    const int last = c.answers.back();
    const std::string refusal = "1 Unregistration of sip:alice@example.test refused: " + std::to_string(last) +
                                (last == 403 ? " Forbidden" : " Unauthorized");
    EXPECT_EQ(Logged(refusal), last != 200) << "a refusal is said, a success is not";
    // Without this, a refusal logged by one case could be found again by a later one.
    host_.logs.clear();
  }
}

// No final answer: the unregistration is given up 2000 ms after its
// REGISTER, with no repeat in between; a late answer to the REGISTER before
// it does not end it.
TEST_F(RegistrationTest, UnansweredUnregistrationIsGivenUpAfter2s) {
  RegisterThenRemove();
  Registration earlier = Current();
  // One number lower makes the response belong to the REGISTER before the expires 0. ApplyResponse
  // still returns true, as the Call-ID is known, but the unregistration goes on.
  --earlier.cseq;
  ASSERT_TRUE(table_.ApplyResponse(Response(earlier, 200, "OK"), now_ + 1100));
  ASSERT_TRUE(table_.ApplyResponse(Response(Current(), 100, "Trying"), now_ + 1200));
  EXPECT_TRUE(Current().unregistering);
  // Sent at now_ + 1000, it is given up at now_ + 3000, so 1500 ms remain at now_ + 1500; the 100
  // just received has not extended that.
  EXPECT_EQ(table_.CutWait(20000, now_ + 1500, false), 1500);
  // The last step is at now_ + 2900, still inside the limit.
  for (int64_t t = now_ + 1000; t < now_ + 3000; t += 100) table_.RunDuties(t);
  EXPECT_TRUE(Current().unregistering);
  EXPECT_EQ(host_.Registers(), 2);
  table_.RunDuties(now_ + 3000);
  EXPECT_FALSE(table_.Find(kAlice).has_value());
  // The entry is gone, so the late challenge finds no owner and draws no credentials.
  EXPECT_FALSE(table_.ApplyResponse(Response(earlier, 401, "Unauthorized", Challenge(401, "late")), now_ + 3100));
  EXPECT_EQ(host_.Registers(), 2);
}

// A Line re-created with the same account while the old one's expires 0 is
// out: the registration keeps its Call-ID and registers again once the
// unregistration has ended.
TEST_F(RegistrationTest, AccountAddedBackWhileUnregisteringRegistersAfterwards) {
  RegisterThenRemove();
  const std::string callId = Current().callId;
  // The entry still in the table is taken up again instead of a second one being made, which is
  // how the Call-ID survives.
  table_.Add(kAlice, 90, now_ + 1050);
  EXPECT_EQ(table_.size(), 1u);
  table_.RunDuties(now_ + 1100);
  EXPECT_EQ(host_.Registers(), 2) << "not while the expires 0 is out";
  // The final answer ends the unregistration but keeps the entry, since a Line holds it again; the
  // next RunDuties then registers.
  ASSERT_TRUE(table_.ApplyResponse(Response(Current(), 200, "OK"), now_ + 1200));
  table_.RunDuties(now_ + 1200);
  ASSERT_EQ(host_.Registers(), 3);
  EXPECT_NE(host_.sent.back().bytes.find(";expires=3600;"), std::string::npos);
  EXPECT_NE(host_.sent.back().bytes.find("Call-ID: " + callId + "\r\n"), std::string::npos);
}

// Shut-down unregisters while the Lines still hold their registrations,
// waits at most 2000 ms for the answers, and registers nothing meanwhile;
// the Lines going afterwards send nothing more.
TEST_F(RegistrationTest, ShutDownUnregistersBeforeTheLinesGoAndWaitsAtMost2s) {
  // Starts at now_, so that deadlines on this clock and the times passed to the table share one
  // scale.
  ManualClock clock(now_);
  RegistrationAccount bob = kAlice;
  bob.user = bob.authId = "bob";
  bob.addressOfRecord = "sip:bob@example.test";
  for (const RegistrationAccount& a : {kAlice, bob}) {
    table_.Add(a, 90, now_);
    table_.RunDuties(now_);
    table_.ApplyResponse(Response(Current(a), 200, "OK"), now_);
  }
  host_.sent.clear();
  // Returns how many unregistrations went out, one for each of the two accounts.
  ASSERT_EQ(table_.UnregisterAll(clock, now_ + 2000), 2);
  EXPECT_EQ(host_.Registers(), 2);
  // Starts as true, so the false expected later has to come from the waiting thread.
  bool allAnswered = true;
  // WaitUnregistered blocks on the clock, so it needs its own thread while this one delivers the
  // answers and moves time.
  std::thread waiter([&] { allAnswered = table_.WaitUnregistered(clock, now_ + 2000); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  // Alice's challenge is answered with expires 0 again, the third REGISTER, and the 200 then
  // completes her part. Bob gets no answer at all.
  table_.ApplyResponse(Response(Current(kAlice), 401, "Unauthorized", Challenge(401, "fresh")), now_ + 5);
  table_.ApplyResponse(Response(Current(kAlice), 200, "OK"), now_ + 10);
  // One millisecond short of the limit: the waiter must go back to waiting, and the next Advance
  // by 1 ends it.
  clock.Advance(1999);
  ASSERT_TRUE(clock.WaitForWaiters(1)) << "bob is still unregistering";
  clock.Advance(1);
  waiter.join();
  EXPECT_FALSE(allAnswered);
  EXPECT_EQ(host_.Registers(), 3);  // the answered challenge

  // Bob's time is up; both stay for their Lines, and nothing is registered.
  table_.RunDuties(now_ + 2000);
  table_.RunDuties(now_ + 60000);
  EXPECT_FALSE(Current(bob).unregistering);
  EXPECT_EQ(host_.Registers(), 3);
  // The unregistration left the references in place, so each Line can still drop its own; the
  // entry then goes at once, with no second expires 0.
  EXPECT_TRUE(table_.Remove(kAlice, now_ + 60000));
  EXPECT_TRUE(table_.Remove(bob, now_ + 60000));
  EXPECT_EQ(table_.size(), 0u);
  EXPECT_EQ(host_.Registers(), 3);
}

// The engine stopped under live Lines and started again (a restart):
// its registrations are due at once.
TEST_F(RegistrationTest, RestartedDutiesRegisterAgainAtOnce) {
  ManualClock clock(now_);
  table_.Add(kAlice, 90, now_);
  table_.RunDuties(now_);
  table_.ApplyResponse(Response(Current(), 200, "OK"), now_);
  table_.UnregisterAll(clock, now_ + 2000);
  table_.ApplyResponse(Response(Current(), 200, "OK"), now_ + 10);
  // Lifts the ban on registering set by UnregisterAll and makes the kept entries due, so no new
  // Add is needed. The three REGISTERs are the first, the expires 0 and this one.
  table_.ResumeDuties();
  table_.RunDuties(now_ + 20);
  ASSERT_EQ(host_.Registers(), 3);
  EXPECT_NE(host_.sent.back().bytes.find(";expires=3600;"), std::string::npos);
}

TEST_F(RegistrationTest, UnresolvableServerIsLogged) {
  RegistrationAccount lost = kAlice;
  lost.server = "nowhere.test";
  table_.Add(lost, 90, now_);
  // The host finds no address, so the attempt ends with a log line and no datagram.
  table_.RunDuties(now_);
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_TRUE(Logged("1 Unable to find address of server: nowhere.test"));
  // Its unregistration cannot go out either: nothing to wait for.
  EXPECT_TRUE(table_.Remove(lost, now_));
  EXPECT_EQ(table_.size(), 0u);
}

}  // namespace
}  // namespace telvano::sip
