#include "contacts/mail/smtp_sender.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "contacts/mail/mail_address.h"
#include "contacts/mail/mail_host.h"
#include "contacts/mail/mime_message.h"
#include "contacts/mail/smtp_dialogue.h"
#include "platform/net/resolver.h"
#include "platform/net/socket_wait.h"
#include "platform/net/tcp_socket.h"
#include "platform/tls/tls_client.h"

namespace telvano::mail {

namespace {

constexpr int kSliceMs = 200;
constexpr int kConnectLimitMs = 10000;
constexpr int kCommandLimitMs = 20000;
constexpr int kMessageLimitMs = 30000;
constexpr int kReplyLimitMs = 40000;

enum class Io { kOk, kCancelled, kFailed };

platform::Ipv4Address Resolve(const std::string& host) {
  unsigned a, b, c, d;
  char extra;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) == 4 && a < 256 && b < 256 && c < 256 &&
      d < 256)
    return platform::Ipv4Address::Of(a, b, c, d);
  if (host.empty()) return {};
  auto found = platform::LookupHost(host);
  return found.empty() ? platform::Ipv4Address{} : found.front();
}

// One connection, plain or (after STARTTLS) encrypted.
class Connection {
 public:
  explicit Connection(MailProgress& progress) : progress_(progress) {}

  bool cancelled() const { return cancelled_; }

  Io Connect(const platform::SocketAddress& to) {
    if (!to.IsValid()) return Io::kFailed;
    auto state = socket_.Connect(to);
    for (int used = 0; state == platform::TcpSocket::ConnectState::kInProgress; used += kSliceMs) {
      if (Cancelled()) return Io::kCancelled;
      if (used >= kConnectLimitMs) return Io::kFailed;
      if (platform::WaitSocket(socket_.fd(), true, kSliceMs) == platform::SocketReady::kError) return Io::kFailed;
      state = socket_.CheckConnect();
    }
    return state == platform::TcpSocket::ConnectState::kConnected ? Io::kOk : Io::kFailed;
  }

  Io SendAll(std::string_view text, int limitMs) {
    size_t at = 0;
    int used = 0;
    while (at < text.size()) {
      if (Cancelled()) return Io::kCancelled;
      auto chunk = std::span(reinterpret_cast<const uint8_t*>(text.data()) + at, std::min<size_t>(1024, text.size() - at));
      int n;
      bool wantRead = false;
      if (tls_) {
        n = tls_->Send(chunk);
        if (n == platform::TlsClient::kWantRead || n == platform::TlsClient::kWantWrite) {
          wantRead = n == platform::TlsClient::kWantRead;
          n = 0;
        }
      } else {
        n = socket_.Send(chunk);
      }
      if (n < 0) return Io::kFailed;
      if (n > 0) {
        at += static_cast<size_t>(n);
        continue;
      }
      if (used >= limitMs) return Io::kFailed;
      if (platform::WaitSocket(socket_.fd(), !wantRead, kSliceMs) == platform::SocketReady::kError) return Io::kFailed;
      used += kSliceMs;
    }
    return Io::kOk;
  }

  // The next reply; code 0 when none came (closed, garbage, time-out).
  std::optional<SmtpReply> ReadReply() {
    int used = 0;
    for (;;) {
      if (auto reply = reader_.Next()) return reply;
      uint8_t buffer[512];
      int n;
      bool wantWrite = false;
      if (tls_) {
        n = tls_->Receive(buffer);
        if (n == platform::TlsClient::kWantRead || n == platform::TlsClient::kWantWrite) {
          wantWrite = n == platform::TlsClient::kWantWrite;
          n = -1;
        } else if (n < 0) {
          return SmtpReply{};
        }
      } else {
        n = socket_.Receive(buffer);
        if (n == platform::TcpSocket::kClosed || n == platform::TcpSocket::kError) return SmtpReply{};
        if (n == platform::TcpSocket::kWouldBlock) n = -1;
      }
      if (n == 0) return SmtpReply{};
      if (n > 0) {
        reader_.Feed(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n)));
        continue;
      }
      if (Cancelled()) return std::nullopt;
      if (used >= kReplyLimitMs) return SmtpReply{};
      if (platform::WaitSocket(socket_.fd(), wantWrite, kSliceMs) == platform::SocketReady::kError) return SmtpReply{};
      used += kSliceMs;
    }
  }

  // The TLS handshake; false with the reason shown to the user.
  Io StartTls(const std::string& host, const std::string& caFile, std::string* reason) {
    // Bytes the server sent before the handshake would be read as if they
    // came over TLS: a server (or someone in between) that does so is not
    // trusted.
    if (reader_.HasPending()) {
      *reason = "the server sent data before the encryption started";
      return Io::kFailed;
    }
    auto tls = std::make_unique<platform::TlsClient>();
    if (!tls->Begin(socket_.fd(), host, caFile, reason)) return Io::kFailed;
    for (int used = 0;; used += kSliceMs) {
      auto step = tls->Handshake(reason);
      if (step == platform::TlsClient::Step::kDone) break;
      if (step == platform::TlsClient::Step::kFailed) return Io::kFailed;
      if (Cancelled()) return Io::kCancelled;
      if (used >= kCommandLimitMs) {
        *reason = "the server did not complete the TLS handshake";
        return Io::kFailed;
      }
      if (platform::WaitSocket(socket_.fd(), step == platform::TlsClient::Step::kWantWrite, kSliceMs) ==
          platform::SocketReady::kError) {
        *reason = "the connection failed during the TLS handshake";
        return Io::kFailed;
      }
    }
    tls_ = std::move(tls);
    reader_.Reset();
    return Io::kOk;
  }

  bool Cancelled() {
    if (!cancelled_ && progress_.Pump()) cancelled_ = true;
    return cancelled_;
  }

 private:
  MailProgress& progress_;
  platform::TcpSocket socket_;
  std::unique_ptr<platform::TlsClient> tls_;
  SmtpReplyReader reader_;
  bool cancelled_ = false;
};

