/*
 * Checks how a request gets credentials after a 401 or 407. AnswerChallenge reads the challenge
 * from the response, writes the digest header into the request, and returns whether sending it
 * again makes sense. The credentials already in the request are its memory of the last attempt, so
 * the order of calls on one request matters. When it gives up, the reason goes to the activity
 * log, which the tests read back from disk.
 */
#include "sip/auth/challenge.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "sip/auth/digest.h"
#include "support/test_env.h"

namespace telvano::sip {
namespace {

// Fits 401 and 407 only, since every status but 401 gets the proxy wording; the log is later
// searched for that phrase.
SipMessage Challenge(int status, const std::string& header, const std::string& value) {
  std::string text = "SIP/2.0 " + std::to_string(status) + (status == 401 ? " Unauthorized" : " Proxy Authentication Required") +
                     "\r\nCall-ID: c1\r\nCSeq: 2 INVITE\r\n" + header + ": " + value + "\r\nContent-Length: 0\r\n\r\n";
  auto m = Parse(text);
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

struct Fixture {
  // The directory and clock come before the log, which is built from both and so must be destroyed
  // first.
  test::TempDir dir;
  ManualClock clock;
  ActivityLog log{clock, dir.path()};
  std::string AllLog() const {
    return test::ReadFile(const_cast<ActivityLog&>(log).CurrentFilePath());
  }
};

TEST(AnswerChallenge, ProxyChallengeThenRepeatThenStale) {
  Fixture f;
  OutgoingRequest invite;
  invite.method = "INVITE";
  invite.requestUri = "sip:bob@example.test";
  const DialogCredentials account{"alice", "s3cret-pw"};
  const std::string challenge = "Digest realm=\"example.test\", nonce=\"n1\"";

  auto first = Challenge(407, "Proxy-Authenticate", challenge);
  ASSERT_TRUE(AnswerChallenge(first, invite, account, f.log));
  // False selects the proxy's header and true the server's: a 407 leads to the first, a 401 to the
  // second.
  EXPECT_FALSE(invite.credentialsForServer);
  EXPECT_EQ(invite.credentials,
            ComputeDigest(challenge, "INVITE", "sip:bob@example.test", "alice", "s3cret-pw").header);

  // The same challenge again: the server rejected what it was given.
  EXPECT_FALSE(AnswerChallenge(first, invite, account, f.log));
  const std::string text = f.AllLog();
  EXPECT_NE(text.find("Authorization failed for server\r\n"), std::string::npos);
  EXPECT_NE(text.find("Error message was: Proxy Authentication Required\r\n"), std::string::npos);
  EXPECT_NE(text.find("Check username or password for the proxy server.\r\n"), std::string::npos);
  EXPECT_NE(text.find("Perhaps calls to this number are not allowed by this server.\r\n"), std::string::npos);
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);

  // A stale challenge is answered even with unchanged credentials.
  auto stale = Challenge(401, "WWW-Authenticate", challenge + ", stale=TRUE");
  // Puts back the answer to nonce n1. The stale challenge has the same nonce and so yields the
  // same header; only stale=TRUE can make this attempt differ from the refused one.
  invite.credentials = ComputeDigest(challenge, "INVITE", "sip:bob@example.test", "alice", "s3cret-pw").header;
  ASSERT_TRUE(AnswerChallenge(stale, invite, account, f.log));
  EXPECT_TRUE(invite.credentialsForServer);
}

TEST(AnswerChallenge, NoPasswordGivesUp) {
  Fixture f;
  OutgoingRequest bye;
  bye.method = "BYE";
  bye.requestUri = "sip:bob@example.test";
  auto challenge = Challenge(401, "WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\"");
  EXPECT_FALSE(AnswerChallenge(challenge, bye, DialogCredentials{"alice", ""}, f.log));
  // Without a password no digest is computed, so the request stays as it was.
  EXPECT_TRUE(bye.credentials.empty());
  EXPECT_NE(f.AllLog().find("Password is being requested when none is available!"), std::string::npos);
}

}  // namespace
}  // namespace telvano::sip
