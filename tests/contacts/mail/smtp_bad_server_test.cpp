// Servers that misbehave: the send ends with the error of the step under
// way, never a crash or a hang; a cancel ends it without a message.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "contacts/mail/smtp_sender.h"

namespace telvano::mail {
namespace {

// A one-connection server on 127.0.0.1 that plays `script` with the
// accepted socket in a thread of its own.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::function<void(int)>& script) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    port_ = ntohs(sa.sin_port);
    listen(listener_, 1);
    thread_ = std::thread([this, script] {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      close(fd);
    });
  }
  ~ScriptedServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  // The mail-host text: without a user name, a port needs the "@" form.
  std::string host() const { return "@127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void Say(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Reads one command line (bounded); empty when the client closed.
std::string Hear(int fd) {
  std::string line;
  char c;
  while (line.size() < 100000 && recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Answers the usual replies up to DATA, then does `afterData`.
std::function<void(int)> UpToData(const std::function<void(int)>& afterData) {
  return [afterData](int fd) {
    Say(fd, "220 ready\r\n");
    for (const char* reply : {"250 hello\r\n", "250 sender ok\r\n", "250 recipient ok\r\n", "354 go on\r\n"}) {
      if (Hear(fd).empty()) return;
      Say(fd, reply);
    }
    afterData(fd);
  };
}

MailMessage Message() { return {"bob@example.org", "s", "body", {}, "alice@example.org"}; }

TEST(SmtpBadServer, GivesTheErrorOfTheStepUnderWay) {
  struct Case {
    const char* name;
    std::function<void(int)> script;
    const char* error;
  } cases[] = {
      {"garbage greeting", [](int fd) { Say(fd, "garbage\r\n"); }, "Mail server not responding"},
      {"closed at once", [](int) {}, "Mail server not responding"},
      {"100000-character greeting line", [](int fd) { Say(fd, std::string(100000, 'x') + "\r\n"); },
       "Mail server not responding"},
      {"100000-character reply to HELO",
       [](int fd) {
         Say(fd, "220 ready\r\n");
         Hear(fd);
         Say(fd, "250-" + std::string(100000, 'y') + "\r\n500 no\r\n");
       },
       "Mail host server error (HELO not accepted)"},
      {"closed mid-transfer", UpToData([](int fd) { Hear(fd); }),
       "Mail host server error (data terminator not accepted)"},
      {"garbage after the message",
       UpToData([](int fd) {
         while (Hear(fd).rfind(".\r\n", 0) != 0) {
         }
         Say(fd, "\x01\xff garbage\r\n");
       }),
       "Mail host server error (data terminator not accepted)"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.script);
    CancelFlagProgress progress;
    EXPECT_EQ(SendBySmtp(server.host(), Message(), {}, progress), MailResult::kFailed) << c.name;
    ASSERT_EQ(progress.errors.size(), 1u) << c.name;
    EXPECT_EQ(progress.errors[0], c.error) << c.name;
  }
}

// A progress that cancels after a number of pumps.
class CancelAfter : public CancelFlagProgress {
 public:
  explicit CancelAfter(int pumps) : left_(pumps) {}
  bool Pump() override { return --left_ < 0; }

 private:
  int left_;
};

TEST(SmtpBadServer, CancelWhileWaitingForTheServerShowsNothing) {
  std::atomic<bool> done{false};
  ScriptedServer silent([&](int fd) {
    while (!done && Hear(fd).size() > 0) {
    }
  });
  CancelAfter progress(2);
  EXPECT_EQ(SendBySmtp(silent.host(), Message(), {}, progress), MailResult::kCancelled);
  EXPECT_TRUE(progress.errors.empty());
  done = true;
}

TEST(SmtpBadServer, AddressWithLineBreakIsRefusedBeforeConnecting) {
  std::atomic<bool> connected{false};
  ScriptedServer server([&](int) { connected = true; });
  for (const char* to : {"bob@example.org\r\nRCPT TO:<evil@example.org>", "bob@example.org\n.\nMAIL FROM:<x>"}) {
    MailMessage message = Message();
    message.to = to;
    CancelFlagProgress progress;
    EXPECT_EQ(SendBySmtp(server.host(), message, {}, progress), MailResult::kFailed);
    ASSERT_EQ(progress.errors.size(), 1u);
    EXPECT_NE(progress.errors[0].find("control character"), std::string::npos);
  }
  EXPECT_FALSE(connected);
}

TEST(SmtpBadServer, MissingOrUnreachableHostIsNamed) {
  CancelFlagProgress empty;
  EXPECT_EQ(SendBySmtp("", Message(), {}, empty), MailResult::kFailed);
  EXPECT_EQ(empty.errors.at(0),
            "Unable to send email because you have not entered your SMTP host using Email Settings.");
  int port;
  {
    ScriptedServer gone([](int) {});
    port = gone.port();
    int fd = socket(AF_INET, SOCK_STREAM, 0);  // lets the server thread end
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    close(fd);
  }
  CancelFlagProgress refused;
  EXPECT_EQ(SendBySmtp("@127.0.0.1:" + std::to_string(port), Message(), {}, refused), MailResult::kFailed);
  EXPECT_EQ(refused.errors.at(0), "Unable to connect to mail server \"127.0.0.1\".");
}

}  // namespace
}  // namespace telvano::mail
