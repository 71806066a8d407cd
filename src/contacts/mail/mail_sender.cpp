#include "contacts/mail/mail_sender.h"

#include "contacts/mail/mail_address.h"
#include "contacts/mail/smtp_sender.h"
#include "foundation/settings_keys.h"
#include "platform/shell/desktop_mail.h"

namespace telvano::mail {

MailResult SendWithDesktopMail(const MailMessage& message, const std::string& program) {
  bool sent = false;
  for (const std::string& address : SplitDesktopRecipients(message.to))
    sent = platform::ComposeWithDesktopMail(address, message.subject, message.body, message.attachments, program);
  return sent ? MailResult::kSent : MailResult::kFailed;
}

MailResult SendMail(const SettingsStore& settings, MailMessage message, MailProgress& progress) {
  if (settings.Read(setting::kUseMapi)) return SendWithDesktopMail(message);
  if (message.from.empty()) message.from = settings.Read(setting::kReplyToEmail);
  SmtpOptions options;
  options.requireTls = settings.Read(setting::kSmtpRequireTls);
  options.caFile = settings.Read(setting::kSmtpCaFile);
  return SendBySmtp(settings.Read(setting::kMailSmtpHost), message, options, progress);
}

}  // namespace telvano::mail
