#pragma once
// The phone's main window: dial box with the recent-calls drop-down,
// keypad, Dial and Hangup, the six line buttons, Hold, Do Not Disturb,
// level meters and volume sliders, the line status panel, the status list,
// tool bar, status bar, hint bubbles, the tray icon and the menus. It is
// the PhoneView the controller drives; the controller is attached after
// both exist (the controller refreshes its view while it is built).
//
// Controls carry their fixed ids as object names (ControlName), so tests
// and the command table reach them the same way. The window's timers (the
// status bar lines, line button flashing, the transfer hint and the line
// status panel) run on the GuiLoop.
//
// The address book window, the contact dialog and the auto-intercom and
// quick-transfer dialogs open from the menus, the tool bar and the
// intercom buttons' menu; the dial box's drop-down lists the contacts.
// The Transfer button holds and joins, its drop-down offers the
// quick-transfer entries. Features that are not built yet have their
// controls and menu items in
// place, disabled.
//
// Threads: GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include <QIcon>
#include <QPoint>
#include <QString>

#include "contacts/mail/mail_message.h"
#include "foundation/activity_log.h"
#include "phone/gui_timers.h"
#include "phone/phone_controller.h"
#include "phone/phone_view.h"
#include "ui/contacts/contact_prompts.h"
#include "ui/controls/field_helpers.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/options/options_sheet.h"
#include "ui/window/window_images.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QToolBar;

namespace telvano {

class AddressBookWindow;
class DialBoxSuggestions;
class HintBubble;
class LevelMeter;
class LevelSlider;
class LineStatusPanel;
class SkinnedButton;
class StatusListBinding;
class StatusListPanel;

// Control ids.
namespace window_id {
inline constexpr int kDialBox = 130;
inline constexpr int kDial = 115;
inline constexpr int kHangup = 116;
inline constexpr int kFirstKey = 103;  // 103-114: 1-9, *, 0, #
inline constexpr int kFirstLine = 122;  // 122-127
inline constexpr int kFirstIntercom = 160;  // 160-165
inline constexpr int kHold = 120;
inline constexpr int kTransfer = 117;
// The Transfer menu's entries: 7000 + position, then "Manage" at 7000 + count + 1.
inline constexpr int kFirstQuickTransfer = 7000;
inline constexpr int kRecord = 118;
inline constexpr int kConference = 131;
inline constexpr int kIntercom = 132;
inline constexpr int kDoNotDisturb = 119;
inline constexpr int kLineStatus = 150;
inline constexpr int kSpeakerMeter = 140;
inline constexpr int kMicrophoneMeter = 141;
inline constexpr int kSpeakerSlider = 142;
inline constexpr int kMicrophoneSlider = 143;
inline constexpr int kSpeakerIcon = 96;
inline constexpr int kMicrophoneIcon = 97;
inline constexpr int kKeypadFrame = 98;
inline constexpr int kSideFrame = 99;
inline constexpr int kToolBarSeparator = 100;
inline constexpr int kStatusList = 102;
inline constexpr int kStatusBar = 101;
}  // namespace window_id

// Geometry of the client area (below the menu bar).
inline constexpr int kClientWidth = 332;
inline constexpr int kBaseClientHeight = 327;
inline constexpr int kStatusListHeight = 110;
inline constexpr int kIntercomRowHeight = 28;

struct MainWindowOptions {
  // Whether there is a notification area; unset asks the desktop. Without
  // one, closing the window minimises it instead of hiding it.
  std::optional<bool> trayAvailable;
  // "Confirm Exit": returns 0 yes (hide), 1 no (close the phone), 2 cancel.
  // Unset asks with a message box.
  std::function<int()> confirmExit;
  // Opens folders and web pages; unset uses the desktop.
  LinkOpener opener;
  // What the options pages reach beyond the settings (each may be null):
  // the device lists, the trace switches, the tone player.
  AudioSystem* audio = nullptr;
  SipTrace* trace = nullptr;
  TonePlayer* tonePlayer = nullptr;
  // Runs the options sheet (true on OK); unset runs it modally.
  std::function<bool(const OptionsContext&, QWidget* owner, int startPage)> showOptions;
  // The address book file ("contacts.ini" in the user data folder); empty
  // leaves the address book out.
  std::string contactsPath;
  // The questions and messages of the address book and list windows;
  // unset parts are message boxes.
  ContactPrompts contactPrompts;
  // Sends a message in the "Send Email" progress window over `owner`
  // (the address book's Send Mail); unset leaves the command disabled.
  std::function<void(mail::MailMessage message, QWidget* owner)> sendMail;
};

class MainWindow final : public DialogBase, public PhoneView {
 public:
  // `activityLog` is the log the status list shows and "Logs Folder"
  // opens; the window writes its own messages through `env`.
  MainWindow(PhoneEnvironment env, ActivityLog& activityLog, MainWindowOptions options = {});
  ~MainWindow() override;

