#pragma once
// The Hold/Record page of the options: recordings as wave files in a
// folder or through the recording server (its address and access code),
// automatic recording of every call (the access code is kept like a
// password: never shown, stored only when typed), and what a held caller hears (the
// on-hold tone file or the on-hold player server). A server newly chosen
// is tried first (a TCP connection within 10 seconds). GUI thread.

#include <string>

#include "foundation/settings.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/options/page_fields.h"

namespace telvano {

namespace hold_record_id {
inline constexpr int kWaveFiles = 5201;
inline constexpr int kFolder = 5203;
inline constexpr int kBrowse = 5204;
inline constexpr int kRecordServer = 5210;
inline constexpr int kRecordServerHost = 5212;
inline constexpr int kAccessCode = 5215;
inline constexpr int kAutoRecord = 5220;
inline constexpr int kHoldFile = 5230;
inline constexpr int kHoldServer = 5240;
inline constexpr int kHoldServerHost = 5242;
}  // namespace hold_record_id

// Asks for a folder, starting at the given one; empty when cancelled.
using FolderChooser = std::function<std::string(QWidget* owner, const std::string& title, const std::string& start)>;
FolderChooser DesktopFolderChooser();

// Where recordings go when no folder is stored: "Telvano" in the user's
// documents folder.
std::string DefaultRecordingsFolder();

class HoldRecordPage final : public PropertyPage {
 public:
  // `defaultFolder` is shown while no folder is stored, and made when OK
  // stores it.
  HoldRecordPage(const Settings& settings, MessageAsker ask, FolderChooser chooseFolder, std::string defaultFolder);
  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

 private:
  // A server test and its answers; true when OK may go on.
  bool ServerReachable(const std::string& server, uint16_t port, const char* testTitle, const char* serverName);
  bool RecordingOk();
  bool HoldOk();

  const Settings& settings_;
  MessageAsker ask_;
  FolderChooser chooseFolder_;
  std::string defaultFolder_;
  // The stored access code is never read back into its (masked) field.
  bool accessCodeTyped_ = false;
};

}  // namespace telvano
