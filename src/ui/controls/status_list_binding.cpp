#include "ui/controls/status_list.h"

namespace telvano {

// Kept apart from the panel so that code which feeds the panel another
// way does not need the log.
StatusListBinding::StatusListBinding(ActivityLog& log, StatusListPanel& panel) : log_(log) {
  panel.SetSource([&log] { return log.StatusEntries(); });
  log_.AttachStatusList(&panel);
}

StatusListBinding::~StatusListBinding() { log_.DetachStatusList(); }

}  // namespace telvano
