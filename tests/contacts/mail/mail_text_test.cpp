// The pure pieces of sending mail: the mail-host text, the reply reader,
// the MIME text and the order of the SMTP dialogue.

#include <gtest/gtest.h>

#include "contacts/mail/mail_address.h"
#include "contacts/mail/mail_host.h"
#include "contacts/mail/mime_message.h"
#include "contacts/mail/smtp_dialogue.h"
#include "contacts/mail/smtp_reply_reader.h"

namespace telvano::mail {
namespace {

TEST(MailHostText, SplitsIntoHostPortUserAndPassword) {
  struct Case {
    const char* text;
    MailHost want;
  } cases[] = {
      {"mail.example.org", {"mail.example.org", 25, "", ""}},
      {"mail.example.org:587", {"mail.example.org", 25, "587", ""}},  // the first ":" starts the user
      {"bob:pw@mail.example.org:2525", {"mail.example.org", 2525, "bob", "pw"}},
      {"bob@example.org:pw@mail.example.org", {"mail.example.org", 25, "bob@example.org", "pw"}},
      {"bob@example.org@mail.example.org", {"mail.example.org", 25, "bob@example.org", ""}},
      {"mail.example.org:bob:pw:with:colons", {"mail.example.org", 25, "bob", "pw:with:colons"}},
      {"mail.example.org:bob", {"mail.example.org", 25, "bob", ""}},
      {"u:p@host:99999", {"host:99999", 25, "u", "p"}},
      {"", {"", 25, "", ""}},
  };
  for (const Case& c : cases) {
    MailHost got = SplitMailHost(c.text);
    EXPECT_EQ(got.host, c.want.host) << c.text;
    EXPECT_EQ(got.port, c.want.port) << c.text;
    EXPECT_EQ(got.user, c.want.user) << c.text;
    EXPECT_EQ(got.password, c.want.password) << c.text;
  }
}

std::vector<SmtpReply> ReadAll(std::string_view bytes, size_t pieceSize) {
  SmtpReplyReader reader;
  std::vector<SmtpReply> out;
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    reader.Feed(bytes.substr(at, pieceSize));
    while (auto reply = reader.Next()) out.push_back(*reply);
  }
  return out;
}

TEST(SmtpReplyReader, AssemblesRepliesFromAnyPieces) {
  struct Case {
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"220 ready\r\n", {220}},
      {"250-first\r\n250-STARTTLS\r\n250 last\r\n354 go\r\n", {250, 354}},
      {"250\n", {250}},
      {"25\r\n", {25}},
      {"garbage\r\n", {0}},
      {"-12 x\r\n", {-12}},
      {"99999999999999999999 huge\r\n", {1000000}},
      {"\r\n", {0}},
      {"220 no line end yet", {}},
      {"220-" + std::string(100000, 'x') + "\r\n221 bye\r\n", {221}},
      {"220 " + std::string(100000, 'x') + "\r\n", {220}},
      // A flood is given up at 256 KiB; its tail reads as one more bad reply.
      {std::string(300000, 'x') + "\r\n250 ok\r\n", {0, 0, 250}},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t{1}, size_t{7}, size_t{512}}) {
      std::vector<int> codes;
      for (const SmtpReply& reply : ReadAll(c.bytes, piece)) {
        codes.push_back(reply.code);
        for (const std::string& line : reply.lines) EXPECT_LE(line.size(), SmtpReplyReader::kMaxLineLength);
        EXPECT_LE(reply.lines.size(), SmtpReplyReader::kMaxKeptLines);
      }
      EXPECT_EQ(codes, c.codes) << c.bytes.substr(0, 40) << " in pieces of " << piece;
    }
}

TEST(SmtpReplyReader, FindsExtensionsAfterTheFirstLine) {
  auto replies = ReadAll("250-mail.example.org\r\n250-starttls\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n", 512);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].OffersExtension("STARTTLS"));
  EXPECT_TRUE(replies[0].OffersExtension("AUTH"));
  EXPECT_FALSE(replies[0].OffersExtension("SIZE"));
  EXPECT_FALSE(ReadAll("250 STARTTLS\r\n", 512)[0].OffersExtension("STARTTLS"));  // that is the greeting line
}

