#pragma once
// The Network page of the options (all values in "SIP", both hives): the
// local SIP port and first RTP port, how the public address is found
// (UPnP, STUN servers, a static address with its mapped ports), and the
// SIP and RTP trace switches, which take effect at OK without a restart.
// The engine binds a new SIP port when the lines restart after OK.
// GUI thread.

#include <functional>
#include <string>

#include "foundation/settings.h"
#include "foundation/sip_trace.h"
#include "ui/controls/field_helpers.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace network_id {
inline constexpr int kSipPort = 3101;
inline constexpr int kRtpPortBase = 3102;
inline constexpr int kUpnp = 3103;
inline constexpr int kStun = 3104;
inline constexpr int kStunServer1 = 3106;
inline constexpr int kStunServer2 = 3108;
inline constexpr int kStatic = 3109;
inline constexpr int kPublicIp = 3111;
inline constexpr int kStaticSipPort = 3113;
inline constexpr int kStaticRtpPortBase = 3115;
inline constexpr int kNetworkWizard = 3117;
inline constexpr int kSipTrace = 3118;
inline constexpr int kViewLogs = 3119;
inline constexpr int kRtpTrace = 3120;
}  // namespace network_id

class NetworkPage final : public PropertyPage {
 public:
  // `trace` (may be null) gets the trace switches at OK; "View Logs"
  // opens `logFolder` with `opener`.
  // `runWizard` (may be unset: its button is disabled) runs the
  // networking wizard; the page is applied before and loaded after.
  NetworkPage(const Settings& settings, SipTrace* trace, LinkOpener opener, std::string logFolder,
              std::function<void(QWidget*)> runWizard = {});
  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

 private:
  const Settings& settings_;
  SipTrace* trace_;
  LinkOpener opener_;
  std::string logFolder_;
  std::function<void(QWidget*)> runWizard_;
};

}  // namespace telvano
