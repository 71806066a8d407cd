#include "sip/message/sip_uri.h"

#include <gtest/gtest.h>

namespace telvano::sip {
namespace {

struct UriCase {
  const char* name;
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  int port;
  bool portGiven;
  const char* formatted;
};

class UriParse : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriParse, FieldsAndFormat) {
  const UriCase& c = GetParam();
  SipUri u = ParseUri(c.text);
  EXPECT_EQ(u.scheme, c.scheme);
  EXPECT_EQ(u.user, c.user);
  EXPECT_EQ(u.password, c.password);
  EXPECT_EQ(u.host, c.host);
  EXPECT_EQ(u.port, c.port);
  EXPECT_EQ(u.portGiven, c.portGiven);
  EXPECT_EQ(FormatUri(u), c.formatted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UriParse,
    ::testing::Values(
        UriCase{"NoScheme", "alice@example.com", "sip", "alice", "", "example.com", 5060, false,
                "sip:alice@example.com"},
        UriCase{"Full", "sip:alice:secret@example.com:5070;transport=udp?Subject=hi%20there", "sip", "alice",
                "secret", "example.com", 5070, true, "sip:alice:secret@example.com:5070"},
        UriCase{"HostOnly", "sip:10.0.0.1", "sip", "", "", "10.0.0.1", 5060, false, "sip:10.0.0.1"},
        UriCase{"BareHostPort", "10.0.0.1:5080", "sip", "", "", "10.0.0.1", 5080, true, "sip:10.0.0.1:5080"},
        UriCase{"Sips", "sips:proxy.example.com;lr", "sips", "", "", "proxy.example.com", 5060, false,
                "sips:proxy.example.com"},
        UriCase{"HeadersWithoutParams", "sip:h?X=1", "sip", "", "", "h", 5060, false, "sip:h"},
        UriCase{"PortTooLarge", "sip:h:70000", "sip", "", "", "h", 0, true, "sip:h:0"}),
    [](const auto& info) { return info.param.name; });

TEST(UriParse, ParametersAndHeaders) {
  SipUri u = ParseUri("sip:bob@h;lr;transport=udp;Tag=%41;tag=x;=skipped?Subject=a+b%21&Priority=urgent");
  EXPECT_TRUE(u.params.Has("lr"));
  EXPECT_EQ(u.params.Get("lr", "absent"), "");
  EXPECT_EQ(u.params.Get("transport"), "udp");
  EXPECT_EQ(u.params.Get("Tag"), "A");
  EXPECT_EQ(u.params.Get("tag"), "x");  // names compare exactly
  EXPECT_EQ(u.params.Get("maddr", "none"), "none");
  EXPECT_EQ(u.params.size(), 4u);
  EXPECT_EQ(u.headers.Get("Subject"), "a b!");
  EXPECT_EQ(u.headers.Get("Priority"), "urgent");
}

TEST(ParamList, ReplacesOrAddsAtFront) {
  ParamList list;
  list.Set("a", "1");
  list.Set("b", "2");
  list.Set("a", "3");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.at(0).first, "b");
  EXPECT_EQ(list.at(1).first, "a");
  EXPECT_EQ(list.Get("a"), "3");
}

struct NameAddressCase {
  const char* name;
  const char* text;
  const char* displayName;
  const char* uri;
  const char* tag;  // nullptr: no tag parameter
  const char* shown;  // AddressPartOf
};

class NameAddressParse : public ::testing::TestWithParam<NameAddressCase> {};

TEST_P(NameAddressParse, Fields) {
  const NameAddressCase& c = GetParam();
  NameAddress na = ParseNameAddress(c.text);
  EXPECT_EQ(na.displayName, c.displayName);
  EXPECT_EQ(na.uri, c.uri);
  EXPECT_EQ(na.params.Has("tag"), c.tag != nullptr);
  if (c.tag) {
    EXPECT_EQ(na.params.Get("tag"), c.tag);
  }
  EXPECT_EQ(AddressPartOf(c.text), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameAddressParse,
    ::testing::Values(
        NameAddressCase{"Quoted", " \"Alice Smith\" <sip:alice@h>;tag=9fx", "Alice Smith", "sip:alice@h", "9fx",
                        "\"Alice Smith\" <sip:alice@h>"},
        NameAddressCase{"Unquoted", "Bob Jones   <sip:bob@h:5070>;tag=1;expires=60", "Bob Jones", "sip:bob@h:5070",
                        "1", "Bob Jones   <sip:bob@h:5070>"},
        NameAddressCase{"AnglesOnly", "<sip:carol@h;lr>", "", "sip:carol@h;lr", nullptr, "<sip:carol@h;lr>"},
        // A tag after a bare URI stays inside the URI.
        NameAddressCase{"BareUriWithTag", "sip:dave@h;tag=abc  ", "", "sip:dave@h;tag=abc", nullptr, "sip:dave@h"},
        NameAddressCase{"NoScheme", "<erin@h>", "", "sip:erin@h", nullptr, "<erin@h>"},
        NameAddressCase{"BareNoScheme", "1234", "", "sip:1234", nullptr, "1234"},
        NameAddressCase{"QuotedSeparators", "\"a;b <c>\" <sip:g@h>;tag=2", "a;b <c>", "sip:g@h", "2",
                        "\"a;b <c>\" <sip:g@h>"},
        NameAddressCase{"EscapedQuote", "\"say \\\"hi\\\" \\\\ <x>\" <sip:g@h>;tag=3", "say \"hi\" \\ <x>", "sip:g@h",
                        "3", "\"say \\\"hi\\\" \\\\ <x>\" <sip:g@h>"},
        NameAddressCase{"Unclosed", "\"Frank <sip:f@h", "Frank <sip:f@h", "sip:", nullptr, "\"Frank <sip:f@h"}),
    [](const auto& info) { return info.param.name; });

// A display name from the settings or a peer goes out quoted and reads back
// as it was, whatever quotes and backslashes it holds.
TEST(NameAddressQuoting, QuotedDisplayNameReadsBackUnchanged) {
  for (const char* name : {"Alice", "say \"hi\"", "back\\slash", "\"", "\\", "end\\\"", "a;b <c>"}) {
    SCOPED_TRACE(name);
    const std::string value = QuotedDisplayName(name) + " <sip:g@h>;tag=1";
    NameAddress na = ParseNameAddress(value);
    EXPECT_EQ(na.displayName, name);
    EXPECT_EQ(na.uri, "sip:g@h");
    EXPECT_EQ(na.params.Get("tag"), "1");
  }
}

TEST(Escaping, EscapeAndUnescape) {
  EXPECT_EQ(Escape("My PC"), "My%20PC");
  EXPECT_EQ(Escape("caf\xE9"), "caf%E9");
  EXPECT_EQ(Escape("abcXYZ019-_.!~*'()"), "abcXYZ019-_.!~*'()");
  EXPECT_EQ(Escape("%+&=;@:,$"), "%25%2B%26%3D%3B%40%3A%2C%24");
  std::string longEscape = Escape(std::string(100, ' '));
  EXPECT_EQ(longEscape.size(), 258u);  // cut at 259 without splitting an escape
  EXPECT_EQ(Escape(std::string(300, 'a')).size(), 259u);

  Unescaped u = Unescape("a+b%41%6a;rest", ";");
  EXPECT_EQ(u.text, "a bAj");
  EXPECT_EQ(u.consumed, 9u);
  EXPECT_EQ(Unescape("ab%", "").text, "ab");
  EXPECT_EQ(Unescape("ab%", "").consumed, 3u);
  EXPECT_EQ(Unescape("%zz%4", "").text, "%zz%4");
  EXPECT_EQ(Unescape(Escape("x y;\xE9"), "").text, "x y;\xE9");
  EXPECT_EQ(Unescape(std::string(300, 'a') + "=", "=").text.size(), 259u);
  EXPECT_EQ(Unescape(std::string(300, 'a') + "=", "=").consumed, 300u);
}

}  // namespace
}  // namespace telvano::sip
