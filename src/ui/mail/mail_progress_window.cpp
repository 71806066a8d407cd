#include "ui/mail/mail_progress_window.h"

#include "contacts/mail/mail_sender.h"
#include <QDialog>

#include "ui/dialogs/progress_task.h"

namespace telvano {

namespace {

class SendEmailTask final : public ProgressTask, public mail::MailProgress {
 public:
  SendEmailTask(const SettingsStore& settings, mail::MailMessage message)
      : ProgressTask("Send Email"), settings_(settings), message_(std::move(message)) {}

  int Run() override {
    result = static_cast<int>(mail::SendMail(settings_, std::move(message_), *this));
    return result;
  }

  void SetLine1(const std::string& text) override { SetLine(0, text); }
  void SetLine2(const std::string& text) override { SetLine(1, text); }
  void SetFraction(double fraction) override { SetProgress(fraction); }
  bool Pump() override { return PumpMessages(); }
  void ShowError(const std::string& text) override { ProgressTask::ShowError(text); }

 private:
  const SettingsStore& settings_;
  mail::MailMessage message_;
};

}  // namespace

mail::MailResult SendMailWithProgress(const SettingsStore& settings, mail::MailMessage message, QWidget* owner) {
  SendEmailTask task(settings, std::move(message));
  const int value = RunWithProgress(task, owner);
  if (value == static_cast<int>(mail::MailResult::kSent)) return mail::MailResult::kSent;
  if (value == static_cast<int>(mail::MailResult::kCancelled)) return mail::MailResult::kCancelled;
  return mail::MailResult::kFailed;
}

}  // namespace telvano
