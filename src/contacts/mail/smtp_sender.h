#pragma once
// Sends one message to an SMTP mail host: the socket driver around
// SmtpDialogue. Every wait is cut into 200 ms slices with the progress
// pumped between them, so a cancel is seen within one slice.

#include <string>

#include "contacts/mail/mail_message.h"

namespace telvano::mail {

struct SmtpOptions {
  bool requireTls = false;  // never send without STARTTLS
  std::string caFile;       // trusted certificates; empty: the system's
};

// The whole dialogue for `mailHostText` (see mail_host.h). Errors are shown
// through `progress` before kFailed is returned; a cancel shows nothing.
MailResult SendBySmtp(const std::string& mailHostText, const MailMessage& message, const SmtpOptions& options,
                      MailProgress& progress);

}  // namespace telvano::mail
