#pragma once
// A real SMTP server (aiosmtpd, tests/contacts/mail/smtp_server.py) on
// 127.0.0.1 with AUTH LOGIN for one user, optionally offering STARTTLS;
// every message it receives is written to a numbered folder.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace telvano::test {

inline constexpr const char* kMailUser = "alice@example.org";
inline constexpr const char* kMailPassword = "s3cret:with colon";

class MailServer {
 public:
  // With `tls`, a certificate for 127.0.0.1 is made first and offered with
  // STARTTLS.
  bool Start(bool tls) {
    port_ = FreeTcpPort();
    out_ = dir_ / "out";
    std::filesystem::create_directories(out_);
    std::vector<std::string> argv = {"/usr/bin/python3", SourcePath("tests/contacts/mail/smtp_server.py"),
                                     "--port", std::to_string(port_), "--out", out_, "--user", kMailUser,
                                     "--password", kMailPassword};
    if (tls) {
      ChildProcess openssl;
      if (!openssl.Start({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_ / "key.pem",
                          "-out", cert(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1"},
                         dir_ / "openssl.log") ||
          openssl.WaitExit(std::chrono::seconds(30)) != 0)
        return false;
      argv.insert(argv.end(), {"--cert", cert(), "--key", dir_ / "key.pem"});
    }
    if (!process_.Start(argv, dir_ / "server.log")) return false;
    return WaitUntil([&] { return std::filesystem::exists(out_ + "/ready"); }, std::chrono::seconds(20));
  }
  std::string cert() const { return dir_ / "cert.pem"; }
  std::string Host(const std::string& credentials = "") const {
    return credentials + "127.0.0.1:" + std::to_string(port_);
  }
  // The folder of the n-th message received (1-based), once complete.
  std::string Message(int n) const { return out_ + "/" + std::to_string(n); }
  bool Received(int n) const { return std::filesystem::exists(Message(n)); }
  std::string Log() const { return process_.Output(); }

 private:
  TempDir dir_;
  ChildProcess process_;
  int port_ = 0;
  std::string out_;
};

}  // namespace telvano::test
