#include "phone/startup/restart_lines.h"

namespace telvano {

LineRestarter::LineRestarter(GuiLoop& gui, Logger& log, LineRestartTarget& target)
    : gui_(gui), log_(log), target_(target) {}

LineRestarter::~LineRestarter() { gui_.KillTimer(kRestartLinesTimer); }

bool LineRestarter::RestartLines() {
  gui_.KillTimer(kRestartLinesTimer);
  for (int i = 0; i < kPhoneLineCount; ++i) {
    if (!target_.IsLineIdle(i)) {
      gui_.SetTimer(kRestartLinesTimer, kRestartLinesRetryMs, [this] { RestartLines(); });
      return false;
    }
  }
  log_.Log("Restarting so settings take effect.", kLogNormal);
  target_.RequestRebind();
  for (int i = 0; i < kPhoneLineCount; ++i) target_.RecreateLine(i);
  return true;
}

}  // namespace telvano