  // Connects the window to the controller (null detaches it, before the
  // controller goes).
  void AttachController(PhoneController* controller);
  PhoneController* controller() const { return controller_; }
  // What closing the phone does after the window saved its placement and
  // removed the tray icon (the owner ends the loop).
  void SetCloseHandler(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  // Closes the phone: saves the placement, removes the tray icon, hides
  // the window and calls the close handler.
  void ClosePhone();

  // PhoneView.
  std::string DialText() const override;
  void SetDialText(const std::string& text) override;
  void TypeIntoDialBox(char c) override;
  void Refresh() override;
  void ShowStatusMessage(const std::string& text, StatusIcon icon) override;
  void ShowHint(HintAnchor anchor, int lineIndex, const std::string& text, const std::string& title,
                HintIcon icon) override;
  void CloseHint() override;
  void ShowBalloon(const std::string& text) override;
  void Show() override;
  void Hide() override;

  // DialogBase.
  void OnCommand(int id, int code) override;
  bool OnCancel() override;
  void OnHelp() override;
  bool DialogEvent(QEvent* event) override;

  // Lays the controls out from "ShowToolBar", "ShowStatus" and the
  // auto-intercom entries and sets the window's size.
  void Relayout();
  // Restores "MainWindow" "X"/"Y", pulled onto the desktop.
  void RestorePlacement();
  void SavePlacement();
  // Re-reads the line captions ("DisplayName" of each line).
  void UpdateLineCaptions();
  // The volume sliders show "PlayVolume" and "RecordVolume" again, and the
  // devices take them (after the options or a wizard stored them).
  void ShowStoredVolumes();

  // A key-down as a key code (virtual key plus Ctrl 0x20000, Alt 0x10000,
  // Shift 0x40000); true when the window handled it.
  bool OnKeyDown(uint32_t code);

  // Level reports of the loudspeaker player and the microphone recorder,
  // in dB per channel; the device layer calls these on the GUI thread.
  void SetSpeakerLevels(std::span<const int8_t> levels);
  void SetMicrophoneLevels(std::span<const int8_t> levels);
  // Applies a volume slider's new value to the device (speaker when
  // `microphone` is false); the device layer installs it. The value is
  // stored in "PlayVolume" / "RecordVolume" in any case.
  using VolumeHandler = std::function<void(bool microphone, int db)>;
  void SetVolumeHandler(VolumeHandler handler) { onVolume_ = std::move(handler); }
  // What restarts the lines after the options closed with OK (waiting for
  // calls to end); unset asks the controller directly.
  void SetRestartHandler(std::function<void()> restart) { onRestart_ = std::move(restart); }
  // What the Tools menu's "Run Audio Setup Wizard..." and "Run Networking
  // Setup Wizard..." run; an item is enabled while it has one. After the
  // audio wizard the sliders show the stored volumes. The options' Audio
  // page runs `audioTest` over the sheet, its Network page `networking`.
  // Each runs its wizard over `owner`.
  using WizardHandler = std::function<void(QWidget* owner)>;
  void SetWizardHandlers(WizardHandler audio, WizardHandler networking, WizardHandler audioTest = {});
  // Opens the options (kOptionsStart*); after OK the lines restart and the
  // window shows the new volumes and line names.
  void OpenOptions(int startPage);

  // Opens the Address Book window, or brings it forward (null without a
  // contacts file).
  AddressBookWindow* OpenAddressBook();
  AddressBookWindow* addressBook() const { return addressBook_.get(); }
  // The contacts offered while typing in the dial box (null without a
  // contacts file).
  DialBoxSuggestions* suggestions() const { return suggestions_; }
  // "Manage Quick Transfer List...": the Quick Transfer List dialog.
  void OpenQuickTransferList();
  // What transfers the current call to a number chosen in the address
  // book (the transfer set-up, then dialling the number); while unset the
  // address book's "Transfer Call" stays disabled.
  void SetContactTransferHandler(std::function<void(const std::string& number)> transfer) {
    contactTransfer_ = std::move(transfer);
  }

  // Introspection for the owner and tests.
  QWidget* widget() const { return window(); }
  QAction* Action(int id) const;
  QMenu* trayMenu() const { return trayMenu_; }
  QMenu* lineMenu() const { return lineMenu_; }
  QMenu* statusListMenu() const { return statusMenu_; }
  // The Transfer button's drop-down as it was last opened (none before).
  QMenu* transferMenu() const { return transferMenu_; }
  // The drop-down: the quick-transfer entries (enabled only while a normal
  // call is current and no transfer is pending), a separator, "Manage Quick
  // Transfer List..." (enabled only otherwise), below the Transfer button.
  void OpenTransferMenu();
  QMenuBar* menuBar() const { return menuBar_; }
  QSystemTrayIcon* trayIcon() const { return tray_; }
  bool trayAvailable() const { return trayAvailable_; }
  HintBubble& hint() const { return *hint_; }
  // The image number a button shows.
  WindowImageId ButtonImage(int id) const;
  QString StatusBarText() const;
  const std::string& lastBalloon() const { return lastBalloon_; }
  int clientHeight() const { return clientHeight_; }
  // Opens the context menu of a line button (index 0-5) at the button.
  void OpenLineMenu(int index);

 private:
  void Build(QWidget& window);
  void BuildMenus(QWidget& window);
  void BuildTray();
  QAction* AddAction(QMenu* menu, int id, const char* text, bool enabled = true);
  void SetButtonImage(int id, WindowImageId image, bool pressed = false);
  void UpdateLineButtons();
  void UpdateLineStatus();
  void OnStatusBarTimer();
  void OnFlashTimer();
  void UpdateConferenceButton();
  void OnConferenceBlinkTimer();
  void FillRecentList();
  void CompleteDialText();
  void PressKey(char c);
  void OpenWebPage(const std::string& path);
  void RunPeriodicOffers();
  void ExitTurnOff();
  void OpenLogsFolder();
  void ToggleSetting(const BoolSetting& shown);
  // The contact and list commands (1015-1017, 8001-8003).
  void AddToAddressBook();
  void AddIntercomButton(int position);
  void DeleteIntercomButton(int position);
  void AddQuickTransfer();
  QWidget* HintTarget(HintAnchor anchor, int lineIndex) const;
  bool AnyLineFlashing() const;

  PhoneEnvironment env_;
  ActivityLog& activityLog_;
  MainWindowOptions options_;
  PhoneController* controller_ = nullptr;
  std::function<void()> onClose_;
  VolumeHandler onVolume_;
  std::function<void()> onRestart_;
  WizardHandler onAudioWizard_;
  WizardHandler onNetworkWizard_;
  WizardHandler onAudioTest_;
  bool trayAvailable_ = false;

  QMenuBar* menuBar_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QComboBox* dialBox_ = nullptr;
  LineStatusPanel* lineStatus_ = nullptr;
  StatusListPanel* statusList_ = nullptr;
  LevelMeter* speakerMeter_ = nullptr;
  LevelMeter* microphoneMeter_ = nullptr;
  LevelSlider* speakerSlider_ = nullptr;
  LevelSlider* microphoneSlider_ = nullptr;
  QLabel* statusBar_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  std::array<SkinnedButton*, 12> keys_{};
  std::array<SkinnedButton*, kLineCount> lineButtons_{};
  std::array<SkinnedButton*, 6> intercomButtons_{};
  HintBubble* hint_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QMenu* lineMenu_ = nullptr;
  QMenu* statusMenu_ = nullptr;
  QMenu* intercomMenu_ = nullptr;
  QMenu* transferMenu_ = nullptr;  // built each time the arrow opens it
  std::map<int, QAction*> actions_;
  std::unique_ptr<StatusListBinding> statusBinding_;
  std::unique_ptr<QObject> keyFilter_;
  std::unique_ptr<AddressBookWindow> addressBook_;
  DialBoxSuggestions* suggestions_ = nullptr;  // owned by the dial box
  std::function<void(const std::string&)> contactTransfer_;
  int intercomMenuButton_ = 0;  // the intercom button whose menu opened last

  std::map<int, WindowImageId> images_;
  int intercomEntries_ = 0;
  int clientHeight_ = 0;
  int flashStep_ = 0;
  // While the conference is paused: the lit image shows on even steps.
  int conferenceBlinkStep_ = 0;
  int infoLine_ = 0;
  std::string lastBalloon_;
};

}  // namespace telvano
