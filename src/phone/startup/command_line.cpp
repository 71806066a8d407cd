#include "phone/startup/command_line.h"

#include <cctype>
#include <string_view>

namespace telvano {

namespace {
bool Is(const std::string& arg, std::string_view name) {
  if (arg.size() != name.size()) return false;
  for (size_t i = 0; i < arg.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(arg[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}
}  // namespace

CommandLineResult HandleCommandLine(const std::vector<std::string>& args, CommandTarget& target) {
  CommandLineResult result;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (Is(a, "-dial")) {
      if (i + 1 < args.size()) {
        ++i;
        if (!args[i].empty()) target.DialNumber(args[i]);
      }
    } else if (Is(a, "-dtmf")) {
      if (i + 1 < args.size()) target.SendDigits(args[++i]);
    } else if (Is(a, "-hangup")) {
      target.HangUp();
    } else if (Is(a, "-answer")) {
      target.AnswerRinging();
    } else if (Is(a, "-hold")) {
      target.Hold();
    } else if (Is(a, "-offhold")) {
      target.PickUpOffHold();
    } else if (Is(a, "-show")) {
      result.show = ShowRequest::kShow;
    } else if (Is(a, "-hide") || Is(a, "-logon")) {
      result.show = ShowRequest::kHide;
    } else if (Is(a, "-install")) {
      result.show = ShowRequest::kNeither;
    } else if (Is(a, "-exit")) {
      result.exited = true;
      target.ClosePhone();
      return result;
    }
  }
  return result;
}

bool NeedsBlockRestart(const std::vector<std::string>& args) {
  if (args.size() < 2) return false;
  if (Is(args.back(), "-block")) return false;
  if (Is(args[1], "-install") || Is(args[1], "-logon")) return false;
  return true;
}

bool IsLogonStart(const std::vector<std::string>& args) { return args.size() >= 2 && Is(args[1], "-logon"); }

}  // namespace telvano
