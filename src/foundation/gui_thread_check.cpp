#include "foundation/gui_thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace telvano {

namespace {

#if defined(TELVANO_GUI_WAIT_CHECK) || !defined(NDEBUG)
constexpr bool kCheckEnabled = true;
#else
constexpr bool kCheckEnabled = false;
#endif

thread_local bool servingGuiLoop = false;
thread_local int allowedWaits = 0;

}  // namespace

GuiThreadScope::GuiThreadScope(bool serving) : previous_(servingGuiLoop) { servingGuiLoop = serving; }
GuiThreadScope::~GuiThreadScope() { servingGuiLoop = previous_; }

GuiWaitAllowed::GuiWaitAllowed() { ++allowedWaits; }
GuiWaitAllowed::~GuiWaitAllowed() { --allowedWaits; }

bool IsServingGuiLoop() { return servingGuiLoop; }
bool GuiWaitCheckEnabled() { return kCheckEnabled; }

void CheckGuiThreadMayWait(int64_t timeoutMs) {
  if (!kCheckEnabled || timeoutMs == 0 || !servingGuiLoop || allowedWaits > 0) return;
  std::fprintf(stderr, "telvano: the GUI thread waited on the clock (time-out %lld ms) while its loop runs\n",
               static_cast<long long>(timeoutMs));
  std::fflush(stderr);
  std::abort();
}

}  // namespace telvano
