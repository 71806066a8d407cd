/*
 * Edits the network settings: local ports, the ways to find the external address, and logging.
 * OnInitDialog copies the settings into the fields, UpdateControls greys out fields whose check
 * box is off, and OnOK checks and stores the values group by group, then passes the logging
 * choices to the running trace. The wizard button uses the same two steps: it stores the page
 * through OnOK, runs the wizard and fills the page again through OnInitDialog.
 */
#include "ui/options/network_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "net/stun.h"
#include "ui/dialogs/help.h"
#include "ui/options/page_fields.h"

namespace telvano {

namespace {

using namespace network_id;

constexpr int kHelpContext = 3106;
// The page shows an absent "STUN" as off.
constexpr IntSetting kStunShown = setting::kStun.WithDefault(0);

void NetworkTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* ports = new QFormLayout;
  AddEdit(ports, w, kSipPort, "Local SIP Port to listen on:", 11);
  AddEdit(ports, w, kRtpPortBase, "Local RTP ports to listen on starting from:", 11);
  layout->addLayout(ports);

  auto* external = new QGroupBox("External IP Address", &w);
  auto* ext = new QVBoxLayout(external);
  AddCheck(ext, *external, kUpnp, "Use uPNP to find external IP Address");
  AddCheck(ext, *external, kStun, "Use STUN servers to find external IP Address and Port");
  auto* stun = new QFormLayout;
  AddEdit(stun, *external, kStunServer1, "STUN Server 1:");
  AddEdit(stun, *external, kStunServer2, "STUN Server 2:");
  ext->addLayout(stun);
  AddCheck(ext, *external, kStatic, "Use static IP address and static mapped ports (Advanced Option)");
  auto* fixed = new QFormLayout;
  AddEdit(fixed, *external, kPublicIp, "Public IP Address:", 15);
  AddEdit(fixed, *external, kStaticSipPort, "External SIP port:", 11);
  AddEdit(fixed, *external, kStaticRtpPortBase, "External RTP port starting from:", 11);
  ext->addLayout(fixed);
  layout->addWidget(external);

  auto* logs = new QGroupBox("Logging", &w);
  auto* logLayout = new QVBoxLayout(logs);
  AddCheck(logLayout, *logs, kSipTrace, "Log all SIP messages");
  AddCheck(logLayout, *logs, kRtpTrace, "Log all RTP (audio) packets");
  auto* row = new QHBoxLayout;
  AddButton(row, *logs, kViewLogs, "View &Logs");
  row->addStretch();
  logLayout->addLayout(row);
  layout->addWidget(logs);
  auto* wizard = new QHBoxLayout;
  AddButton(wizard, w, kNetworkWizard, "Run Network Setup Wizard");
  wizard->addStretch();
  layout->addLayout(wizard);
  layout->addStretch();
}

int PortOf(const DialogBase& d, int id) { return ReadPortField(FieldText(d, id)); }

}  // namespace

// The trace, the opener and the wizard may each be empty; the code tests them before use. The
// trace is held as a plain pointer and not owned, so it must outlive the page.
NetworkPage::NetworkPage(const Settings& settings, SipTrace* trace, LinkOpener opener, std::string logFolder,
                         std::function<void(QWidget*)> runWizard)
    : PropertyPage("Network", NetworkTemplate),
      settings_(settings),
      trace_(trace),
      opener_(std::move(opener)),
      logFolder_(std::move(logFolder)),
      runWizard_(std::move(runWizard)) {}

// Also runs again after the wizard, so it has to set every field from the settings rather than
// rely on a fresh window.
void NetworkPage::OnInitDialog() {
  SetFieldText(*this, kSipPort, std::to_string(settings_.Read(setting::kSipPort)));
  SetFieldText(*this, kRtpPortBase, std::to_string(settings_.Read(setting::kRtpPortBase)));
  SetChecked(*this, kUpnp, settings_.Read(setting::kUpnp) != 0);
  SetChecked(*this, kStun, settings_.Read(kStunShown) != 0);
  SetFieldText(*this, kStunServer1, settings_.Read(setting::kStunServer1));
  SetFieldText(*this, kStunServer2, settings_.Read(setting::kStunServer2));
  SetChecked(*this, kStatic, settings_.Read(setting::kStatic) != 0);
  SetFieldText(*this, kPublicIp, settings_.Read(setting::kStaticPublicIp));
  SetFieldText(*this, kStaticSipPort, std::to_string(settings_.Read(setting::kStaticSipPort)));
  SetFieldText(*this, kStaticRtpPortBase, std::to_string(settings_.Read(setting::kStaticRtpPortBase)));
  SetChecked(*this, kSipTrace, settings_.Read(setting::kSipTraceOn));
  SetChecked(*this, kRtpTrace, settings_.Read(setting::kSipTraceAudioOn));
  // Without a wizard to run, the button stays visible but disabled.
  Enable(*this, kNetworkWizard, static_cast<bool>(runWizard_));
  Item(kSipPort)->setFocus();
}

