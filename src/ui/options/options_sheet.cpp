#include "ui/options/options_sheet.h"

#include "foundation/settings_keys.h"
#include "ui/controls/pictures.h"

namespace telvano {

OptionsSheet::OptionsSheet(const OptionsContext& context, QWidget* owner, int startPage)
    : lines_(context.settings, context.opener, context.signUpLink), network_(context.settings) {
  if (startPage != kOptionsStartLines) context.settings.Write(setting::kLineConfigure, -1);
  // The Lines page leads while it is the first one built.
  sheet_ = std::make_unique<PropertySheet>(std::vector<PropertyPage*>{&lines_, &network_}, owner, "Settings", 0);
  sheet_->setWindowIcon(LoadIcon(1));
}

OptionsSheet::~OptionsSheet() = default;

bool OptionsSheet::Run() { return sheet_->exec() == 1; }

bool ShowOptions(const OptionsContext& context, QWidget* owner, int startPage) {
  OptionsSheet options(context, owner, startPage);
  return options.Run();
}

}  // namespace telvano
