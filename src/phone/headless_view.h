#pragma once
// The view of a phone without a window: the dial box is a text in memory;
// status bar messages, hint bubbles and balloons go to the activity log,
// and so does each change of a line's state the view sees at a refresh
// ("Line 1: connected"), as the window's line buttons would show it.
// A line is logged idle when the controller has seen its call end, so a
// call that ends before any refresh saw it still logs "Line 1: idle", and
// the line is never shown idle while it still refuses a new call.

#include <array>
#include <functional>
#include <string>

#include "foundation/logger.h"
#include "phone/phone_view.h"

namespace telvano {

// What a refresh reads of one line.
struct ShownLine {
  int state = 0;       // the Line's state (0 idle ... 5 connected)
  int callsEnded = 0;  // calls of this line the controller has seen end
};

class HeadlessView final : public PhoneView {
 public:
  explicit HeadlessView(Logger& log) : log_(log) {}

  std::string DialText() const override { return dialText_; }
  void SetDialText(const std::string& text) override { dialText_ = text; }
  void TypeIntoDialBox(char c) override { dialText_.push_back(c); }

  void Refresh() override;
  void ShowStatusMessage(const std::string& text, StatusIcon icon) override;
  void ShowHint(HintAnchor anchor, int lineIndex, const std::string& text, const std::string& title,
                HintIcon icon) override;
  void CloseHint() override {}
  void ShowBalloon(const std::string& text) override;

  void Show() override { visible_ = true; }
  void Hide() override { visible_ = false; }

  // Where Refresh reads line `index` (0-5) from.
  void SetLineStates(std::function<ShownLine(int index)> lineState) { lineState_ = std::move(lineState); }

  // The logged name of a line state.
  static const char* StateName(int state);

  bool visible() const { return visible_; }

 private:
  Logger& log_;
  std::string dialText_;
  bool visible_ = false;
  std::function<ShownLine(int)> lineState_;
  std::array<ShownLine, 6> logged_{};
};

}  // namespace telvano
