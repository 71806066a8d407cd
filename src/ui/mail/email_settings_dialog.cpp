#include "ui/mail/email_settings_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "platform/shell/desktop_mail.h"

namespace telvano {

using namespace email_id;

void ShowInformationBox(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, owner);
  box.exec();
}

void EmailSettingsTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* mapi = new QRadioButton("Use MAPI to send email with email software (eg. Eudora, Outlook, etc)", &w);
  mapi->setObjectName(ControlName(kUseDesktopMail));
  auto* smtp = new QRadioButton("Use SMTP to send email directly to the mail server", &w);
  smtp->setObjectName(ControlName(kUseSmtp));
  layout->addWidget(mapi);
  layout->addWidget(smtp);

  auto* grid = new QGridLayout;
  auto* hostLabel = new QLabel("SMTP mail host:", &w);
  hostLabel->setObjectName(ControlName(kSmtpHostLabel));
  auto* host = new QLineEdit(&w);
  host->setObjectName(ControlName(kSmtpHost));
  host->setMaxLength(259);
  // The credentials are part of the host text: never shown as typed.
  host->setEchoMode(QLineEdit::PasswordEchoOnEdit);
  auto* hint = new QLabel(
      "For example mail.example.com\n"
      "If authentication is required: mail.example.com:username:password",
      &w);
  auto* replyLabel = new QLabel("Reply to email address (eg. you@example.com):", &w);
  replyLabel->setObjectName(ControlName(kReplyToLabel));
  auto* reply = new QLineEdit(&w);
  reply->setObjectName(ControlName(kReplyTo));
  reply->setMaxLength(259);
  grid->addWidget(hostLabel, 0, 0);
  grid->addWidget(host, 0, 1);
  grid->addWidget(hint, 1, 1);
  grid->addWidget(replyLabel, 2, 0);
  grid->addWidget(reply, 2, 1);
  layout->addLayout(grid);
  layout->addStretch();
}

EmailSettingsDialog::EmailSettingsDialog(const Settings& settings, std::function<bool()> desktopMailAvailable,
                                         InformationBox inform)
    : settings_(settings), desktopMailAvailable_(std::move(desktopMailAvailable)), inform_(std::move(inform)) {}

void EmailSettingsDialog::OnInitDialog() {
  const bool desktop = settings_.Read(setting::kUseMapi);
  Item<QRadioButton>(desktop ? kUseDesktopMail : kUseSmtp)->setChecked(true);
  Item<QLineEdit>(kSmtpHost)->setText(QString::fromStdString(settings_.Read(setting::kMailSmtpHost)));
  Item<QLineEdit>(kReplyTo)->setText(QString::fromStdString(settings_.Read(setting::kReplyToEmail)));
}

bool EmailSettingsDialog::SmtpChosen() const { return Item<QRadioButton>(kUseSmtp)->isChecked(); }

void EmailSettingsDialog::UpdateControls() {
  const bool smtp = SmtpChosen();
  for (int id : {kSmtpHost, kReplyTo, kSmtpHostLabel, kReplyToLabel}) Item(id)->setEnabled(smtp);
}

bool EmailSettingsDialog::OnOK() {
  const auto inform = [&](const char* title, const char* text) {
    if (inform_) {
      inform_(title, text);
    } else {
      ShowInformationBox(window(), title, text);
    }
  };
  const bool smtp = SmtpChosen();
  if (!smtp && !(desktopMailAvailable_ && desktopMailAvailable_())) {
    inform("MAPI Not Detected",
           "Your email software (eg. Eudora / Outlook) has not been setup for MAPI. Refer to your email software "
           "Help to find out how to set it up for MAPI. Otherwise use the SMTP option.");
    return false;
  }
  settings_.Write(setting::kUseMapi, !smtp);
  const std::string host = Item<QLineEdit>(kSmtpHost)->text().toStdString();
  if (smtp && host.empty()) {
    inform("Mailhost Required",
           "If you choose SMTP you must enter a SMTP mailhost. Call your ISP if you don't know what your SMTP "
           "mailhost is.");
    Item(kSmtpHost)->setFocus();
    return false;
  }
  settings_.Write(setting::kMailSmtpHost, host);
  const std::string reply = Item<QLineEdit>(kReplyTo)->text().toStdString();
  if (smtp && reply.empty()) {
    inform("Reply Email Required", "If you choose SMTP you must enter a valid reply-to address. Enter your email address.");
    Item(kReplyTo)->setFocus();
    return false;
  }
  settings_.Write(setting::kReplyToEmail, reply);
  return true;
}

bool ShowEmailSettings(const Settings& settings, QWidget* owner) {
  EmailSettingsDialog dialog(settings, [] { return platform::DesktopMailAvailable(); });
  return RunModal(dialog, owner, EmailSettingsTemplate, "Email Settings");
}

}  // namespace telvano
