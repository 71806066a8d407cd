#include "sip/message/sip_message.h"

#include <gtest/gtest.h>

#include <string>

namespace telvano::sip {
namespace {

std::optional<SipMessage> P(const std::string& text) { return Parse(text.data(), text.size()); }

struct StartLineCase {
  const char* name;
  std::string datagram;
  bool accepted;
  std::string method;
  std::string requestUri;
  int status;
  std::string reason;
};

class StartLine : public ::testing::TestWithParam<StartLineCase> {};

TEST_P(StartLine, ReadsOrRejects) {
  const StartLineCase& c = GetParam();
  std::optional<SipMessage> m = P(c.datagram);
  ASSERT_EQ(m.has_value(), c.accepted);
  if (!m) return;
  EXPECT_EQ(m->method, c.method);
  EXPECT_EQ(m->requestUri, c.requestUri);
  EXPECT_EQ(m->statusCode, c.status);
  EXPECT_EQ(m->reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartLine,
    ::testing::Values(
        StartLineCase{"Request", "INVITE sip:bob@h SIP/2.0\r\n\r\n", true, "INVITE", "sip:bob@h", -1, ""},
        StartLineCase{"Response", "SIP/2.0 486 Busy Here\r\n\r\n", true, "", "486", 486, "Busy Here"},
        StartLineCase{"ResponseAnyCase", "sip/2.0 200 OK\r\n\r\n", true, "", "200", 200, "OK"},
        StartLineCase{"VersionAnyCase", "BYE sip:x sip/2.0\n\n", true, "BYE", "sip:x", -1, ""},
        // Methods are kept as written: "invite" is not "INVITE".
        StartLineCase{"LowerCaseMethod", "invite sip:bob@h SIP/2.0\r\n\r\n", true, "invite", "sip:bob@h", -1, ""},
        StartLineCase{"LeadingLineEndsAndNul", std::string("\r\n\0\r\nOPTIONS sip:h SIP/2.0\r\n\r\n", 27), true,
                      "OPTIONS", "sip:h", -1, ""},
        StartLineCase{"ExtraSpaces", "  ACK   sip:h    SIP/2.0\r\n\r\n", true, "ACK", "sip:h", -1, ""},
        StartLineCase{"KeepAlive", "\r\n\r\n", false, "", "", 0, ""},
        StartLineCase{"SingleCrLf", "\r\n", false, "", "", 0, ""},
        StartLineCase{"NoSipVersion", "GET / HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
        StartLineCase{"NoSecondToken", "INVITE\r\nSIP/2.0\r\n", false, "", "", 0, ""},
        StartLineCase{"OneWord", "INVITE", false, "", "", 0, ""},
        StartLineCase{"NegativeStatusStaysResponse", "SIP/2.0 -1 X\r\n\r\n", true, "", "-1", 0, "X"},
        StartLineCase{"HugeStatusSaturates", "SIP/2.0 99999 X\r\n\r\n", true, "", "99999", 32767, "X"},
        StartLineCase{"TokensCut",
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 sip:" + std::string(200, 'u') + " SIP/2.0\r\n\r\n",
                      true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "sip:" + std::string(123, 'u'), -1, ""},
        StartLineCase{"ReasonCut", "SIP/2.0 200 " + std::string(300, 'r') + "\r\n\r\n", true, "", "200", 200,
                      std::string(127, 'r')}),
    [](const auto& info) { return info.param.name; });

TEST(SipParse, HeadersInOrderWithFoldingCompactNamesAndCase) {
  std::string text =
      "INVITE sip:bob@h SIP/2.0\r\n"
      "v: SIP/2.0/UDP a;branch=1\r\n"
      "Via:   SIP/2.0/UDP b;branch=2\r\n"
      "Sub ject : one\r\n"
      "  two\r\n"
      "\tthree\r\n"
      "Call-Info:\r\n"
      " <http://h/x>\r\n"
      "CONTENT-length: 0\r\n"
      "i: abc@h\r\n"
      "\r\n";
  std::optional<SipMessage> m = P(text);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->headers.size(), 6u);
  EXPECT_EQ(m->headers[0].name, "v");
  EXPECT_EQ(m->headers[1].value, "SIP/2.0/UDP b;branch=2");
  EXPECT_EQ(m->headers[2].name, "Subject");
  EXPECT_EQ(m->headers[2].value, "one two three");
  EXPECT_EQ(m->headers[3].value, "<http://h/x>");  // value only on the continuation line
  EXPECT_EQ(Header(*m, "Via", "v"), "SIP/2.0/UDP a;branch=1");
  EXPECT_EQ(Header(*m, "Content-Length", "l"), "0");
  EXPECT_EQ(Header(*m, "Call-ID", "i"), "abc@h");
  EXPECT_EQ(HeaderFull(*m, "Call-ID", "none"), "none");
  EXPECT_EQ(HeaderFull(*m, "subject"), "one two three");
  EXPECT_TRUE(m->bodyParts.empty());
}

TEST(SipParse, LineEndsOfEveryKind) {
  // CR LF, LF CR, bare LF and bare CR each end one line.
  std::string text = "OPTIONS sip:h SIP/2.0\n\rA: 1\nB: 2\rC: 3\r\n\r\n";
  std::optional<SipMessage> m = P(text);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->headers.size(), 3u);
  EXPECT_EQ(Header(*m, "A", ""), "1");
  EXPECT_EQ(Header(*m, "B", ""), "2");
  EXPECT_EQ(Header(*m, "C", ""), "3");
}

TEST(SipParse, LimitsCutWithoutError) {
  std::string longName(40, 'N');
  std::string text = "OPTIONS sip:h SIP/2.0\r\n" + longName + ": " + std::string(300, 'v') + "\r\n" +
                     "F: " + std::string(250, 'a') + "\r\n " + std::string(50, 'b') + "\r\n\r\n";
  std::optional<SipMessage> m = P(text);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->headers.size(), 2u);
  EXPECT_EQ(m->headers[0].name, std::string(31, 'N'));
  EXPECT_EQ(m->headers[0].value, std::string(259, 'v'));
  EXPECT_EQ(m->headers[1].value, std::string(250, 'a') + " " + std::string(8, 'b'));
}

TEST(SipParse, BodyTakesContentLengthButNeverMoreThanArrived) {
  std::string head = "INVITE sip:b@h SIP/2.0\r\nc: application/sdp; charset=x\r\nl: ";
  std::optional<SipMessage> exact = P(head + "4\r\n\r\nv=0\r\nextra");
  ASSERT_TRUE(exact);
  ASSERT_EQ(exact->bodyParts.size(), 1u);
  EXPECT_EQ(exact->bodyParts[0].type, "application/sdp");
  EXPECT_EQ(exact->bodyParts[0].data, "v=0\r");
  EXPECT_EQ(exact->bodyParts[0].data.data()[4], '\0');
  EXPECT_EQ(Body(*exact, "Application/SDP"), "v=0\r");

  std::optional<SipMessage> beyond = P(head + "5000\r\n\r\nv=0\r\n");
  ASSERT_TRUE(beyond);
  ASSERT_EQ(beyond->bodyParts.size(), 1u);
  EXPECT_EQ(beyond->bodyParts[0].data, "v=0\r\n");

  // No length or no type: no body.
  std::optional<SipMessage> noLength = P("INVITE sip:b@h SIP/2.0\r\nc: application/sdp\r\n\r\nv=0\r\n");
  ASSERT_TRUE(noLength);
  EXPECT_TRUE(noLength->bodyParts.empty());
  std::optional<SipMessage> noType = P("INVITE sip:b@h SIP/2.0\r\nContent-Length: 5\r\n\r\nv=0\r\n");
  ASSERT_TRUE(noType);
  EXPECT_TRUE(noType->bodyParts.empty());
  EXPECT_EQ(Body(*noType, "application/sdp"), "");
  std::optional<SipMessage> emptyType = P("INVITE sip:b@h SIP/2.0\r\nc: ;x=1\r\nl: 5\r\n\r\nv=0\r\n");
  ASSERT_TRUE(emptyType);
  EXPECT_TRUE(emptyType->bodyParts.empty());
}

TEST(SipParse, MultipartMixedIsSplitIntoTypedParts) {
  std::string body =
      "--b1\r\n"
      "Content-Type: application/sdp\r\n"
      "\r\n"
      "v=0\r\n"
      "\r\n--b1\r\n"
      "X-Untyped: 1\r\n"
      "\r\n"
      "skipped\r\n"
      "--b1\r\n"
      "c: application/isup;version=itu\r\n"
      "\r\n"
      "ISUP\r\n--b1--\r\n";
  std::string text = "INVITE sip:b@h SIP/2.0\r\nContent-Type: multipart/mixed;boundary=\"b1\"\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body;
  std::optional<SipMessage> m = P(text);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->bodyParts.size(), 2u);
  EXPECT_EQ(m->bodyParts[0].type, "application/sdp");
  EXPECT_EQ(m->bodyParts[0].data, "v=0\r\n");
  EXPECT_EQ(m->bodyParts[0].data.data()[5], '\0');
  EXPECT_EQ(m->bodyParts[1].type, "application/isup");
  EXPECT_EQ(m->bodyParts[1].data, "ISUP");
  EXPECT_EQ(Body(*m, "application/sdp"), "v=0\r\n");
  EXPECT_EQ(Body(*m, "multipart/mixed"), "");
}

TEST(SipParse, CloneIsIndependent) {
  std::string text = "SIP/2.0 200 OK\r\nCall-ID: x\r\nc: text/plain\r\nl: 2\r\n\r\nhi";
  std::optional<SipMessage> m = P(text);
  ASSERT_TRUE(m);
  SipMessage copy = m->Clone();
  m.reset();
  EXPECT_EQ(copy.reason, "OK");
  EXPECT_EQ(Header(copy, "Call-ID", "i"), "x");
  EXPECT_EQ(Body(copy, "text/plain"), "hi");
}

}  // namespace
}  // namespace telvano::sip
