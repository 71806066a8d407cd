#include "foundation/process_context.h"

namespace telvano {

ProcessContext::ProcessContext(Clock& clock, GuiLoop& gui, HomePaths paths, ProcessOptions options)
    : clock_(clock),
      gui_(gui),
      options_(std::move(options)),
      settings_(std::move(paths)),
      log_(clock, settings_.UserDataFolder() + "/Logs"),
      detachedWorkers_(clock) {}

ProcessContext::~ProcessContext() { Shutdown(); }

void ProcessContext::Shutdown() { detachedWorkers_.ReapAll(); }

}  // namespace telvano
