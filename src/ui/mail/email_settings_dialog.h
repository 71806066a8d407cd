#pragma once
// The "Email Settings" dialog: whether mail goes through the desktop's mail
// program or straight to an SMTP mail host, the host (with its optional
// credentials) and the reply-to address.

#include <functional>

#include <QString>

#include "foundation/settings.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace email_id {
inline constexpr int kUseDesktopMail = 101;
inline constexpr int kUseSmtp = 102;
inline constexpr int kSmtpHost = 103;
inline constexpr int kReplyTo = 104;
inline constexpr int kSmtpHostLabel = 105;
inline constexpr int kReplyToLabel = 106;
}  // namespace email_id

// A message box with the information icon (title, text); tests replace it.
using InformationBox = std::function<void(const QString& title, const QString& text)>;
void ShowInformationBox(QWidget* owner, const QString& title, const QString& text);

class EmailSettingsDialog : public DialogBase {
 public:
  // `desktopMailAvailable` says whether a desktop mail program can be
  // started; `inform` shows the refusals (default: a message box).
  EmailSettingsDialog(const Settings& settings, std::function<bool()> desktopMailAvailable,
                      InformationBox inform = {});

  void OnInitDialog() override;
  void UpdateControls() override;
  bool OnOK() override;

 private:
  bool SmtpChosen() const;

  const Settings& settings_;
  std::function<bool()> desktopMailAvailable_;
  InformationBox inform_;
};

void EmailSettingsTemplate(QWidget& window);
// Runs the dialog modally; true when it was closed with OK.
bool ShowEmailSettings(const Settings& settings, QWidget* owner);

}  // namespace telvano
