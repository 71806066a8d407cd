#pragma once
// The Other page of the options: the system tones (listen, load another
// file, reset to the factory tone), the key tone, emergency-number
// redirection, who may start an intercom call, the missed-calls bubble,
// address-book contacts in the call list and deleting the recent calls.
// GUI thread.

#include <functional>
#include <optional>
#include <string>

#include <QTimer>

#include "foundation/settings.h"
#include "setup/install/install_locations.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/options/page_fields.h"

namespace telvano {

namespace other_id {
inline constexpr int kRunAtLogon = 4103;
inline constexpr int kRunForWhom = 4104;
inline constexpr int kShowAddressBook = 4101;
inline constexpr int kDeleteRecent = 4102;
inline constexpr int kTones = 4111;
inline constexpr int kPlay = 4112;
inline constexpr int kChangeTone = 4113;
inline constexpr int kKeyTone = 4114;
inline constexpr int kEmergencyNumbers = 4120;
inline constexpr int kOtherEmergency = 4121;
inline constexpr int kRedirectTo = 4122;
inline constexpr int kEmergencyLine = 4125;
inline constexpr int kRedirectEmergency = 4128;
inline constexpr int kAllowAll = 4130;
inline constexpr int kAllowListed = 4131;
inline constexpr int kAllowedCallers = 4132;
inline constexpr int kShowMissedCalls = 4133;
// The Change menu.
inline constexpr int kLoadTone = 4030;
inline constexpr int kEditTone = 4031;
inline constexpr int kResetTone = 4032;
}  // namespace other_id

// Plays a tone of the "System Tones" folder on the speaker (as the phone
// plays its tones: "PlayDevice" at "PlayVolume").
class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  virtual bool PlayTone(const std::string& name) = 0;
  virtual void StopTone() = 0;
  virtual bool TonePlaying() const = 0;
};

// Asks for a tone file: the path, or empty when cancelled.
using ToneFileChooser = std::function<std::string(QWidget* owner, const std::string& startFolder)>;
ToneFileChooser DesktopToneFileChooser();

// The autostart folders and the program their entries start.
struct RunAtLogonPlace {
  install::InstallLocations where;
  std::string program;
};

class OtherPage final : public PropertyPage {
 public:
  // `player` may be null (the Play button is then disabled); without
  // `runAtLogon` the run-at-logon controls are disabled.
  OtherPage(const Settings& settings, TonePlayer* player, MessageAsker ask, ToneFileChooser chooseFile,
            std::optional<RunAtLogonPlace> runAtLogon = std::nullopt);
  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnDestroy() override;

  // The tone commands, as the Change menu gives them.
  void ToneCommand(int command);

 private:
  void FillTones();
  std::string SelectedTone() const;
  std::string TonePath(const std::string& name) const;
  void PlayOrStop();

  const Settings& settings_;
  TonePlayer* player_;
  MessageAsker ask_;
  ToneFileChooser chooseFile_;
  std::optional<RunAtLogonPlace> runAtLogon_;
  QTimer playWatch_;
};

}  // namespace telvano
