/*
 * Checks the digest code in two steps: ParseDigestChallenge splits a challenge into its values,
 * and ComputeDigest uses such values to build the finished header. Known answers fix the exact
 * output, order and quoting included. A table of odd and broken challenges then goes through both
 * functions, which must agree on whether it is a digest challenge and whether it is stale.
 */
#include "sip/auth/digest.h"

#include <gtest/gtest.h>

namespace telvano {
namespace {

// The response is MD5 over the hash of user, realm and password, the nonce, and the hash of method
// and URI, joined by colons. With qop it would also cover a count and a client nonce, giving
// another value.
TEST(Digest, Rfc2617ExampleWithoutQop) {
  // The worked example of RFC 2617 answered in the RFC 2069 form (its qop
  // list is not used; note the comma inside the quoted qop value).
  const char* challenge =
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  auto answer = ComputeDigest(challenge, "GET", "/dir/index.html", "Mufasa", "Circle Of Life");
  ASSERT_TRUE(answer.ok);
  EXPECT_FALSE(answer.stale);
  EXPECT_EQ(answer.header,
            "Digest username=\"Mufasa\",realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
            "uri=\"/dir/index.html\",response=\"670fd8c2df070c60b045671b8b24ff02\","
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");

  // Unquoted values, scheme in any case, and an opaque written though absent.
  auto plain = ComputeDigest("  digest realm=example.test,nonce=abc", "REGISTER", "sip:example.test", "alice", "secret");
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.header,
            "Digest username=\"alice\",realm=\"example.test\",nonce=\"abc\",uri=\"sip:example.test\","
            "response=\"d122dc660164eacf5498a84cd41a5dd9\",opaque=\"\"");
}

TEST(Digest, ChallengeParsing) {
  // Longer than the parser keeps: of these 300 characters the table expects the first 258.
  const std::string longNonce(300, 'n');
  // Expected values for one challenge. A parameter that is absent leaves its string empty; of a
  // repeated one the first counts; stale needs the whole word true in any case, so truex is false.
  // Without the separate word Digest in front, nothing is read.
  struct Case {
    std::string challenge;
    bool digest;
    std::string realm, nonce, opaque;
    bool stale;
  } cases[] = {
      {"Digest realm=\"r\", nonce=\"n\", stale=true", true, "r", "n", "", true},
      {"Digest realm=\"r\",stale=\"TRUE\"", true, "r", "", "", true},
      {"Digest stale=false, nonce=n", true, "", "n", "", false},
      {"Digest stale=truex", true, "", "", "", false},
      // A quoted value is cut at its comma; the rest is read as a parameter.
      {"Digest nonce=\"ab,cd\", realm=\"r\"", true, "r", "ab", "", false},
      {"Digest realm=\"r,opaque=zz\"", true, "r", "", "zz", false},
      // An unquoted value ends at a space.
      {"Digest realm=a b,nonce=n", true, "a", "n", "", false},
      {"Digest realm = \"spaced\" , nonce=n", true, "spaced", "n", "", false},
      {"Digest realm=\"unclosed", true, "unclosed", "", "", false},
      {"Digest realm=\"one\", realm=\"two\"", true, "one", "", "", false},
      {"Digest realm=\"a\r\nVia: x\"", true, "a", "", "", false},
      {"Digest ,,=x, =, realm=r", true, "r", "", "", false},
      {"Digest nonce=\"" + longNonce + "\"", true, "", longNonce.substr(0, 258), "", false},
      {"Digest", true, "", "", "", false},
      {"Basic realm=\"r\"", false, "", "", "", false},
      {"Digestrealm=\"r\"", false, "", "", "", false},
      {"", false, "", "", "", false},
  };
  for (const auto& c : cases) {
    DigestChallenge parsed;
    ASSERT_EQ(ParseDigestChallenge(c.challenge, &parsed), c.digest) << c.challenge;
    EXPECT_EQ(parsed.realm, c.realm) << c.challenge;
    EXPECT_EQ(parsed.nonce, c.nonce) << c.challenge;
    EXPECT_EQ(parsed.opaque, c.opaque) << c.challenge;
    EXPECT_EQ(parsed.stale, c.stale) << c.challenge;
    auto answer = ComputeDigest(c.challenge, "INVITE", "sip:bob@example.test", "alice", "pw");
    EXPECT_EQ(answer.ok, c.digest) << c.challenge;
    EXPECT_EQ(answer.stale, c.stale) << c.challenge;
    // The finished header is bounded too, so the row with the long nonce is cut here rather than
    // growing with the input.
    EXPECT_LE(answer.header.size(), 259u);
    // A line break surviving into the header would let a challenge add header lines to the next
    // request; the row with Via inside its realm tries that.
    EXPECT_EQ(answer.header.find_first_of("\r\n"), std::string::npos);
    // A header is produced exactly when the scheme is Digest, even if realm and nonce are empty.
    EXPECT_EQ(answer.header.empty(), !c.digest) << c.challenge;
  }
  DigestChallenge withAlgorithm;
  ASSERT_TRUE(ParseDigestChallenge("Digest realm=\"r\", algorithm=MD5", &withAlgorithm));
  EXPECT_EQ(withAlgorithm.algorithm, "MD5");
}

}  // namespace
}  // namespace telvano
