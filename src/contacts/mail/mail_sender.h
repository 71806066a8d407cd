#pragma once
// Sending one message the way the "Email" settings say: through the
// desktop's mail program ("UseMAPI", the default) or straight to the SMTP
// mail host ("MailSMTPHost", kept only in the protected form, with
// "ReplyToEmail" as sender). The progress window around it is the caller's.

#include <string>

#include "contacts/mail/mail_message.h"
#include "foundation/settings_store.h"

namespace telvano::mail {

inline constexpr const char* kEmailKey = "Email";

// Through the desktop mail program: one run per address of the to list;
// the result is that of the last (kSent or kFailed, no message shown).
MailResult SendWithDesktopMail(const MailMessage& message, const std::string& program = "xdg-email");

// "UseMAPI" (default 1) picks the path. The SMTP path also reads
// "SMTPRequireTLS" (default 0: STARTTLS whenever the server offers it) and
// "SMTPCAFile" (trusted certificates; empty: the system's). An empty
// `from` is filled from "ReplyToEmail".
MailResult SendMail(const SettingsStore& settings, MailMessage message, MailProgress& progress);

}  // namespace telvano::mail
