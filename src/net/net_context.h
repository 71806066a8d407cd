#pragma once
// What the network code is handed by its callers besides the settings and
// the log (foundation/settings.h, foundation/logger.h): the clock and stop
// request of the calling thread.

#include "foundation/clock.h"
#include "foundation/event.h"

namespace telvano {

// The calling thread's clock and its stop request (a manual-reset event
// that stays set; null when the caller cannot be stopped).
struct StopContext {
  Clock& clock;
  Event* stop = nullptr;

  bool StopRequested() const { return stop && stop->IsSet(); }
};

}  // namespace telvano
