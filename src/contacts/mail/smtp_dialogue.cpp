#include "contacts/mail/smtp_dialogue.h"

#include "platform/crypto/credential_protection.h"

namespace telvano::mail {

std::string AuthLoginText(const std::string& plain) {
  std::string encoded = platform::Base64Encode(plain);
  std::string out;
  for (size_t at = 0; at < encoded.size(); at += 76) out += encoded.substr(at, 76) + "\r\n";
  if (out.empty()) out = "\r\n";
  return out;
}

SmtpDialogue::SmtpDialogue(SmtpSetup setup) : setup_(std::move(setup)) {}

SmtpAction SmtpDialogue::Hello() {
  bool extended = !setup_.user.empty() || setup_.requireTls;
  return Command(State::kHello, (extended ? "EHLO " : "HELO ") + setup_.localName + "\r\n");
}

SmtpAction SmtpDialogue::AfterHello() {
  if (setup_.user.empty()) return MailFrom();
  return Command(State::kAuth, "AUTH LOGIN\r\n");
}

SmtpAction SmtpDialogue::MailFrom() { return Command(State::kMailFrom, "MAIL FROM:<" + setup_.from + ">\r\n"); }

SmtpAction SmtpDialogue::NextRecipient() {
  if (nextRecipient_ < setup_.recipients.size())
    return Command(State::kRecipient, "RCPT TO:<" + setup_.recipients[nextRecipient_++] + ">\r\n");
  if (accepted_ == 0)
    return Fail(
        "Mail send error (RCPT TO not accepted). Your server may required authenticated email. Append "
        ":username:password to the SMTP server name for authentication.");
  return Command(State::kData, "DATA\r\n");
}

SmtpAction SmtpDialogue::OnTlsReady() {
  encrypted_ = true;
  return Hello();  // what the server offers is asked again over TLS
}

SmtpAction SmtpDialogue::OnReply(const SmtpReply& reply) {
  int code = reply.code;
  switch (state_) {
    case State::kGreeting:
      if (code != 220) return Fail("Mail server not responding");
      return Hello();
    case State::kHello:
      if (code != 250) return Fail("Mail host server error (HELO not accepted)");
      if (!encrypted_ && reply.OffersExtension("STARTTLS")) return Command(State::kStartTls, "STARTTLS\r\n");
      if (!encrypted_ && setup_.requireTls) return Fail(kNoTlsError);
      return AfterHello();
    case State::kStartTls:
      if (code != 220) return Fail("Mail host server error (STARTTLS not accepted)");
      return {SmtpAction::Kind::kStartTls, {}};
    case State::kAuth:
      if (code != 334) return MailFrom();
      return Command(State::kUser, AuthLoginText(setup_.user));
    case State::kUser:
      if (code != 334) return MailFrom();
      return Command(State::kPassword, AuthLoginText(setup_.password));
    case State::kPassword:
      if (code != 235) return Fail("Email authentication username or password not accepted");
      return MailFrom();
    case State::kMailFrom:
      if (code != 250) return Fail("Mail host server error (MAIL FROM not accepted)");
      return NextRecipient();
    case State::kRecipient:
      if (code == 250 || code == 251) ++accepted_;
      return NextRecipient();
    case State::kData:
      if (code != 354) return Fail("Mail host server error (DATA not accepted)");
      state_ = State::kEnd;
      return {SmtpAction::Kind::kSendMessage, {}};
    case State::kEnd:
      if (code != 250) return Fail("Mail host server error (data terminator not accepted)");
      state_ = State::kDone;
      return {SmtpAction::Kind::kQuit, "QUIT\r\n"};
    case State::kDone:
      break;
  }
  return Fail("Mail server not responding");
}

}  // namespace telvano::mail
