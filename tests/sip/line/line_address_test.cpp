#include <gtest/gtest.h>

#include "sip/line/line_address.h"
#include "sip/message/sip_message.h"

namespace telvano::sip {
namespace {

TEST(LineAddress, Normalisation) {
  struct Case {
    const char* dialled;
    const char* domain;
    const char* expected;
  };
  const Case cases[] = {
      {"1234", "pbx.example", "<sip:1234@pbx.example>"},
      {"12 34\t5", "pbx.example", "<sip:12345@pbx.example>"},
      {"bob@127.0.0.1:5062", "", "<sip:bob@127.0.0.1:5062>"},
      {"sip:bob@host", "", "<sip:bob@host>"},
      {"tel:+1555", "pbx.example", "<tel:+1555@pbx.example>"},
      {"\"Bob\" <sip:bob@host>", "", "\"Bob\" <sip:bob@host>"},
      {"bob@host:5060", "pbx", "<sip:bob@host:5060>"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormaliseDialAddress(c.dialled, c.domain), c.expected) << c.dialled;
}

TEST(LineAddress, CalledUserPrefersTargetParameters) {
  struct Case {
    const char* requestUri;
    const char* to;
    const char* expected;
  };
  const Case cases[] = {
      {"sip:alice@127.0.0.1;target=sales", "<sip:bob@x;target=ops>", "sales"},
      {"sip:alice@127.0.0.1", "<sip:bob@x;target=sip:ops@y>", "ops"},
      {"sip:alice@127.0.0.1", "\"B\" <sip:bob@x>", "bob"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("INVITE ") + c.requestUri + " SIP/2.0\r\nTo: " + c.to +
                       "\r\nFrom: <sip:c@d>;tag=1\r\nCall-ID: 1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    std::optional<SipMessage> invite = Parse(text);
    ASSERT_TRUE(invite);
    EXPECT_EQ(CalledUserOf(*invite), c.expected) << c.requestUri;
  }
}

}  // namespace
}  // namespace telvano::sip
