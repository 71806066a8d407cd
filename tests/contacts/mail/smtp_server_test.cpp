// Sending to a real SMTP server (aiosmtpd) on 127.0.0.1: what arrives,
// after the server's own parser has decoded it, is what was sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "contacts/mail/mail_sender.h"
#include "contacts/mail/smtp_dialogue.h"
#include "contacts/mail/smtp_sender.h"
#include "support/mail_server.h"
#include "support/test_env.h"

namespace telvano::mail {
namespace {

using telvano::test::ChildProcess;
using telvano::test::TempDir;

using telvano::test::kMailPassword;
using telvano::test::kMailUser;
using telvano::test::MailServer;
constexpr const char* kUser = kMailUser;
constexpr const char* kPassword = kMailPassword;

std::string Credentials(const std::string& password) {
  return std::string(kUser) + ":" + password + "@";
}

// A binary attachment with every byte value, and a length that is no
// multiple of 57, so the last base64 line is short and padded.
std::string BinaryFile(const TempDir& dir) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
  std::string path = dir / "call recording.wav";
  telvano::test::WriteFile(path, data);
  return path;
}

class SmtpPlainServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<MailServer>();
    ASSERT_TRUE(server_->Start(false)) << server_->Log();
  }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<MailServer> server_;
  static int sent_;
  TempDir dir_;
};
std::unique_ptr<MailServer> SmtpPlainServer::server_;
int SmtpPlainServer::sent_ = 0;

TEST_F(SmtpPlainServer, MessageWithAttachmentArrivesIntact) {
  std::string attachment = BinaryFile(dir_);
  MailMessage message{"bob@example.org,,carol@example.org", "Call notes", ".first line\r\n.second\r\nend", {attachment},
                      "alice@example.org"};
  CancelFlagProgress progress;
  ASSERT_EQ(SendBySmtp(server_->Host(Credentials(kPassword)), message, {}, progress), MailResult::kSent)
      << (progress.errors.empty() ? "" : progress.errors[0]) << server_->Log();
  int n = ++sent_;
  ASSERT_TRUE(telvano::test::WaitUntil([&] { return server_->Received(n); }, std::chrono::seconds(10)));
  std::string folder = server_->Message(n);
  std::string headers = telvano::test::ReadFile(folder + "/headers.txt");
  EXPECT_NE(headers.find("From: alice@example.org\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("To: bob@example.org,,carol@example.org\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Subject: Call notes\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("MIME-Version: 1.0\n"), std::string::npos) << headers;
  EXPECT_EQ(telvano::test::ReadFile(folder + "/rcpt.txt"), "bob@example.org\ncarol@example.org");
  // Lines starting with "." survive, the first one included.
  EXPECT_EQ(telvano::test::ReadFile(folder + "/body.txt"), ".first line\r\n.second\r\nend");
  EXPECT_EQ(telvano::test::ReadFile(folder + "/attach-call recording.wav"), telvano::test::ReadFile(attachment));
}

TEST_F(SmtpPlainServer, WrongPasswordIsRefusedWithTheLogonMessage) {
  MailMessage message{"bob@example.org", "", "", {}, "alice@example.org"};
  CancelFlagProgress progress;
  EXPECT_EQ(SendBySmtp(server_->Host(Credentials("wrong")), message, {}, progress), MailResult::kFailed);
  ASSERT_EQ(progress.errors.size(), 1u);
  EXPECT_EQ(progress.errors[0], "Email authentication username or password not accepted");
}

TEST_F(SmtpPlainServer, RequiredEncryptionWithoutStartTlsSendsNothing) {
  MailMessage message{"bob@example.org", "secret", "text", {}, "alice@example.org"};
  CancelFlagProgress progress;
  SmtpOptions options;
  options.requireTls = true;
  EXPECT_EQ(SendBySmtp(server_->Host(Credentials(kPassword)), message, options, progress), MailResult::kFailed);
  ASSERT_EQ(progress.errors.size(), 1u);
  EXPECT_EQ(progress.errors[0], kNoTlsError);
  EXPECT_FALSE(server_->Received(sent_ + 1));
  EXPECT_EQ(server_->Log().find("AUTH"), std::string::npos);
}

// The mail host with its password goes through the settings, where it is
// kept only in the protected form; the sender comes from "ReplyToEmail".
TEST_F(SmtpPlainServer, SettingsChooseSmtpAndKeepThePasswordProtected) {
  SettingsStore store(HomePaths::Under(dir_.path()));
  store.WriteInt(kEmailKey, "UseMAPI", 0);
  store.WriteText(kEmailKey, "MailSMTPHost", server_->Host(Credentials(kPassword)));
  store.WriteText(kEmailKey, "ReplyToEmail", "reply@example.org");
  std::string hives = telvano::test::ReadFile(dir_ / "user.reg") + telvano::test::ReadFile(dir_ / "machine.reg");
  EXPECT_NE(hives.find("MailSMTPHost"), std::string::npos);
  EXPECT_EQ(hives.find("s3cret"), std::string::npos);
  CancelFlagProgress progress;
  ASSERT_EQ(SendMail(store, {"bob@example.org", "From settings", "hi", {}, ""}, progress), MailResult::kSent)
      << (progress.errors.empty() ? "" : progress.errors[0]);
  int n = ++sent_;
  ASSERT_TRUE(telvano::test::WaitUntil([&] { return server_->Received(n); }, std::chrono::seconds(10)));
  EXPECT_NE(telvano::test::ReadFile(server_->Message(n) + "/headers.txt").find("From: reply@example.org\n"),
            std::string::npos);
}

TEST(SmtpTlsServer, StartTlsIsUsedAndTheCertificateChecked) {
  MailServer server;
  ASSERT_TRUE(server.Start(true)) << server.Log();
  TempDir dir;
  std::string attachment = BinaryFile(dir);
  MailMessage message{"bob@example.org", "Encrypted", "body", {attachment}, "alice@example.org"};

  // Without the test's certificate among the trusted ones, nothing is sent.
  CancelFlagProgress untrusted;
  EXPECT_EQ(SendBySmtp(server.Host(Credentials(kPassword)), message, {}, untrusted), MailResult::kFailed);
  ASSERT_EQ(untrusted.errors.size(), 1u);
  EXPECT_NE(untrusted.errors[0].find("certificate"), std::string::npos) << untrusted.errors[0];
  EXPECT_FALSE(server.Received(1));

  CancelFlagProgress progress;
  SmtpOptions options{true, server.cert()};
  ASSERT_EQ(SendBySmtp(server.Host(Credentials(kPassword)), message, options, progress), MailResult::kSent)
      << (progress.errors.empty() ? "" : progress.errors[0]) << server.Log();
  ASSERT_TRUE(telvano::test::WaitUntil([&] { return server.Received(1); }, std::chrono::seconds(10)));
  EXPECT_EQ(telvano::test::ReadFile(server.Message(1) + "/tls.txt"), "yes");
  EXPECT_EQ(telvano::test::ReadFile(server.Message(1) + "/attach-call recording.wav"),
            telvano::test::ReadFile(attachment));
}

}  // namespace
}  // namespace telvano::mail
