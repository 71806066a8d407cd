#pragma once
// The window as the phone controller sees it. The Qt main window implements
// it; HeadlessView stands in without a window. Every call is made on the GUI
// thread.

#include <string>

namespace telvano {

// Image shown beside a status bar message.
enum class StatusIcon { kNone, kCalling, kDisconnected };

// The control a hint bubble points at.
enum class HintAnchor {
  kDialBox,
  kLineButton,
  kConferenceButton,
  kIntercomButton,
  kTransferButton,
  kDialButton,
  kHangupButton,
  kIntercomEntryButton,
};

// Icon of a hint bubble: 0 none, 1 information, 2 warning.
enum class HintIcon { kNone = 0, kInformation = 1, kWarning = 2 };

class PhoneView {
 public:
  virtual ~PhoneView() = default;

  // The dial box.
  virtual std::string DialText() const = 0;
  virtual void SetDialText(const std::string& text) = 0;
  // Types one character into the dial box at the caret and gives it the
  // focus (completion from the drop-down belongs to the window).
  virtual void TypeIntoDialBox(char c) = 0;

  // Recomputes buttons, menus and the dial box state from the controller.
  virtual void Refresh() = 0;
  // A message in the status bar; it stays 13 seconds.
  virtual void ShowStatusMessage(const std::string& text, StatusIcon icon) = 0;
  // The controller's persistent hint bubble; `lineIndex` names the line
  // button for HintAnchor::kLineButton and the intercom button (0-5) for
  // HintAnchor::kIntercomEntryButton.
  virtual void ShowHint(HintAnchor anchor, int lineIndex, const std::string& text, const std::string& title,
                        HintIcon icon) = 0;
  virtual void CloseHint() = 0;
  // A notification-area balloon, shown for 15 seconds.
  virtual void ShowBalloon(const std::string& text) = 0;

  virtual void Show() = 0;
  virtual void Hide() = 0;
};

}  // namespace telvano
