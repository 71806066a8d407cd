/*
 * Builds the settings sheet from six pages, hands each page the parts of the context it works
 * with, and runs the sheet modally. Choosers, the message asker, the key capturer and the
 * recordings folder get a default here when the context leaves them unset. The sheet only points
 * to the pages, which are members declared before it, so it is destroyed first.
 */
#include "ui/options/options_sheet.h"

#include "foundation/settings_keys.h"
#include "ui/controls/key_capture.h"
#include "ui/controls/pictures.h"

namespace telvano {

namespace {

MessageAsker AskerOf(const OptionsContext& c) { return c.ask ? c.ask : DesktopMessageAsker(); }

}  // namespace

OptionsSheet::OptionsSheet(const OptionsContext& context, QWidget* owner, int startPage)
    : audio_(context.settings, context.audio, context.runAudioWizard),
      lines_(context.settings, context.opener, context.signUpLink),
      network_(context.settings, context.trace, context.opener, context.logFolder, context.runNetworkWizard),
      holdRecord_(context.settings, AskerOf(context),
                  context.chooseFolder ? context.chooseFolder : DesktopFolderChooser(),
                  context.recordingsFolder.empty() ? DefaultRecordingsFolder() : context.recordingsFolder),
      control_(context.settings, context.contactsFile,
               context.captureKey ? context.captureKey : KeyCapturer(&CaptureKey), context.runHotKeyDialog),
      other_(context.settings, context.tonePlayer, AskerOf(context),
             context.chooseToneFile ? context.chooseToneFile : DesktopToneFileChooser(), context.runAtLogon) {
  // Done before the sheet exists, so the Lines page finds the value when it loads.
  if (startPage != kOptionsStartLines) context.settings.Write(setting::kLineConfigure, -1);
  // The order here must match the page index constants, since the start page is chosen by index.
  sheet_ = std::make_unique<PropertySheet>(
      std::vector<PropertyPage*>{&audio_, &lines_, &network_, &holdRecord_, &control_, &other_}, owner, "Settings",
      startPage == kOptionsStartLines ? kLinesPageIndex : kAudioPageIndex);
  sheet_->setWindowIcon(LoadIcon(1));
}

OptionsSheet::~OptionsSheet() = default;

bool OptionsSheet::Run() { return sheet_->exec() == 1; }

bool ShowOptions(const OptionsContext& context, QWidget* owner, int startPage) {
  OptionsSheet options(context, owner, startPage);
  return options.Run();
}

}  // namespace telvano
