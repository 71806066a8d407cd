#pragma once
// The options: one modal property sheet titled "Settings" over the Lines
// and Network pages. GUI thread.

#include <memory>
#include <string>

#include "foundation/settings.h"
#include "ui/controls/field_helpers.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/options/lines_page.h"
#include "ui/options/network_page.h"

namespace telvano {

// Start pages as the callers name them.
inline constexpr int kOptionsStartGeneral = 0;  // from the menu and the tool bar
inline constexpr int kOptionsStartLines = 1;    // from a line's "Configure Line"

struct OptionsContext {
  const Settings& settings;
  LinkOpener opener;
  std::string signUpLink;
};

class OptionsSheet {
 public:
  // Opened otherwise than for one line, the Lines page shows the default
  // line settings ("LineConfigure" becomes -1).
  OptionsSheet(const OptionsContext& context, QWidget* owner, int startPage);
  ~OptionsSheet();
  PropertySheet& sheet() { return *sheet_; }
  LinesPage& lines() { return lines_; }
  NetworkPage& network() { return network_; }
  // Modal; true when closed with OK.
  bool Run();

 private:
  LinesPage lines_;
  NetworkPage network_;
  std::unique_ptr<PropertySheet> sheet_;
};

bool ShowOptions(const OptionsContext& context, QWidget* owner, int startPage);

}  // namespace telvano
