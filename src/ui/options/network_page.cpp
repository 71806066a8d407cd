#include "ui/options/network_page.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "ui/dialogs/field_warning.h"
#include "ui/dialogs/help.h"
#include "ui/options/account_fields.h"

namespace telvano {

namespace {

using namespace network_id;

constexpr int kHelpContext = 3106;

void NetworkTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  for (auto [id, label] : {std::pair{kSipPort, "Local SIP Port to listen on:"},
                           std::pair{kRtpPortBase, "Local RTP ports to listen on starting from:"}}) {
    auto* edit = new QLineEdit(&w);
    edit->setObjectName(ControlName(id));
    edit->setMaxLength(11);
    form->addRow(label, edit);
  }
  layout->addLayout(form);
  layout->addStretch();
}

}  // namespace

NetworkPage::NetworkPage(const Settings& settings) : PropertyPage("Network", NetworkTemplate), settings_(settings) {}

void NetworkPage::OnInitDialog() {
  Item<QLineEdit>(kSipPort)->setText(QString::number(settings_.Read(setting::kSipPort)));
  Item<QLineEdit>(kRtpPortBase)->setText(QString::number(settings_.Read(setting::kRtpPortBase)));
  Item(kSipPort)->setFocus();
}

bool NetworkPage::OnOK() {
  // Each value is stored as soon as it has passed its check.
  const int sipPort = ReadPortField(Item<QLineEdit>(kSipPort)->text().toStdString());
  if (!IsValidPort(sipPort)) {
    QString text = QString("Please enter a valid local SIP port number.\r\nThe default value is %s");
    text.replace("%s", QString::number(setting::kSipPort.def));
    ShowFieldWarning(window(), kSipPort, text, "Invalid Local Port Number");
    return false;
  }
  settings_.Write(setting::kSipPort, sipPort);
  const int rtpBase = ReadPortField(Item<QLineEdit>(kRtpPortBase)->text().toStdString());
  // The RTP ports come in pairs from the base upwards.
  if (!IsValidPort(rtpBase) || rtpBase > 65534) {
    ShowFieldWarning(window(), kRtpPortBase, "Please enter a valid start local RTP port number.\r\nThe default value is 8000",
                     "Invalid Local RTP Port Number");
    return false;
  }
  settings_.Write(setting::kRtpPortBase, rtpBase);
  return true;
}

void NetworkPage::OnHelp() { OpenManual(kHelpContext); }

}  // namespace telvano
