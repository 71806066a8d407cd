#pragma once
// What the controller asks of a handset: its display and its ringer.

#include <string>

namespace telvano {

class HandsetDisplay {
 public:
  virtual ~HandsetDisplay() = default;
  virtual void ShowText(const std::string& text) = 0;
  virtual void Ring() = 0;
};

}  // namespace telvano
