#pragma once
// The GUI thread never waits. A GUI loop marks its thread for as long as
// it serves it (GuiThreadScope), and every wait on the Clock first calls
// CheckGuiThreadMayWait: in builds with the check (debug builds, and every
// build configured with TELVANO_GUI_WAIT_CHECK, the default, so every test
// run has it) a wait made on a marked thread ends the process with a
// message. Work that must wait is queued and reports back through a
// MessageWindow instead.
//
// Not marked: the loop's own wait for work, and the GUI thread before its
// loop runs and after it has ended (start-up, and the shut-down's bounded
// waits such as the 2000 ms unregistration).
//
// The bounded waits the GUI thread still makes are marked where they
// happen with GuiWaitAllowed, each with the reason it is there; the check
// keeps every other wait out.

#include <cstdint>

namespace telvano {

// Marks the calling thread as served by a GUI loop (or, with false, as
// not served: the loop's own idle wait) for the scope's life. Nestable.
class GuiThreadScope {
 public:
  explicit GuiThreadScope(bool serving = true);
  ~GuiThreadScope();
  GuiThreadScope(const GuiThreadScope&) = delete;
  GuiThreadScope& operator=(const GuiThreadScope&) = delete;

 private:
  bool previous_;
};

// Allows the waits inside its scope on a GUI thread. Nestable.
class GuiWaitAllowed {
 public:
  GuiWaitAllowed();
  ~GuiWaitAllowed();
  GuiWaitAllowed(const GuiWaitAllowed&) = delete;
  GuiWaitAllowed& operator=(const GuiWaitAllowed&) = delete;
};

// The calling thread is served by a GUI loop now.
bool IsServingGuiLoop();
// True in builds that have the check.
bool GuiWaitCheckEnabled();
// Called by every wait on the Clock; a time-out of 0 is a poll, not a wait.
void CheckGuiThreadMayWait(int64_t timeoutMs);

}  // namespace telvano
