#pragma once
// Sending one message inside the "Send Email" progress window: the send's
// texts, bar and errors go to the window, and its Cancel button ends the
// send within one 200 ms wait.

#include <QWidget>

#include "contacts/mail/mail_message.h"
#include "foundation/settings_store.h"

namespace telvano {

// The send as the "Email" settings say (desktop mail program or SMTP);
// kCancelled when the user pressed Cancel, kFailed after the error box.
mail::MailResult SendMailWithProgress(const SettingsStore& settings, mail::MailMessage message, QWidget* owner);

}  // namespace telvano
