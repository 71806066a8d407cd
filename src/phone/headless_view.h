#pragma once
// The view of a phone without a window: the dial box is a text in memory;
// status bar messages, hint bubbles and balloons go to the activity log.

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

  void Refresh() override { ++refreshCount_; }
  void ShowStatusMessage(const std::string& text, StatusIcon icon) override;
  void ShowHint(HintAnchor anchor, int lineIndex, const std::string& text, const std::string& title,
                HintIcon icon) override;
  void CloseHint() override { hintOpen_ = false; }
  void ShowBalloon(const std::string& text) override;

  void Show() override { visible_ = true; }
  void Hide() override { visible_ = false; }

  bool visible() const { return visible_; }
  bool hintOpen() const { return hintOpen_; }
  int refreshCount() const { return refreshCount_; }

 private:
  ActivityLog& log_;
  std::string dialText_;
  bool visible_ = false;
  bool hintOpen_ = false;
  int refreshCount_ = 0;
};

}  // namespace telvano
