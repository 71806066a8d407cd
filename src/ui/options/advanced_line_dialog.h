#pragma once
// "Advanced Sip Server Settings": the outbound server and the
// authentication name of one account key ("Line%d" or "DefaultLine"),
// opened from the Lines page. Nothing is stored until OK; a refused field
// keeps the dialog open with its warning. GUI thread.

#include <string>

#include "foundation/settings.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace advanced_id {
inline constexpr int kSameServer = 103;
inline constexpr int kOtherServer = 104;
inline constexpr int kOutboundServer = 105;
inline constexpr int kOutboundLabel = 106;
inline constexpr int kNoServer = 107;
inline constexpr int kDefaultAuth = 109;
inline constexpr int kOtherAuth = 110;
inline constexpr int kAuthId = 111;
inline constexpr int kAuthLabel = 112;
inline constexpr int kRestoreDefaults = 113;
}  // namespace advanced_id

class AdvancedLineDialog final : public DialogBase {
 public:
  AdvancedLineDialog(const Settings& settings, std::string key) : settings_(settings), key_(std::move(key)) {}

  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

  static void Template(QWidget& window);
  static constexpr const char* kTitle = "Advanced Sip Server Settings";

 private:
  const Settings& settings_;
  std::string key_;
};

// Modal over `owner`; true when closed with OK.
bool RunAdvancedLineDialog(const Settings& settings, const std::string& key, QWidget* owner);

}  // namespace telvano