// A refusal returns false at the first bad value and leaves the groups before it stored. A missing
// STUN server, for example, stops OK after both local ports and the uPNP and STUN switches were
// written.
bool NetworkPage::OnOK() {
  // Each value is stored as soon as it has passed its check.
  const int sipPort = PortOf(*this, kSipPort);
  if (!IsValidPort(sipPort)) {
    QString text = QString("Please enter a valid local SIP port number.\r\nThe default value is %s");
    // QString does not fill in %s by itself, so the default port is put in by replacement.
    text.replace("%s", QString::number(setting::kSipPort.def));
    return Refuse(*this, kSipPort, text, "Invalid Local Port Number");
  }
  settings_.Write(setting::kSipPort, sipPort);
  // The base may be at most 65534, so that the second port of the first pair, base + 1, is still
  // no higher than 65535.
  const int rtpBase = PortOf(*this, kRtpPortBase);
  // The RTP ports come in pairs from the base upwards.
  if (!IsValidPort(rtpBase) || rtpBase > 65534)
    return Refuse(*this, kRtpPortBase,
                  "Please enter a valid start local RTP port number.\r\nThe default value is 8000",
                  "Invalid Local RTP Port Number");
  settings_.Write(setting::kRtpPortBase, rtpBase);
  settings_.Write(setting::kUpnp, Checked(*this, kUpnp) ? 1 : 0);
  const bool stun = Checked(*this, kStun);
  settings_.Write(setting::kStun, stun ? 1 : 0);
  const std::string stun1 = TrimBlanks(FieldText(*this, kStunServer1));
  const std::string stun2 = TrimBlanks(FieldText(*this, kStunServer2));
  // Only the first server is required, and only while STUN is on.
  if (stun && stun1.empty())
    return Refuse(*this, kStunServer1,
                  QString("Please enter a valid STUN server address.\r\nThe default value is ") +
                      QString::fromUtf8(kBuiltInStunServers[0].data(), kBuiltInStunServers[0].size()),
                  "Invalid STUN Server");
  // Both names are checked even with STUN off, because both are stored either way.
  if (!Accept(*this, kStunServer1, CheckHostField(stun1, "Invalid STUN Server")) ||
      !Accept(*this, kStunServer2, CheckHostField(stun2, "Invalid STUN Server")))
    return false;
  settings_.Write(setting::kStunServer1, stun1);
  settings_.Write(setting::kStunServer2, stun2);

  const bool fixed = Checked(*this, kStatic);
  // These are read whether or not the static address is chosen, since usable values are kept for
  // later in both cases.
  const std::string publicIp = TrimBlanks(FieldText(*this, kPublicIp));
  const int staticSip = PortOf(*this, kStaticSipPort);
  const int staticRtp = PortOf(*this, kStaticRtpPortBase);
  // The mapped values only matter while the static address is chosen.
  if (fixed) {
    if (!Accept(*this, kPublicIp, CheckIpv4Address(publicIp, "Invalid Public IP Address"))) return false;
    if (!IsValidPort(staticSip))
      return Refuse(*this, kStaticSipPort, "Please enter the external SIP port, a number from 1 to 65535.",
                    "Invalid External SIP Port");
    // The same upper limit as for the local base: 65534 leaves room for one more port.
    if (!IsValidPort(staticRtp) || staticRtp > 65534)
      return Refuse(*this, kStaticRtpPortBase, "Please enter the first external RTP port, a number from 1 to 65534.",
                    "Invalid External RTP Port");
  }
  settings_.Write(setting::kStatic, fixed ? 1 : 0);
  // With the static address off, nothing above has refused bad values, so each is tested again and
  // an unusable one is skipped without a message, leaving the stored value. An external SIP port
  // of 70000 is ignored, while 5070 is written. CheckIpv4Address yields a warning for a bad
  // address, so no warning means it may be stored. An empty address is stored too, which clears
  // the old one.
  if (publicIp.empty() || !CheckIpv4Address(publicIp, "")) settings_.Write(setting::kStaticPublicIp, publicIp);
  if (IsValidPort(staticSip)) settings_.Write(setting::kStaticSipPort, staticSip);
  if (IsValidPort(staticRtp) && staticRtp <= 65534) settings_.Write(setting::kStaticRtpPortBase, staticRtp);

  const bool sipTrace = Checked(*this, kSipTrace);
  const bool rtpTrace = Checked(*this, kRtpTrace);
  settings_.Write(setting::kSipTraceOn, sipTrace);
  settings_.Write(setting::kSipTraceAudioOn, rtpTrace);
  // The settings alone do not reach a trace that is already running, so it is switched here as
  // well.
  if (trace_) {
    // Switching SIP logging off closes the trace file.
    trace_->SetEnabled(sipTrace);
    // Audio is logged only along with SIP messages. With SIP off and RTP still ticked, the stored
    // RTP choice stays on but the trace gets false.
    trace_->SetAudioEnabled(sipTrace && rtpTrace);
  }
  return true;
}

void NetworkPage::OnHelp() { OpenManual(kHelpContext); }

// The greyed-out fields match what OnOK demands: the first STUN server and the mapped values are
// required only while their box is ticked.
void NetworkPage::UpdateControls() {
  const bool stun = Checked(*this, kStun);
  for (int id : {kStunServer1, kStunServer2}) Enable(*this, id, stun);
  const bool fixed = Checked(*this, kStatic);
  for (int id : {kPublicIp, kStaticSipPort, kStaticRtpPortBase}) Enable(*this, id, fixed);
  // Disabling the box does not clear its tick, so the choice is back when SIP logging is turned on
  // again.
  Enable(*this, kRtpTrace, Checked(*this, kSipTrace));
}

void NetworkPage::OnCommand(int id, int /*code*/) {
  // Needs both an opener and a folder; if either is missing, the click does nothing.
  if (id == kViewLogs && opener_ && !logFolder_.empty()) {
    opener_(logFolder_);
  } else if (id == kNetworkWizard && runWizard_) {
    // The wizard starts from what the page shows and may change it.
    if (!OnOK()) return;
    // Reached only when OnOK accepted the page, so a refused field keeps the wizard from starting.
    runWizard_(window());
    // The fields must be reloaded, or the next OK would write the old values over what the wizard
    // stored. The window may have closed in the meantime, and then there is nothing to fill.
    if (window()) OnInitDialog();
  }
}

}  // namespace telvano
