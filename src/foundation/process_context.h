#pragma once
// The objects there is one of per process, created by main (or by a test)
// and handed by reference to whatever needs them: the clock, the settings,
// the activity log, the detached workers and the GUI-thread loop. Nothing
// here is a global.
//
// Construction order is the order of the members below; destruction runs
// backwards, after Shutdown has reaped the detached workers.

#include <string>

#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "foundation/detached_worker.h"
#include "foundation/gui_loop.h"
#include "foundation/home_paths.h"
#include "foundation/settings_store.h"

namespace telvano {

// Choices made on the command line (and in the environment) that later
// parts of the phone read.
struct ProcessOptions {
  bool headless = false;
  // Local address to use instead of the detected one; empty: detect.
  // --local-address, or TELVANO_LOCAL_ADDRESS.
  std::string localAddress;
  // Audio backend: "pulse", "null" or "file" (with the two files).
  std::string audio = "pulse";
  std::string micFile;
  std::string speakerFile;
};

class ProcessContext {
 public:
  // The log folder is "Logs" inside the user data folder.
  ProcessContext(Clock& clock, GuiLoop& gui, HomePaths paths, ProcessOptions options = {});
  ~ProcessContext();
  ProcessContext(const ProcessContext&) = delete;
  ProcessContext& operator=(const ProcessContext&) = delete;

  Clock& clock() const { return clock_; }
  GuiLoop& gui() const { return gui_; }
  SettingsStore& settings() { return settings_; }
  ActivityLog& log() { return log_; }
  DetachedWorkerList& detachedWorkers() { return detachedWorkers_; }
  const ProcessOptions& options() const { return options_; }

  // At process exit, after every other thread was stopped: reaps the
  // detached workers. Safe to call more than once.
  void Shutdown();

 private:
  Clock& clock_;
  GuiLoop& gui_;
  ProcessOptions options_;
  SettingsStore settings_;
  ActivityLog log_;
  DetachedWorkerList detachedWorkers_;
};

}  // namespace telvano
