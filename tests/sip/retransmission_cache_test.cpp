#include "sip/retransmission_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace telvano::sip {
namespace {

std::string Request(const std::string& callId, const std::string& cseq = "1 INVITE",
                    const std::string& via = "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1",
                    const std::string& to = "<sip:b@h>", const std::string& from = "<sip:a@h>;tag=1") {
  return "INVITE sip:b@h SIP/2.0\r\nVia: " + via + "\r\nVia: SIP/2.0/UDP second\r\nTo: " + to + "\r\nFrom: " +
         from + "\r\nCall-ID: " + callId + "\r\nCSeq: " + cseq + "\r\nContent-Length: 0\r\n\r\n";
}

SipMessage M(const std::string& text) {
  std::optional<SipMessage> m = Parse(text);
  EXPECT_TRUE(m) << text;
  return m ? std::move(*m) : SipMessage();
}

const Endpoint kPeer{0xC0000201, 5060};

TEST(RetransmissionCache, MatchesOnEveryKeyField) {
  RetransmissionCache cache(1, 2);
  SipMessage stored = M(Request("c1"));
  cache.Store(stored, "SIP/2.0 486 Busy Here\r\n", kPeer, 0);
  SipMessage response = M("SIP/2.0 200 OK\r\nVia: v\r\nTo: t\r\nFrom: f\r\nCall-ID: r1\r\nCSeq: 1 INVITE\r\n\r\n");
  cache.Store(response, "ACK", kPeer, 0);

  struct Case {
    const char* name;
    std::string datagram;
    bool hit;
  } cases[] = {
      {"same request", Request("c1"), true},
      {"compact names", "INVITE sip:b@h SIP/2.0\r\nv: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\nt: <sip:b@h>\r\n"
                        "f: <sip:a@h>;tag=1\r\ni: c1\r\nCSeq: 1 INVITE\r\n\r\n", true},
      {"other Call-ID", Request("c2"), false},
      {"Call-ID case", Request("C1"), false},
      {"other CSeq", Request("c1", "2 INVITE"), false},
      {"other first Via", Request("c1", "1 INVITE", "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK2"), false},
      {"other To", Request("c1", "1 INVITE", "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1", "<sip:b@h>;tag=9"), false},
      {"other From", Request("c1", "1 INVITE", "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1", "<sip:b@h>", "<sip:a@h>"),
       false},
      {"same response", "SIP/2.0 200 OK\r\nVia: v\r\nTo: t\r\nFrom: f\r\nCall-ID: r1\r\nCSeq: 1 INVITE\r\n\r\n", true},
      {"other status", "SIP/2.0 202 OK\r\nVia: v\r\nTo: t\r\nFrom: f\r\nCall-ID: r1\r\nCSeq: 1 INVITE\r\n\r\n", false},
      {"request where a response was", "ACK sip:x SIP/2.0\r\nVia: v\r\nTo: t\r\nFrom: f\r\nCall-ID: r1\r\n"
                                       "CSeq: 1 INVITE\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    CacheLookup r = cache.Check(M(c.datagram), 1000);
    EXPECT_EQ(r.result == CacheLookup::kResend, c.hit) << c.name;
  }
  CacheLookup r = cache.Check(M(Request("c1")), 1000);
  EXPECT_EQ(r.packet, "SIP/2.0 486 Busy Here\r\n");
  EXPECT_EQ(r.destination, kPeer);
}

TEST(RetransmissionCache, LaterAnswerReplacesEarlierAndResendsAreCapped) {
  RetransmissionCache cache(1, 2);
  SipMessage invite = M(Request("c1"));
  cache.Store(invite, "180", kPeer, 0);
  cache.Store(invite, "200", kPeer, 10);
  EXPECT_EQ(cache.size(), 1u);
  for (unsigned i = 0; i < RetransmissionCache::kMaxResends; ++i) {
    CacheLookup r = cache.Check(invite, 20);
    ASSERT_EQ(r.result, CacheLookup::kResend) << i;
    EXPECT_EQ(r.packet, "200");
  }
  EXPECT_EQ(cache.Check(invite, 20).result, CacheLookup::kExhausted);
  EXPECT_EQ(cache.Check(invite, 20).result, CacheLookup::kExhausted);
}

TEST(RetransmissionCache, EntriesExpireAfter30Seconds) {
  RetransmissionCache cache(1, 2);
  cache.Store(M(Request("old")), "a", kPeer, 1000);
  cache.Store(M(Request("new")), "b", kPeer, 20000);
  EXPECT_EQ(cache.Check(M(Request("old")), 31000).result, CacheLookup::kResend);  // exactly 30000 ms: kept
  EXPECT_EQ(cache.Check(M(Request("old")), 31001).result, CacheLookup::kMiss);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.Check(M(Request("new")), 50000).result, CacheLookup::kResend);
  cache.Expire(50001);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(RetransmissionCache, FloodOfDistinctRequestsKeepsLookupsCheapAndMemoryBounded) {
  RetransmissionCache::Limits limits;
  limits.bytes[RetransmissionCache::kDialog] = 1 << 20;
  limits.entries[RetransmissionCache::kDialog] = 1000;
  RetransmissionCache cache(0x1234, 0x5678, limits);
  const std::string packet(700, 'x');
  // Same Call-ID and everything else, only the CSeq differs: what a flood
  // aimed at one bucket would look like without a keyed hash.
  for (int i = 0; i < 20000; ++i) {
    cache.Store(M(Request("flood", std::to_string(i) + " INVITE")), packet, kPeer, i / 10);
    ASSERT_LE(cache.size(), 1000u);
    ASSERT_LE(cache.bytes(), size_t{1} << 20);
  }
  EXPECT_GT(cache.size(), 500u);
  uint64_t before = cache.comparisons();
  const int lookups = 2000;
  int hits = 0;
  for (int i = 18000; i < 18000 + lookups; ++i) {
    hits += cache.Check(M(Request("flood", std::to_string(i) + " INVITE")), 2000).result == CacheLookup::kResend;
  }
  uint64_t perLookup = (cache.comparisons() - before) / lookups;
  EXPECT_LE(perLookup, 3u);
  EXPECT_GT(hits, 0);
  // The oldest went first.
  EXPECT_EQ(cache.Check(M(Request("flood", "0 INVITE")), 2000).result, CacheLookup::kMiss);
  EXPECT_EQ(cache.Check(M(Request("flood", "19999 INVITE")), 2000).result, CacheLookup::kResend);
}

// A flood of requests refused outside any dialog, at any rate and with
// answers of a realistic size, stays within its share of the memory and
// never pushes out a call's answers, which are still resent at the end.
TEST(RetransmissionCache, FloodOutsideDialogsKeepsItsShareAndTheCallsAnswers) {
  RetransmissionCache cache(7, 8);
  const RetransmissionCache::Limits limits;
  SipMessage invite = M(Request("call-1"));
  cache.Store(invite, "SIP/2.0 180 Ringing\r\n", kPeer, 0, RetransmissionCache::kDialog);
  const std::string answer = "SIP/2.0 404 Not Found\r\n" + std::string(360, 'h');
  constexpr int kFlood = 200000;  // 20 000 a second for 10 s
  for (int i = 0; i < kFlood; ++i) {
    const std::string callId = std::to_string(i) + "-4242@127.0.0.1";
    cache.Store(M(Request(callId, "1 INVITE", "SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-" + callId)), answer,
                kPeer, i / 20, RetransmissionCache::kOutsideDialog);
    ASSERT_LE(cache.bytes(RetransmissionCache::kOutsideDialog), limits.bytes[RetransmissionCache::kOutsideDialog]);
  }
  EXPECT_GT(cache.bytes(RetransmissionCache::kOutsideDialog),
            limits.bytes[RetransmissionCache::kOutsideDialog] * 9 / 10);
  const auto repeat = [&](int i) {
    const std::string callId = std::to_string(i) + "-4242@127.0.0.1";
    return cache.Check(M(Request(callId, "1 INVITE", "SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-" + callId)),
                       kFlood / 20).result;
  };
  EXPECT_EQ(repeat(kFlood - 1), CacheLookup::kResend);
  EXPECT_EQ(repeat(0), CacheLookup::kMiss);  // the oldest went first
  CacheLookup call = cache.Check(invite, kFlood / 20);
  EXPECT_EQ(call.result, CacheLookup::kResend);
  EXPECT_EQ(call.packet, "SIP/2.0 180 Ringing\r\n");
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
}  // namespace telvano::sip
