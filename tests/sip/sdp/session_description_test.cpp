#include "sip/sdp/session_description.h"

#include <gtest/gtest.h>

#include <string>

namespace telvano {
namespace {

// This side: behind a NAT, private 192.168.1.10:8000, public 203.0.113.5:40000.
LocalMediaAddress BehindNat() { return {"192.168.1.10", 8000, "203.0.113.5", 40000}; }
LocalMediaAddress PublicHost() { return {"198.51.100.7", 8000, "198.51.100.7", 8000}; }

bool DottedPrivate(const std::string& a) {
  return a.rfind("10.", 0) == 0 || a.rfind("192.168.", 0) == 0;
}

SdpSettings Settings(int quality, bool active = false) {
  SdpSettings s;
  s.quality = quality;
  s.active = active;
  s.isPrivateAddress = DottedPrivate;
  return s;
}

std::string Offer(const std::string& c, const std::string& mline, const std::string& attrs = "") {
  return "v=0\r\no=- 1 1 IN IP4 " + c + "\r\ns=-\r\nc=IN IP4 " + c + "\r\nt=0 0\r\n" + mline +
         "\r\n" + attrs;
}

// The payload numbers of the m= line of a description.
std::string MediaLine(const std::string& sdp) {
  size_t m = sdp.find("m=audio ");
  if (m == std::string::npos) return "";
  size_t end = sdp.find("\r\n", m);
  return sdp.substr(m, end - m);
}

bool Has(const std::string& sdp, const std::string& part) { return sdp.find(part) != std::string::npos; }

TEST(SessionDescription, OfferTextIsByteExact) {
  SessionIdCounter counter;
  counter.Take();
  counter.Take();
  MediaDescription d = NewMediaDescription(counter);  // id 2, version 2
  std::string offer = MakeOffer(d, BehindNat(), false, Settings(50));
  EXPECT_EQ(offer,
            "v=0\r\no=- 2 4 IN IP4 203.0.113.5\r\ns=Telvano\r\nc=IN IP4 203.0.113.5\r\nt=0 0\r\n"
            "m=audio 40000 RTP/AVP 0 8 96 3 13 101\r\n"
            "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:96 G726-32/8000\r\n"
            "a=rtpmap:3 GSM/8000\r\na=rtpmap:13 CN/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
            "a=fmtp:101 0-16\r\na=sendrecv\r\n"
            "a=local:192.168.1.10 8000\r\na=domain:203.0.113.5\r\n");
  EXPECT_EQ(d.payload, kNoPayloadType);

  std::string held = MakeOffer(d, BehindNat(), true, Settings(49, true));
  EXPECT_TRUE(Has(held, "o=- 2 6 IN IP4"));
  EXPECT_EQ(MediaLine(held), "m=audio 40000 RTP/AVP 3 96 0 8 13 101");
  EXPECT_TRUE(Has(held, "a=sendonly\r\na=direction:active\r\na=local:"));

  // A computer with a public address announces no private one.
  EXPECT_FALSE(Has(MakeOffer(d, PublicHost(), false, Settings(50)), "a=local"));

  std::string options = MakeOptionsOffer(counter, Settings(50));
  EXPECT_TRUE(Has(options, "o=- 3 5 IN IP4 \r\n"));
  EXPECT_TRUE(Has(options, "c=IN IP4 \r\n"));
  EXPECT_EQ(MediaLine(options), "m=audio 0 RTP/AVP 0 8 96 3 13 101");
}

struct NegotiationCase {
  const char* name;
  int quality;
  LocalMediaAddress local;
  std::string offer;
  bool ok;
  std::string answerMedia;  // m= line of the answer
  uint8_t payload;
  std::string remote;  // remoteAddress:remotePort
  std::string answerContains;
  std::string answerLacks;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, SelectsCodecAndBuildsAnswer) {
  const NegotiationCase& c = GetParam();
  MediaDescription d;
  d.sessionId = 7;
  OfferResult r = AcceptOffer(d, c.local, c.offer, Settings(c.quality, true));
  ASSERT_EQ(r.ok, c.ok);
  if (!c.ok) {
    EXPECT_TRUE(r.answer.empty());
    EXPECT_EQ(d.version, 0u);  // untouched
    EXPECT_TRUE(d.remoteAddress.empty());
    return;
  }
  EXPECT_EQ(MediaLine(r.answer), c.answerMedia);
  EXPECT_EQ(d.payload, c.payload);
  EXPECT_EQ(d.remoteAddress + ":" + std::to_string(d.remotePort), c.remote);
  EXPECT_TRUE(Has(r.answer, "a=sendrecv\r\n"));
  if (!c.answerContains.empty()) {
    EXPECT_TRUE(Has(r.answer, c.answerContains)) << r.answer;
  }
  if (!c.answerLacks.empty()) {
    EXPECT_FALSE(Has(r.answer, c.answerLacks)) << r.answer;
  }
}

const std::string kPeer = "198.51.100.20";

INSTANTIATE_TEST_SUITE_P(
    Cases, Negotiation,
    ::testing::Values(
        NegotiationCase{"AlawFirstStillAnswersUlawFirst", 50, BehindNat(),
                        Offer(kPeer, "m=audio 5004 RTP/AVP 8 0 3 101"), true,
                        "m=audio 40000 RTP/AVP 0 8 3 101", 0, kPeer + ":5004",
                        "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n", "CN/8000"},
        NegotiationCase{"GsmFirstWinsEvenAtHighQuality", 50, BehindNat(),
                        Offer(kPeer, "m=audio 5004 RTP/AVP 3 0 8"), true,
                        "m=audio 40000 RTP/AVP 3 0 8", 3, kPeer + ":5004", "a=rtpmap:3 GSM/8000",
                        "telephone-event"},
        NegotiationCase{"G729OnlyRefused", 50, BehindNat(),
                        Offer(kPeer, "m=audio 5004 RTP/AVP 18", "a=rtpmap:18 G729/8000\r\n"), false,
                        "", 0, "", "", ""},
        NegotiationCase{"G729WithEventsStillRefused", 50, BehindNat(),
                        Offer(kPeer, "m=audio 5004 RTP/AVP 18 13 101"), false, "", 0, "", "", ""},
        NegotiationCase{"VideoOnlyRefused", 50, BehindNat(),
                        Offer(kPeer, "m=video 5006 RTP/AVP 0 31"), false, "", 0, "", "", ""},
        NegotiationCase{"G726OnPeerTypeAtLowQuality", 10, BehindNat(),
                        Offer(kPeer, "m=audio 5004 RTP/AVP 97 0", "a=rtpmap:97 G726-32/8000\r\n"),
                        true, "m=audio 40000 RTP/AVP 97 0", 97, kPeer + ":5004",
                        "a=rtpmap:97 G726-32/8000\r\na=rtpmap:0 PCMU/8000\r\n", ""},
        NegotiationCase{"G726AfterG711AtHighQuality", 50, BehindNat(),
                        Offer(kPeer, "m=audio 5004 RTP/AVP 0 97 13",
                              "a=rtpmap:97 g726-32/8000\r\n"),
                        true, "m=audio 40000 RTP/AVP 0 97 13", 0, kPeer + ":5004",
                        "a=rtpmap:13 CN/8000\r\n", ""},
        NegotiationCase{"PeerNumbersForCnAndEvents", 50, BehindNat(),
                        Offer(kPeer, "m=audio 5004 RTP/AVP 0 98 100",
                              "a=rtpmap:98 CN/8000\r\na=rtpmap:100 telephone-event/8000\r\n"),
                        true, "m=audio 40000 RTP/AVP 0 98 100", 0, kPeer + ":5004",
                        "a=rtpmap:100 telephone-event/8000\r\na=fmtp:100 0-16\r\n", ""},
        // Both phones behind 203.0.113.5: the RTP goes to the peer's private
        // address, the answer carries ours, and neither asks the other to
        // send first.
        NegotiationCase{"TwoCopiesBehindOneNat", 50, BehindNat(),
                        Offer("203.0.113.5", "m=audio 40002 RTP/AVP 0 8",
                              "a=local:192.168.1.20 8002\r\na=domain:203.0.113.5\r\n"),
                        true, "m=audio 8000 RTP/AVP 0 8", 0, "192.168.1.20:8002",
                        "c=IN IP4 192.168.1.10\r\n", "direction:active"},
        NegotiationCase{"LocalOfAnotherNatIgnored", 50, BehindNat(),
                        Offer(kPeer, "m=audio 5004 RTP/AVP 0",
                              "a=local:192.168.1.20 8002\r\na=domain:" + kPeer + "\r\n"),
                        true, "m=audio 40000 RTP/AVP 0", 0, kPeer + ":5004",
                        "c=IN IP4 203.0.113.5\r\n", "a=local"},
        NegotiationCase{"PeerOnOurLanGetsPrivateAddress", 50, BehindNat(),
                        Offer("192.168.1.30", "m=audio 5004 RTP/AVP 0"), true,
                        "m=audio 8000 RTP/AVP 0", 0, "192.168.1.30:5004",
                        "c=IN IP4 192.168.1.10\r\n", ""},
        NegotiationCase{"NoLocalOnPublicComputer", 50, PublicHost(),
                        Offer("10.0.0.9", "m=audio 5004 RTP/AVP 0"), true, "m=audio 8000 RTP/AVP 0",
                        0, "10.0.0.9:5004", "", "a=local"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionDescription, ReadsLinesWhereverTheyStand) {
  // Bare LF line ends, attributes at session level, spaces around '=' and
  // ':', several c= and m= lines: the last c= and the last audio m= win.
  RemoteDescription r = ReadRemoteDescription(
      "v=0\na=direction: ACTIVE \na=sendonly\nc=IN IP4 1.1.1.1\n"
      "m=audio 1000 RTP/AVP 0\nc = IN IP4 2.2.2.2\nm=audio 70000 RTP/AVP 8 3 \n"
      "m=video 3000 RTP/AVP 31\na=local_addr:  10.1.1.1   4002\na=local_domain::host.example\n"
      "a=rtpmap:  97 G726-32/8000\na=rtpmap:200 CN/8000\nx=a=sendrecv\n");
  EXPECT_EQ(r.connectionAddress, "2.2.2.2");
  EXPECT_EQ(r.mediaPort, 0);  // 70000 is no port
  EXPECT_EQ(r.payloadList, "8 3");
  EXPECT_TRUE(r.active);
  EXPECT_TRUE(r.sendOnly);
  EXPECT_EQ(r.localAddress, "10.1.1.1");
  EXPECT_EQ(r.localPort, 4002);
  EXPECT_EQ(r.domain, "host.example");
  ASSERT_EQ(r.rtpmap.size(), 1u);
  EXPECT_EQ(r.rtpmap[0].encoding, "G726-32");
  EXPECT_EQ(r.rtpmap[0].payloadType, 97);
}

TEST(SessionDescription, PeerFlagsAndEmptyBodies) {
  MediaDescription d;
  OfferResult none = AcceptOffer(d, BehindNat(), "", Settings(50));
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.answer.empty());
  EXPECT_TRUE(AcceptAnswer(d, BehindNat(), "", Settings(50)));
  EXPECT_EQ(d.version, 0u);

  // A held peer is answered "sendrecv" and only marked; a peer whose media
  // address is our public one is taken as active (it is behind our NAT).
  OfferResult held = AcceptOffer(
      d, BehindNat(), Offer("203.0.113.5", "m=audio 5004 RTP/AVP 0", "a=sendonly\r\n"),
      Settings(50));
  ASSERT_TRUE(held.ok);
  EXPECT_TRUE(d.peerSendOnly);
  EXPECT_TRUE(d.peerActive);
  EXPECT_TRUE(Has(held.answer, "a=sendrecv\r\n"));
  EXPECT_TRUE(Has(held.answer, "c=IN IP4 192.168.1.10\r\n"));
  EXPECT_EQ(d.version, 2u);  // prepared and built

  // A refused re-offer keeps the negotiated call as it was.
  MediaDescription before = d;
  EXPECT_FALSE(AcceptOffer(d, BehindNat(), Offer(kPeer, "m=audio 5004 RTP/AVP 18"), Settings(50)).ok);
  EXPECT_EQ(d.remoteAddress, before.remoteAddress);
  EXPECT_EQ(d.payload, before.payload);
  EXPECT_EQ(d.version, before.version);
}

struct RoundTrip {
  int offerQuality;
  int answerQuality;
  uint8_t payload;
};

class OfferAnswerRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Our offer answered by our own answerer: both ends agree on the codec, the
// comfort-noise, telephone-event and G.726 numbers, and each other's address.
TEST_P(OfferAnswerRoundTrip, BothEndsAgree) {
  const RoundTrip& c = GetParam();
  LocalMediaAddress a{"198.51.100.1", 8000, "198.51.100.1", 8000};
  LocalMediaAddress b{"198.51.100.2", 8002, "198.51.100.2", 8002};
  MediaDescription da, db;
  std::string offer = MakeOffer(da, a, false, Settings(c.offerQuality));
  OfferResult answer = AcceptOffer(db, b, offer, Settings(c.answerQuality));
  ASSERT_TRUE(answer.ok);
  ASSERT_TRUE(AcceptAnswer(da, a, answer.answer, Settings(c.offerQuality)));
  for (const MediaDescription* d : {&da, &db}) {
    EXPECT_EQ(d->payload, c.payload);
    EXPECT_EQ(d->cnPayload, 13);
    EXPECT_EQ(d->eventPayload, 101);
    EXPECT_EQ(d->g726Payload, 96);
    EXPECT_FALSE(d->peerActive);
    EXPECT_FALSE(d->peerSendOnly);
  }
  EXPECT_EQ(da.remoteAddress + ":" + std::to_string(da.remotePort), "198.51.100.2:8002");
  EXPECT_EQ(db.remoteAddress + ":" + std::to_string(db.remotePort), "198.51.100.1:8000");
}

INSTANTIATE_TEST_SUITE_P(Qualities, OfferAnswerRoundTrip,
                         ::testing::Values(RoundTrip{10, 10, 3}, RoundTrip{10, 90, 3},
                                           RoundTrip{90, 10, 3}, RoundTrip{90, 90, 0},
                                           RoundTrip{50, 50, 0}, RoundTrip{49, 50, 3}),
                         [](const auto& info) {
                           return "Offer" + std::to_string(info.param.offerQuality) + "Answer" +
                                  std::to_string(info.param.answerQuality);
                         });

}  // namespace
}  // namespace telvano
