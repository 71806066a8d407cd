/*
 * Turns the program's arguments into calls on a CommandTarget and a wish to show or hide the
 * phone. Switches act from left to right as they are met, and unknown ones are skipped. Of several
 * show or hide switches the last one decides.
 */
#include "phone/startup/command_line.h"

#include <string_view>

#include "foundation/text_case.h"

namespace telvano {

CommandLineResult HandleCommandLine(const std::vector<std::string>& args, CommandTarget& target) {
  CommandLineResult result;
  if (args.size() <= 1) result.show = ShowRequest::kShow;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (EqualsNoCase(a, "-dial")) {
      // The next argument is consumed as the value even when empty, so it is never read as a
      // switch; a "-dial" at the end does nothing.
      if (i + 1 < args.size()) {
        ++i;
        if (!args[i].empty()) target.DialNumber(args[i]);
      }
    } else if (EqualsNoCase(a, "-dtmf")) {
      // Unlike the numbers, empty digits are passed on.
      if (i + 1 < args.size()) target.SendDigits(args[++i]);
    } else if (EqualsNoCase(a, "-transfer")) {
      if (i + 1 < args.size()) {
        ++i;
        if (!args[i].empty()) target.Transfer(args[i]);
      }
    } else if (EqualsNoCase(a, "-consult")) {
      if (i + 1 < args.size()) {
        ++i;
        if (!args[i].empty()) target.StartConsultation(args[i]);
      }
    } else if (EqualsNoCase(a, "-join")) {
      target.CompleteTransfer();
    } else if (EqualsNoCase(a, "-hangup")) {
      target.HangUp();
    } else if (EqualsNoCase(a, "-answer")) {
      target.AnswerRinging();
    } else if (EqualsNoCase(a, "-hold")) {
      target.Hold();
    } else if (EqualsNoCase(a, "-offhold")) {
      target.PickUpOffHold();
    } else if (EqualsNoCase(a, "-show")) {
      result.show = ShowRequest::kShow;
    } else if (EqualsNoCase(a, "-hide") || EqualsNoCase(a, "-logon")) {
      result.show = ShowRequest::kHide;
    } else if (EqualsNoCase(a, "-install")) {
      result.show = ShowRequest::kNeither;
    } else if (EqualsNoCase(a, "-exit")) {
      result.exited = true;
      target.ClosePhone();
      // Arguments after "-exit" are ignored; those before it have already acted.
      return result;
    }
  }
  return result;
}

bool NeedsBlockRestart(const std::vector<std::string>& args) {
  if (args.size() < 2) return false;
  // Only the last position counts, so "-block" followed by another argument does not prevent a
  // restart.
  if (EqualsNoCase(args.back(), "-block")) return false;
  if (EqualsNoCase(args[1], "-install") || EqualsNoCase(args[1], "-logon")) return false;
  return true;
}

bool IsLogonStart(const std::vector<std::string>& args) { return args.size() >= 2 && EqualsNoCase(args[1], "-logon"); }

}  // namespace telvano
