#pragma once
// Applying changed account settings: every Line is re-created from the
// settings, but only once all lines are idle. While any line is busy the
// restart waits on the window's line-restart timer and tries again every
// 7000 ms.

#include <cstdint>

#include "foundation/logger.h"
#include "foundation/gui_loop.h"

namespace telvano {

inline constexpr uintptr_t kRestartLinesTimer = 2;
inline constexpr int64_t kRestartLinesRetryMs = 7000;
inline constexpr int kPhoneLineCount = 6;

// What the restart needs of the phone (the controller implements it).
// GUI thread.
class LineRestartTarget {
 public:
  virtual ~LineRestartTarget() = default;
  // Line index 0-5.
  virtual bool IsLineIdle(int index) = 0;
  // Asks the SIP engine to bind its socket again and rediscover its
  // public address.
  virtual void RequestRebind() = 0;
  // Replaces the slot's Line by one made from the current settings.
  virtual void RecreateLine(int index) = 0;
};

class LineRestarter {
 public:
  LineRestarter(GuiLoop& gui, Logger& log, LineRestartTarget& target);
  ~LineRestarter();
  LineRestarter(const LineRestarter&) = delete;
  LineRestarter& operator=(const LineRestarter&) = delete;

  // GUI thread. True when the lines were re-created now; false when the
  // restart waits for a busy line.
  bool RestartLines();

 private:
  GuiLoop& gui_;
  Logger& log_;
  LineRestartTarget& target_;
};

}  // namespace telvano
