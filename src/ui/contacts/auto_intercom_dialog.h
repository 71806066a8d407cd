#pragma once
// "Auto Intercom": one item of the auto-intercom list, the label (the
// person's initial) and number of an intercom button and, optionally, the
// system-wide hot key that starts it. A new item takes a free item number;
// an existing one (given by its list position) is rewritten in place and
// keeps its stored key unless "Change Key" captures another.
//
// GUI thread.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/settings.h"
#include "ui/contacts/contact_prompts.h"
#include "ui/controls/key_capture.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace auto_intercom_id {
inline constexpr int kName = 103;
inline constexpr int kNumber = 105;
inline constexpr int kUseKey = 108;
inline constexpr int kKeyText = 109;
inline constexpr int kKeyLabel = 110;
inline constexpr int kChangeKey = 111;
}  // namespace auto_intercom_id


class AutoIntercomDialog final : public DialogBase {
 public:
  // `position` -1 adds an item with `presetNumber`. `captureKey` asks for a
  // key (0 when cancelled); unset uses the "Press Key" dialog.
  AutoIntercomDialog(const Settings& settings, int position, std::string presetNumber, ContactPrompts prompts = {},
                     std::function<uint32_t(QWidget*)> captureKey = {});

  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

  bool Run(QWidget* owner);
  static void Template(QWidget& w);
  uint32_t currentKey() const { return key_; }

 private:
  void ShowKey();

  const Settings& settings_;
  int position_;
  std::string presetNumber_;
  ContactPrompts prompts_;
  std::function<uint32_t(QWidget*)> captureKey_;
  uint32_t key_ = 0;
};

}  // namespace telvano
