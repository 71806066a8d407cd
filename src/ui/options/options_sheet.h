#pragma once
// The options: one modal property sheet titled "Settings" over the Audio,
// Lines, Network, Hold/Record, Control and Other pages. A page is loaded
// when it is first shown and saved at OK; a page that refuses keeps the
// sheet open on it. GUI thread.

#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "foundation/settings.h"
#include "foundation/sip_trace.h"
#include "ui/controls/field_helpers.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/options/audio_page.h"
#include "ui/options/control_page.h"
#include "ui/options/hold_record_page.h"
#include "ui/options/lines_page.h"
#include "ui/options/network_page.h"
#include "ui/options/other_page.h"

namespace telvano {

class AudioSystem;

// Start pages as the callers name them.
inline constexpr int kOptionsStartGeneral = 0;  // from the menu and the tool bar: Audio
inline constexpr int kOptionsStartLines = 1;    // from a line's "Configure Line"

// Page indices.
inline constexpr int kAudioPageIndex = 0;
inline constexpr int kLinesPageIndex = 1;
inline constexpr int kNetworkPageIndex = 2;
inline constexpr int kHoldRecordPageIndex = 3;
inline constexpr int kControlPageIndex = 4;
inline constexpr int kOtherPageIndex = 5;

struct OptionsContext {
  const Settings& settings;
  LinkOpener opener;
  std::string signUpLink;
  // What the pages reach beyond the settings; each may be missing (the
  // lists then hold their default entries, the switches wait for the next
  // start, the buttons are disabled).
  AudioSystem* audio = nullptr;
  SipTrace* trace = nullptr;
  TonePlayer* tonePlayer = nullptr;
  std::string logFolder{};
  std::string contactsFile{};
  // Shown for recordings while "Recorder"/"Folder" is empty; unset: the
  // "Telvano" folder in the user's documents.
  std::string recordingsFolder{};
  // The questions and choosers the pages ask; unset: the desktop's.
  MessageAsker ask{};
  FolderChooser chooseFolder{};
  ToneFileChooser chooseToneFile{};
  KeyCapturer captureKey{};
  std::function<bool(HotKeyDialog&, QWidget*)> runHotKeyDialog{};
  // The set-up wizards the Audio and Network pages start (each after
  // applying its page, which is loaded again afterwards); unset: their
  // buttons are disabled.
  std::function<void(QWidget* owner)> runAudioWizard{};
  std::function<void(QWidget* owner)> runNetworkWizard{};
  // Where the run-at-logon entries are and the program they start; unset:
  // the run-at-logon controls are disabled.
  std::optional<RunAtLogonPlace> runAtLogon{};
};

class OptionsSheet {
 public:
  // Opened otherwise than for one line, the Lines page shows the default
  // line settings ("LineConfigure" becomes -1).
  OptionsSheet(const OptionsContext& context, QWidget* owner, int startPage);
  ~OptionsSheet();
  PropertySheet& sheet() { return *sheet_; }
  AudioPage& audio() { return audio_; }
  LinesPage& lines() { return lines_; }
  NetworkPage& network() { return network_; }
  HoldRecordPage& holdRecord() { return holdRecord_; }
  ControlPage& control() { return control_; }
  OtherPage& other() { return other_; }
  // Modal; true when closed with OK.
  bool Run();

 private:
  AudioPage audio_;
  LinesPage lines_;
  NetworkPage network_;
  HoldRecordPage holdRecord_;
  ControlPage control_;
  OtherPage other_;
  std::unique_ptr<PropertySheet> sheet_;
};

bool ShowOptions(const OptionsContext& context, QWidget* owner, int startPage);

}  // namespace telvano
