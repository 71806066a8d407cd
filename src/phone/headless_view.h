#pragma once
// The view of a phone without a window: the dial box is a text in memory;
// status bar messages, hint bubbles and balloons go to the activity log,
// and so does each change of a line's state the view sees at a refresh
// ("Line 1: connected"), as the window's line buttons would show it.

#include <array>
#include <functional>
#include <string>

#include "foundation/activity_log.h"
#include "phone/phone_view.h"

namespace telvano {

class HeadlessView final : public PhoneView {
 public:
  explicit HeadlessView(ActivityLog& log) : log_(log) {}

  std::string DialText() const override { return dialText_; }
  void SetDialText(const std::string& text) override { dialText_ = text; }
  void TypeIntoDialBox(char c) override { dialText_.push_back(c); }

  void Refresh() override;
  void ShowStatusMessage(const std::string& text, StatusIcon icon) override;
  void ShowHint(HintAnchor anchor, int lineIndex, const std::string& text, const std::string& title,
                HintIcon icon) override;
  void CloseHint() override { hintOpen_ = false; }
  void ShowBalloon(const std::string& text) override;

  void Show() override { visible_ = true; }
  void Hide() override { visible_ = false; }

  // Where Refresh reads the state of line `index` (0-5) from.
  void SetLineStates(std::function<int(int index)> lineState) { lineState_ = std::move(lineState); }

  // The logged name of a line state.
  static const char* StateName(int state);

  bool visible() const { return visible_; }
  bool hintOpen() const { return hintOpen_; }
  int refreshCount() const { return refreshCount_; }

 private:
  ActivityLog& log_;
  std::string dialText_;
  bool visible_ = false;
  bool hintOpen_ = false;
  int refreshCount_ = 0;
  std::function<int(int)> lineState_;
  std::array<int, 6> loggedStates_{};
};

}  // namespace telvano
