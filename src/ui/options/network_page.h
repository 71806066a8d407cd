#pragma once
// The Network page of the options: the local SIP port and the first local
// RTP port (both hives). The engine binds the new SIP port when the lines
// restart after OK. GUI thread.

#include "foundation/settings.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace network_id {
inline constexpr int kSipPort = 3101;
inline constexpr int kRtpPortBase = 3102;
}  // namespace network_id

class NetworkPage final : public PropertyPage {
 public:
  explicit NetworkPage(const Settings& settings);
  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;

 private:
  const Settings& settings_;
};

}  // namespace telvano
