/*
 * Lets the user choose the outbound server and the authentication name for one account key.
 * Template builds the controls, OnInitDialog fills them from the settings under key_,
 * UpdateControls greys the fields whose radio button is off, and OnOK checks and writes back what
 * is chosen. Controls are found by the numbers in advanced_id, so the template and the handlers
 * must use the same ones.
 */
#include "ui/options/advanced_line_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "ui/dialogs/help.h"
#include "ui/options/page_fields.h"

namespace telvano {

namespace {

using namespace advanced_id;

constexpr int kHelpContext = 103;

}  // namespace

void AdvancedLineDialog::Template(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* servers = new QGroupBox("Outbound Server", &w);
  auto* serverLayout = new QVBoxLayout(servers);
  // These radio buttons and the ones under Authentication sit in separate group boxes: Qt lets
  // radio buttons with the same parent exclude one another, so one shared parent would merge the
  // two choices.
  AddRadio(serverLayout, *servers, kSameServer, "Use the specified server as the outbound server");
  AddRadio(serverLayout, *servers, kOtherServer, "Use a different outbound server");
  auto* serverForm = new QFormLayout;
  AddEdit(serverForm, *servers, kOutboundServer, "Outbound Server:");
  // The label exists once AddEdit has made the row; it gets a number of its own so that
  // UpdateControls can grey it with the field.
  serverForm->labelForField(FindControl(servers, kOutboundServer))->setObjectName(ControlName(kOutboundLabel));
  serverLayout->addLayout(serverForm);
  AddRadio(serverLayout, *servers, kNoServer, "Do not use an outbound server");
  layout->addWidget(servers);

  auto* auth = new QGroupBox("Authentication", &w);
  auto* authLayout = new QVBoxLayout(auth);
  AddRadio(authLayout, *auth, kDefaultAuth, "Use the default User ID for authentication");
  AddRadio(authLayout, *auth, kOtherAuth, "Use a different username just for authentication");
  auto* authForm = new QFormLayout;
  AddEdit(authForm, *auth, kAuthId, "Auth ID:");
  authForm->labelForField(FindControl(auth, kAuthId))->setObjectName(ControlName(kAuthLabel));
  authLayout->addLayout(authForm);
  layout->addWidget(auth);

  auto* restore = new QHBoxLayout;
  AddButton(restore, w, kRestoreDefaults, "Restore &Defaults");
  restore->addStretch();
  layout->addLayout(restore);
  AddDialogButtons(layout, w);
}

void AdvancedLineDialog::OnInitDialog() {
  const int outbound = settings_.Read(setting::kUseOutboundServer.In(key_));
  // Stored 0 is the same server and 1 a different one; any other number shows as no outbound
  // server.
  SetChecked(*this, outbound == 0 ? kSameServer : outbound == 1 ? kOtherServer : kNoServer, true);
  SetFieldText(*this, kOutboundServer, settings_.Read(setting::kOutboundServer.In(key_)));
  // Any value but 1 is the default name.
  SetChecked(*this, settings_.Read(setting::kUseAuthentication.In(key_)) == 1 ? kOtherAuth : kDefaultAuth, true);
  SetFieldText(*this, kAuthId, settings_.Read(setting::kAuthId.In(key_)));
}

bool AdvancedLineDialog::OnOK() {
  if (Checked(*this, kOtherServer)) {
    const std::string server = TrimBlanks(FieldText(*this, kOutboundServer));
    // CheckHostField accepts empty text, so the empty case is refused here first.
    if (server.empty())
      return Refuse(*this, kOutboundServer, "Please enter the outbound server address that you want to use.",
                    "Invalid Outbound Server");
    if (!Accept(*this, kOutboundServer, CheckHostField(server, "Invalid Outbound Server"))) return false;
    settings_.Write(setting::kOutboundServer.In(key_), server);
  }
  // "Do not use" leaves the stored server as it was.
  settings_.Write(setting::kUseOutboundServer.In(key_),
                  Checked(*this, kSameServer) ? 0 : Checked(*this, kOtherServer) ? 1 : 2);
  // With the default user ID chosen the field is neither checked nor written, so the stored name
  // is there again when the user switches back.
  if (Checked(*this, kOtherAuth)) {
    const std::string authId = TrimBlanks(FieldText(*this, kAuthId));
    if (authId.empty())
      return Refuse(*this, kAuthId, "Please enter the default authentication id that you want to use.",
                    "Invalid Default Authentication ID");
    if (!Accept(*this, kAuthId, CheckStoredText(authId))) return false;
    settings_.Write(setting::kAuthId.In(key_), authId);
  }
  settings_.Write(setting::kUseAuthentication.In(key_), Checked(*this, kOtherAuth) ? 1 : 0);
  return true;
}

void AdvancedLineDialog::OnHelp() { OpenManual(kHelpContext); }

void AdvancedLineDialog::UpdateControls() {
  const bool otherServer = Checked(*this, kOtherServer);
  Enable(*this, kOutboundServer, otherServer);
  Enable(*this, kOutboundLabel, otherServer);
  const bool otherAuth = Checked(*this, kOtherAuth);
  Enable(*this, kAuthId, otherAuth);
  Enable(*this, kAuthLabel, otherAuth);
}

void AdvancedLineDialog::OnCommand(int id, int /*code*/) {
  // Changes what the window shows; the stored settings stay as they are until OnOK runs.
  if (id != kRestoreDefaults) return;
  SetChecked(*this, kSameServer, true);
  SetChecked(*this, kDefaultAuth, true);
  SetFieldText(*this, kOutboundServer, "");
  SetFieldText(*this, kAuthId, "");
}

bool RunAdvancedLineDialog(const Settings& settings, const std::string& key, QWidget* owner) {
  // Holds the settings by reference, so they must outlive the modal run; the key is copied.
  AdvancedLineDialog dialog(settings, key);
  return RunModal(dialog, owner, &AdvancedLineDialog::Template, AdvancedLineDialog::kTitle);
}

}  // namespace telvano
