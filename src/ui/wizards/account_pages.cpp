#include "ui/wizards/account_pages.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "ui/dialogs/field_warning.h"
#include "ui/options/account_fields.h"

namespace telvano {

namespace {

using namespace wizard_id;

void SipSetupTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* have = new QRadioButton("&Yes, I already have a sip account.", &w);
  have->setObjectName(ControlName(kHaveAccount));
  auto* none = new QRadioButton("No, I don't have a sip account yet and I want to make free &internet calls.", &w);
  none->setObjectName(ControlName(kNoAccount));
  auto* signUp = new QPushButton("Sign Up For An Veltrix Account Here", &w);
  signUp->setObjectName(ControlName(kSignUp));
  signUp->setAutoDefault(false);
  layout->addWidget(have);
  layout->addWidget(none);
  layout->addWidget(signUp);
  layout->addStretch();
}

void SipDetailsTemplate(QWidget& w) {
  auto* form = new QFormLayout(&w);
  auto field = [&](int id, const char* label) {
    auto* edit = new QLineEdit(&w);
    edit->setObjectName(ControlName(id));
    edit->setMaxLength(static_cast<int>(kMaxTextLength));
    form->addRow(label, edit);
    return edit;
  };
  // Mnemonics of their own: Back and Finish take B and F.
  field(kDisplayName, "&Display Name:");
  field(kUserName, "&User Name:");
  field(kServer, "SIP &Server:");
  field(kPassword, "&Password:")->setEchoMode(QLineEdit::Password);
}

std::string Text(const DialogBase& page, int id) { return page.Item<QLineEdit>(id)->text().toStdString(); }

}  // namespace

SipSetupPage::SipSetupPage(const WizardEnvironment& env)
    : WizardPage("Sip Setup", "Signup for a sip account", SipSetupTemplate), env_(env) {}

void SipSetupPage::OnInitDialog() { Item<QRadioButton>(kHaveAccount)->setChecked(true); }

void SipSetupPage::OnCommand(int id, int code) {
  if (id == kSignUp && code == kNotifyClicked) env_.opener(kSignUpLink);
}

void SipSetupPage::UpdateControls() {
  const bool have = Item<QRadioButton>(kHaveAccount)->isChecked();
  Item(kSignUp)->setVisible(!have);
  // Without an account there is nothing to go on with: only Back.
  const int buttons = kWizardBack | (have ? kWizardNext : 0);
  if (buttons != wizardButtons()) SetWizardButtons(buttons);
}

SipDetailsPage::SipDetailsPage(const WizardEnvironment& env)
    : WizardPage("Sip Details", "Please enter your sip account details", SipDetailsTemplate), env_(env) {}

void SipDetailsPage::OnInitDialog() {
  const Settings& s = env_.settings;
  auto set = [this](int id, const std::string& text) { Item<QLineEdit>(id)->setText(QString::fromStdString(text)); };
  set(kDisplayName, s.Read(setting::kDisplayName));
  set(kUserName, s.Read(setting::kUserName));
  const std::string server = s.Read(setting::kProxy);
  serverPreset_ = !server.empty();
  set(kServer, server);
  Item<QLineEdit>(kServer)->setReadOnly(serverPreset_);
  set(kPassword, s.Read(setting::kProxyPassword));
  SetPrompt(window(), kDisplayName, "<Type the name to identify you>");
  SetPrompt(window(), kUserName, "<7 Digit Virtual Number>");
  SetPrompt(window(), kServer, "<Type the SIP server name here>");
}

bool SipDetailsPage::OnOK() {
  const Settings& s = env_.settings;
  const std::string user = TrimBlanks(Text(*this, kUserName));
  const std::string server = TrimBlanks(Text(*this, kServer));
  const std::string password = TrimBlanks(Text(*this, kPassword));
  auto refuse = [this](int id, const FieldWarning& w) {
    ShowFieldWarning(window(), id, QString::fromStdString(w.text), QString::fromStdString(w.title));
    return false;
  };
  if (auto w = CheckDisplayName(Text(*this, kDisplayName))) return refuse(kDisplayName, *w);
  if (user.empty())
    return refuse(kUserName, {"User name required",
                              "You must enter a user name. If you have signed up with a SIP service, enter the user "
                              "name provided. If you have not, just make up a name to identify the line."});
  if (auto w = CheckUserName(user)) return refuse(kUserName, *w);
  if (!serverPreset_) {
    if (auto w = CheckServer(server)) return refuse(kServer, *w);
  }
  if (auto w = CheckPassword(password)) return refuse(kPassword, *w);
  s.Write(setting::kDisplayName, Text(*this, kDisplayName));
  s.Write(setting::kUserName, user);
  if (!serverPreset_) s.Write(setting::kProxy, server);
  s.Write(setting::kProxyPassword, password);
  return true;
}

}  // namespace telvano
