#include "sip/message/request_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sip/message/torture_messages.h"

namespace telvano::sip::torture {
namespace {

// "400 Missing Call-ID", "ok", or "dropped" for a response or datagram
// that is not passed on.
std::string Verdict(const std::string& datagram) {
  std::optional<SipMessage> m = Parse(datagram);
  if (!m) return "dropped";
  if (m->IsResponse()) return IsWellFormedResponse(*m) ? "ok" : "dropped";
  RequestVerdict v = CheckRequest(*m, datagram);
  return v.ok() ? "ok" : std::to_string(v.status) + " " + std::string(v.reason);
}

TEST(RequestCheck, TortureMessages) {
  const std::map<std::string, std::string> refusals = {
      {"badinv01", "400 Invalid Via"},
      {"clerr", "400 Content-Length Mismatch"},
      {"ncl", "400 Invalid Content-Length"},
      {"scalar02", "400 Invalid CSeq"},
      {"scalarlg", "dropped"},
      {"quotbal", "400 Invalid To"},
      {"ltgtruri", "400 Invalid Request-URI"},
      {"lwsruri", "dropped"},
      {"lwsstart", "400 Malformed Request Line"},
      {"trws", "400 Malformed Request Line"},
      {"escruri", "400 Invalid Request-URI"},
      {"baddate", "400 Invalid Date"},
      {"regbadct", "400 Invalid Contact"},
      {"badaspec", "400 Invalid To"},
      {"baddn", "400 Invalid From"},
      {"badvers", "505 Version Not Supported"},
      {"mismatch01", "400 CSeq Method Mismatch"},
      {"mismatch02", "400 CSeq Method Mismatch"},
      {"bigcode", "dropped"},
      {"insuf", "400 Missing From"},
      {"multi01", "400 Duplicate From"},
      {"mcl01", "400 Duplicate Content-Length"},
  };
  for (const TortureMessage& t : TortureMessages()) {
    SCOPED_TRACE(t.name);
    if (t.valid) {
      EXPECT_EQ(Verdict(t.text), "ok");
    } else {
      ASSERT_EQ(refusals.count(t.name), 1u);
      EXPECT_EQ(Verdict(t.text), refusals.at(t.name));
    }
  }
}

// What the phone's peers send must pass: sipp, baresip, requests forwarded
// by Kamailio, and this phone's own requests.
TEST(RequestCheck, PeersRequestsPass) {
  const char* const messages[] = {
      "INVITE sip:alice@127.0.0.1:5069 SIP/2.0\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-4711-1-0\n"
      "From: sipp <sip:sipp@127.0.0.1:5061>;tag=4711SIPpTag001\n"
      "To: sut <sip:alice@127.0.0.1:5069>\n"
      "Call-ID: 1-4711@127.0.0.1\nCSeq: 1 INVITE\nContact: sip:sipp@127.0.0.1:5061\n"
      "Max-Forwards: 70\nSubject: Performance Test\nContent-Type: application/sdp\nContent-Length: 4\n\nv=0\n",
      "INVITE sip:alice@127.0.0.1:5069 SIP/2.0\n"
      "Via: SIP/2.0/UDP 127.0.0.1:44556;branch=z9hG4bK1c2d3e4f5a6b7c8d;rport\n"
      "Contact: <sip:bob-0x5584439299e0@127.0.0.1:44556;transport=udp>;+sip.instance=\"<urn:uuid:1b4f-9c2e>\"\n"
      "Max-Forwards: 70\nTo: <sip:alice@127.0.0.1:5069>\nFrom: \"Bob \\\"B\\\"\" <sip:bob@127.0.0.1>;tag=1a2b3c\n"
      "Call-ID: 8f2a1b3c4d5e6f70\nCSeq: 27364 INVITE\n"
      "Allow: INVITE,ACK,BYE,CANCEL,OPTIONS,NOTIFY,SUBSCRIBE,INFO,MESSAGE,UPDATE,REFER\n"
      "Supported: replaces,norefersub\nUser-Agent: baresip v1.0.0 (x86_64/linux)\nContent-Length: 0\n\n",
      "BYE sip:alice@127.0.0.1:5069 SIP/2.0\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK8a2c.0d1f6a2b3c4e5f60.0\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5070;rport=5070;received=127.0.0.1;branch=z9hG4bK123\n"
      "Max-Forwards: 69\nRoute: <sip:127.0.0.1;lr;ftag=98asjd8>\n"
      "From: <sip:bob@example.test>;tag=98asjd8\nTo: \"Alice\" <sip:alice@example.test>;tag=1234\n"
      "Call-ID: 17-4321-pc@203.0.113.5\nCSeq: 302 BYE\nContent-Length: 0\n\n",
      "ACK sip:alice@[2001:db8::5]:5069;transport=udp SIP/2.0\n"
      "Via: SIP/2.0/UDP [2001:db8::1]:5060;branch=z9hG4bK1;received=[2001:db8::1]\n"
      "From: <sip:bob@example.test>;tag=1\nTo: <sip:alice@example.test>;tag=2\n"
      "Call-ID: a@b\nCSeq: 1 ACK\nl: 0\n\n",
      "REGISTER sip:example.test SIP/2.0\nVia: SIP/2.0/UDP 203.0.113.5:5069;rport;branch=z9hG4bK12345\n"
      "Max-Forwards: 20\nTo: <sip:alice@example.test>\nFrom: <sip:alice@example.test>;tag=77\n"
      "Call-ID: 3-99-pc@203.0.113.5\nCSeq: 2 REGISTER\nContact: <sip:alice@203.0.113.5:5069>;expires=3600;q=0.90\n"
      "Contact: *\nDate: Sat, 13 Nov 2010 23:29:00 GMT\nUser-Agent: Telvano 2.02\nContent-Length: 0\n\n",
  };
  for (const char* m : messages) EXPECT_EQ(Verdict(Wire(m)), "ok") << m;
}

// One fault at a time in an otherwise good request, with the reason each
// gets. An empty replacement removes the header.
TEST(RequestCheck, EachFaultHasItsReason) {
  const std::string good =
      "INVITE sip:alice@127.0.0.1:5069 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-1\n"
      "From: <sip:bob@127.0.0.1>;tag=1\nTo: <sip:alice@127.0.0.1>\nCall-ID: c1@h\nCSeq: 1 INVITE\n"
      "Max-Forwards: 70\nContact: <sip:bob@127.0.0.1:5061>\nContent-Type: application/sdp\nContent-Length: 4\n\nv=0\n";
  struct Case {
    const char* header;  // the line that starts with this is replaced
    const char* replacement;
    const char* verdict;
  } cases[] = {
      {"INVITE ", "INVITE sip:alice@127.0.0.1:5069 SIP/2.0 now\n", "400 Malformed Request Line"},
      {"INVITE ", "INV\tITE sip:alice@127.0.0.1 SIP/2.0\n", "dropped"},
      {"INVITE ", "INVITE sip:alice@127.0.0.1:99999 SIP/2.0\n", "400 Invalid Request-URI"},
      {"INVITE ", "INVITE sip:alice@ SIP/2.0\n", "400 Invalid Request-URI"},
      {"INVITE ", "INVITE tel:+15551234 SIP/2.0\n", "ok"},
      {"Via:", "", "400 Missing Via"},
      {"Via:", "Via: SIP/2.0/UDP\n", "400 Invalid Via"},
      {"Via:", "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=\n", "400 Invalid Via"},
      {"Via:", "v: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-1,\n", "400 Invalid Via"},
      {"From:", "", "400 Missing From"},
      {"From:", "From: <sip:bob@127.0.0.1;tag=1\n", "400 Invalid From"},
      {"To:", "", "400 Missing To"},
      {"To:", "To: <sip:alice@127.0.0.1>, <sip:eve@127.0.0.1>\n", "400 Invalid To"},
      {"To:", "To: <alice@127.0.0.1>\n", "400 Invalid To"},
      {"Call-ID:", "", "400 Missing Call-ID"},
      {"Call-ID:", "i: c1 @h\n", "400 Invalid Call-ID"},
      {"CSeq:", "", "400 Missing CSeq"},
      {"CSeq:", "CSeq: INVITE\n", "400 Invalid CSeq"},
      {"CSeq:", "CSeq: 1INVITE\n", "400 Invalid CSeq"},
      {"CSeq:", "CSeq: 4294967296 INVITE\n", "400 Invalid CSeq"},
      {"CSeq:", "CSeq: 4294967295 invite\n", "400 CSeq Method Mismatch"},
      {"Max-Forwards:", "", "ok"},
      {"Max-Forwards:", "Max-Forwards: 256\n", "400 Invalid Max-Forwards"},
      {"Max-Forwards:", "Max-Forwards: 70\nMax-Forwards: 69\n", "400 Duplicate Max-Forwards"},
      {"Contact:", "Contact: <sip:bob@127.0.0.1:5061>,\n", "400 Invalid Contact"},
      {"Content-Length:", "", "ok"},
      {"Content-Length:", "Content-Length: 6\n", "400 Content-Length Mismatch"},
      {"Content-Length:", "Content-Length: 0x4\n", "400 Invalid Content-Length"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    size_t from = 0;
    if (std::string(c.header) != "INVITE ") {
      const size_t at = text.find(std::string("\n") + c.header);
      ASSERT_NE(at, std::string::npos) << c.header;
      from = at + 1;
    }
    const size_t to = text.find('\n', from) + 1;
    text.replace(from, to - from, c.replacement);
    EXPECT_EQ(Verdict(Wire(text)), c.verdict) << c.header << " -> " << c.replacement;
  }
}

// A value the parser cut at its limit is judged on what arrived; the same
// fault in a short value is refused.
TEST(RequestCheck, CutValuesAreNotHeldAgainstTheSender) {
  const std::string head = "OPTIONS sip:a@h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:b@h>;tag=1\n"
                           "Call-ID: x\nCSeq: 1 OPTIONS\n";
  const std::string longTo = "To: \"" + Repeat("n", 250) + "\" <sip:a@h>\n";
  EXPECT_EQ(Verdict(Wire(head + longTo + "\n")), "ok");
  EXPECT_EQ(Verdict(Wire(head + "To: \"nnn\n\n")), "400 Invalid To");
}

TEST(RequestCheck, ResponsesNeedAStatusCallIdAndCSeq) {
  EXPECT_EQ(Verdict(Wire("SIP/2.0 200 OK\nCall-ID: x\nCSeq: 2 REGISTER\n\n")), "ok");
  EXPECT_EQ(Verdict(Wire("SIP/2.0 99 Early\nCall-ID: x\nCSeq: 2 REGISTER\n\n")), "dropped");
  EXPECT_EQ(Verdict(Wire("SIP/2.0 700 Late\nCall-ID: x\nCSeq: 2 REGISTER\n\n")), "dropped");
  EXPECT_EQ(Verdict(Wire("SIP/2.0 200 OK\nCSeq: 2 REGISTER\n\n")), "dropped");
  EXPECT_EQ(Verdict(Wire("SIP/2.0 200 OK\nCall-ID: x\nCSeq: REGISTER\n\n")), "dropped");
}

}  // namespace
}  // namespace telvano::sip::torture