// The message between DATA and its terminator, attachments streamed.
Io SendMessageText(Connection& connection, const MailMessage& message, MailProgress& progress) {
  progress.SetFraction(0.2);
  progress.SetLine2("Sending Message Text");
  std::string text = MailHeaders(message.from, message.to, message.subject, LocalMailDate());
  std::string boundary;
  if (!message.attachments.empty()) {
    boundary = ChooseBoundary(message.body);
    text += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n";
  }
  text += "Content-Type: text/plain\r\n\r\n";
  text += DotStuffBody(message.body);
  if (Io io = connection.SendAll(text, kMessageLimitMs); io != Io::kOk) return io;

  const size_t count = message.attachments.size();
  for (size_t i = 0; i < count; ++i) {
    progress.SetFraction(0.3);
    progress.SetLine2("Sending Message Attachment(s)");
    const std::string& path = message.attachments[i];
    std::string name = AttachmentName(path);
    if (Io io = connection.SendAll(AttachmentHeader(boundary, AttachmentType(name), name), kMessageLimitMs);
        io != Io::kOk)
      return io;
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;  // a file that cannot be read contributes no data
    file.seekg(0, std::ios::end);
    double size = static_cast<double>(file.tellg());
    file.seekg(0);
    // Whole 57-byte blocks per read, so every line but the last has 76
    // characters.
    std::string block(57 * 64, '\0');
    double position = 0;
    while (file) {
      file.read(block.data(), static_cast<std::streamsize>(block.size()));
      auto got = static_cast<size_t>(file.gcount());
      if (got == 0) break;
      position += static_cast<double>(got);
      if (Io io = connection.SendAll(Base64Lines(std::string_view(block).substr(0, got)), kMessageLimitMs);
          io != Io::kOk)
        return io;
      if (size > 0) progress.SetFraction(0.3 + 0.6 * (static_cast<double>(i) + position / size) / static_cast<double>(count));
    }
  }
  if (count > 0) return connection.SendAll("\r\n--" + boundary + "--\r\n", kMessageLimitMs);
  return Io::kOk;
}

}  // namespace

MailResult SendBySmtp(const std::string& mailHostText, const MailMessage& message, const SmtpOptions& options,
                      MailProgress& progress) {
  progress.SetLine1("Sending Email");
  progress.SetFraction(0);
  if (auto refused = CheckAddresses(message.to, message.from)) {
    progress.ShowError(*refused);
    return MailResult::kFailed;
  }
  MailHost host = SplitMailHost(mailHostText);
  Connection connection(progress);
  auto fail = [&](const std::string& text) {
    if (connection.Cancelled()) return MailResult::kCancelled;
    progress.ShowError(text);
    return MailResult::kFailed;
  };

  progress.SetLine2("Connecting to server");
  Io connected = connection.Connect({Resolve(host.host), host.port});
  if (connected == Io::kCancelled) return MailResult::kCancelled;
  if (connected != Io::kOk) {
    if (host.host.empty())
      return fail("Unable to send email because you have not entered your SMTP host using Email Settings.");
    return fail("Unable to connect to mail server \"" + host.host + "\".");
  }

  progress.SetFraction(0.1);
  progress.SetLine2("Logon to mail server");
  SmtpDialogue dialogue({platform::LocalHostName(), host.user, host.password, message.from,
                         SplitRecipients(message.to), options.requireTls});
  std::optional<SmtpReply> reply = connection.ReadReply();
  for (;;) {
    if (!reply) return MailResult::kCancelled;
    SmtpAction action = dialogue.OnReply(*reply);
    // A send that fails stands for a missing reply: the dialogue then gives
    // the error of the step under way.
    Io io = Io::kOk;
    switch (action.kind) {
      case SmtpAction::Kind::kFail:
        return fail(action.text);
      case SmtpAction::Kind::kCommand:
        io = connection.SendAll(action.text, kCommandLimitMs);
        break;
      case SmtpAction::Kind::kStartTls: {
        std::string reason;
        io = connection.StartTls(host.host, options.caFile, &reason);
        if (io == Io::kCancelled) return MailResult::kCancelled;
        if (io != Io::kOk) return fail("Unable to set up an encrypted connection to the mail server: " + reason + ".");
        io = connection.SendAll(dialogue.OnTlsReady().text, kCommandLimitMs);
        break;
      }
      case SmtpAction::Kind::kSendMessage:
        io = SendMessageText(connection, message, progress);
        if (io == Io::kOk) io = connection.SendAll("\r\n.\r\n", kCommandLimitMs);
        break;
      case SmtpAction::Kind::kQuit:
        progress.SetFraction(0.95);
        progress.SetLine2("Quit");
        if (connection.SendAll(action.text, kCommandLimitMs) == Io::kOk) connection.ReadReply();
        return MailResult::kSent;
    }
    if (io == Io::kCancelled) return MailResult::kCancelled;
    if (io == Io::kFailed) {
      reply = SmtpReply{};
      continue;
    }
    reply = connection.ReadReply();
  }
}

}  // namespace telvano::mail
