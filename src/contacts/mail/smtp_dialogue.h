#pragma once
// The SMTP client's side of the dialogue, without sockets: each server
// reply goes in, the next thing to do comes out (a command to send, the
// TLS handshake, the message, or a failure with the text to show).
//
// HELO when there is no user name, EHLO otherwise (or when encryption is
// required). After EHLO, STARTTLS is used whenever the server offers it, so
// that the password never travels in the clear to a server that could
// encrypt; with `requireTls` a server without it gets nothing more.

#include <string>
#include <vector>

#include "contacts/mail/smtp_reply_reader.h"

namespace telvano::mail {

struct SmtpSetup {
  std::string localName;  // for HELO/EHLO
  std::string user;
  std::string password;
  std::string from;
  std::vector<std::string> recipients;
  bool requireTls = false;
};

struct SmtpAction {
  enum class Kind {
    kCommand,      // send `text`, then read a reply
    kStartTls,     // run the TLS handshake, then call OnTlsReady
    kSendMessage,  // send the message and its terminator, then read a reply
    kQuit,         // send `text` (QUIT), read one reply, the message is sent
    kFail,         // `text` is the error to show
  };
  Kind kind = Kind::kFail;
  std::string text;
};

inline constexpr const char* kNoTlsError =
    "The mail server does not offer an encrypted connection (STARTTLS), and your Email Settings require one. "
    "Nothing was sent.";

class SmtpDialogue {
 public:
  explicit SmtpDialogue(SmtpSetup setup);

  // The first call takes the greeting.
  SmtpAction OnReply(const SmtpReply& reply);
  SmtpAction OnTlsReady();
  bool encrypted() const { return encrypted_; }

 private:
  enum class State { kGreeting, kHello, kStartTls, kAuth, kUser, kPassword, kMailFrom, kRecipient, kData, kEnd, kDone };
  SmtpAction Hello();
  SmtpAction AfterHello();
  SmtpAction MailFrom();
  SmtpAction NextRecipient();
  static SmtpAction Fail(std::string text) { return {SmtpAction::Kind::kFail, std::move(text)}; }
  SmtpAction Command(State next, std::string text) {
    state_ = next;
    return {SmtpAction::Kind::kCommand, std::move(text)};
  }

  SmtpSetup setup_;
  State state_ = State::kGreeting;
  bool encrypted_ = false;
  size_t nextRecipient_ = 0;
  int accepted_ = 0;
};

// A base64 text as AUTH LOGIN sends it: lines of at most 76, each with CRLF.
std::string AuthLoginText(const std::string& plain);

}  // namespace telvano::mail