TEST(MimeText, DotStuffingAndLineEnds) {
  struct Case {
    const char* body;
    const char* sent;
  } cases[] = {
      {"plain", "plain"},
      {".starts with a dot", "..starts with a dot"},
      {"a\r\n.\r\nb", "a\r\n..\r\nb"},
      {"a\n.b\rc", "a\r\n..b\r\nc"},
      {"a.b\r\n..c", "a.b\r\n...c"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DotStuffBody(c.body), c.sent) << c.body;
}

TEST(MimeText, BoundaryIsTheFirstTextNotInTheBody) {
  EXPECT_EQ(ChooseBoundary("hello"), "gc0p4Jq0M2Yt08jU534c0");
  EXPECT_EQ(ChooseBoundary("x gc0p4Jq0M2Yt08jU534c0 y"), "gc0p4Jq0M2Yt08jU534c1");
  std::string all;
  for (int n = 0; n < 100; ++n) all += "gc0p4Jq0M2Yt08jU534c" + std::to_string(n) + " ";
  EXPECT_EQ(ChooseBoundary(all), "gc0p4Jq0M2Yt08jU534c99");
}

TEST(MimeText, Base64LinesOf57Bytes) {
  EXPECT_EQ(Base64Lines(""), "");
  EXPECT_EQ(Base64Lines("Man"), "TWFu\r\n");
  EXPECT_EQ(Base64Lines("Ma"), "TWE=\r\n");
  std::string out = Base64Lines(std::string(58, 'a'));
  ASSERT_EQ(out.size(), 76u + 2 + 4 + 2);
  EXPECT_EQ(out.substr(76, 2), "\r\n");
  EXPECT_EQ(out.substr(78), "YQ==\r\n");
  EXPECT_EQ(AuthLoginText("alice"), "YWxpY2U=\r\n");
}

TEST(MimeText, HeadersCannotBeSplitByTheirValues) {
  std::string headers = MailHeaders("a@x", "b@y", "Hi\r\nBcc: evil@z", "Sun, 05 Mar 2023 14:07:09 +0100");
  EXPECT_EQ(headers,
            "MIME-Version: 1.0\r\nFrom: a@x\r\nTo: b@y\r\nSubject: Hi  Bcc: evil@z\r\n"
            "Date: Sun, 05 Mar 2023 14:07:09 +0100\r\nX-Mailer: " +
                std::string(kMailerName) + "\r\n");
  EXPECT_EQ(AttachmentName("C:\\rec\\a\"b\nc.WAV"), "a_b_c.WAV");
  EXPECT_EQ(AttachmentName("/home/u/file"), "file");
  EXPECT_EQ(AttachmentType("a_b_c.WAV"), "audio/wav");
  EXPECT_EQ(AttachmentType("x.Mp3"), "audio/mpeg");
  EXPECT_EQ(AttachmentType("mp3"), "application/octet-stream");
}

TEST(MimeText, DateWithZone) {
  std::tm t{};
  t.tm_wday = 0, t.tm_mday = 5, t.tm_mon = 2, t.tm_year = 123, t.tm_hour = 14, t.tm_min = 7, t.tm_sec = 9;
  EXPECT_EQ(FormatMailDate(t, -3600), "Sun, 05 Mar 2023 14:07:09 +0100");
  EXPECT_EQ(FormatMailDate(t, 0), "Sun, 05 Mar 2023 14:07:09 +0000");
  EXPECT_EQ(FormatMailDate(t, 5 * 3600 + 30 * 60), "Sun, 05 Mar 2023 14:07:09 -0530");
}

TEST(MailAddresses, SplittingAndRefusingControlCharacters) {
  EXPECT_EQ(SplitRecipients("a@x,, b@y,"), (std::vector<std::string>{"a@x", " b@y"}));
  EXPECT_EQ(SplitDesktopRecipients(" a@x,\t\"Doe, J\" <j@y>,c@z"),
            (std::vector<std::string>{"a@x", "Doe, J", "c@z"}));
  EXPECT_FALSE(CheckAddresses("a@x, b@y", "me@z"));
  for (const char* bad : {"a@x\r\nRCPT TO:<evil@z>", "a@x\n", "a\x01@x", "a@x\x7f"}) {
    EXPECT_TRUE(CheckAddresses(bad, "me@z")) << bad;
    EXPECT_TRUE(CheckAddresses("a@x", bad)) << bad;
    auto text = CheckAddresses(bad, "me@z");
    EXPECT_EQ(text->find_first_of("\r\n\x01\x7f"), std::string::npos);
  }
}

// The commands of one dialogue for a list of reply codes (the greeting
// first); the last entry is the error when it failed.
std::vector<std::string> Converse(SmtpSetup setup, const std::vector<SmtpReply>& replies) {
  SmtpDialogue dialogue(std::move(setup));
  std::vector<std::string> out;
  for (const SmtpReply& reply : replies) {
    SmtpAction action = dialogue.OnReply(reply);
    if (action.kind == SmtpAction::Kind::kSendMessage) action.text = "<message>";
    if (action.kind == SmtpAction::Kind::kStartTls) action.text = "<tls>";
    out.push_back(action.text);
    if (action.kind == SmtpAction::Kind::kFail || action.kind == SmtpAction::Kind::kQuit) break;
    if (action.kind == SmtpAction::Kind::kStartTls) out.push_back(dialogue.OnTlsReady().text);
  }
  return out;
}

SmtpReply Code(int code) { return {code, {std::to_string(code)}}; }

TEST(SmtpDialogue, CommandsInOrder) {
  SmtpSetup anonymous{"pc", "", "", "me@x", {"a@y"}, false};
  EXPECT_EQ(Converse(anonymous, {Code(220), Code(250), Code(250), Code(250), Code(354), Code(250)}),
            (std::vector<std::string>{"HELO pc\r\n", "MAIL FROM:<me@x>\r\n", "RCPT TO:<a@y>\r\n", "DATA\r\n",
                                      "<message>", "QUIT\r\n"}));

  SmtpSetup user{"pc", "bob", "pw", "me@x", {"a@y", "b@y"}, false};
  // AUTH LOGIN answered with 502: the mail goes on without logging on; one
  // recipient of two accepted is enough.
  EXPECT_EQ(Converse(user, {Code(220), Code(250), Code(502), Code(250), Code(550), Code(251), Code(354)}),
            (std::vector<std::string>{"EHLO pc\r\n", "AUTH LOGIN\r\n", "MAIL FROM:<me@x>\r\n", "RCPT TO:<a@y>\r\n",
                                      "RCPT TO:<b@y>\r\n", "DATA\r\n", "<message>"}));
  EXPECT_EQ(Converse(user, {Code(220), Code(250), Code(334), Code(334), Code(235)}),
            (std::vector<std::string>{"EHLO pc\r\n", "AUTH LOGIN\r\n", "Ym9i\r\n", "cHc=\r\n",
                                      "MAIL FROM:<me@x>\r\n"}));

  SmtpReply offersTls{250, {"250-mail", "250-STARTTLS", "250 HELP"}};
  EXPECT_EQ(Converse(user, {Code(220), offersTls, Code(220), Code(250)}),
            (std::vector<std::string>{"EHLO pc\r\n", "STARTTLS\r\n", "<tls>", "EHLO pc\r\n", "AUTH LOGIN\r\n"}));
}

TEST(SmtpDialogue, FailureTexts) {
  SmtpSetup user{"pc", "bob", "pw", "me@x", {"a@y"}, false};
  SmtpSetup strict = user;
  strict.requireTls = true;
  struct Case {
    SmtpSetup setup;
    std::vector<int> codes;
    std::string error;
  } cases[] = {
      {user, {0}, "Mail server not responding"},
      {user, {220, 500}, "Mail host server error (HELO not accepted)"},
      {user, {220, 250, 334, 334, 535}, "Email authentication username or password not accepted"},
      {user, {220, 250, 502, 550}, "Mail host server error (MAIL FROM not accepted)"},
      {user, {220, 250, 502, 250, 550},
       "Mail send error (RCPT TO not accepted). Your server may required authenticated email. Append "
       ":username:password to the SMTP server name for authentication."},
      {user, {220, 250, 502, 250, 250, 503}, "Mail host server error (DATA not accepted)"},
      {user, {220, 250, 502, 250, 250, 354, 0}, "Mail host server error (data terminator not accepted)"},
      {strict, {220, 250}, kNoTlsError},
  };
  for (const Case& c : cases) {
    std::vector<SmtpReply> replies;
    for (int code : c.codes) replies.push_back(Code(code));
    auto steps = Converse(c.setup, replies);
    EXPECT_EQ(steps.back(), c.error) << c.codes.size();
  }
}

}  // namespace
}  // namespace telvano::mail
