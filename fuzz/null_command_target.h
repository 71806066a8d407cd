#pragma once
// A command target that ignores every command, for the targets that run a
// parsed command line only to show that running it does no harm.
#include <string>

#include "phone/startup/command_line.h"

namespace telvano::fuzz {

struct NullCommandTarget final : CommandTarget {
  void DialNumber(const std::string&) override {}
  void HangUp() override {}
  void AnswerRinging() override {}
  void Hold() override {}
  void PickUpOffHold() override {}
  void SendDigits(const std::string&) override {}
  void ClosePhone() override {}
};

}  // namespace telvano::fuzz
