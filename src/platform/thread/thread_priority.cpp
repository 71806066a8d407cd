#include "platform/thread/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace telvano::platform {

namespace {
int NiceOf(int priority) {
  if (priority >= 2) return -10;
  if (priority == 1) return -5;
  if (priority == 0) return 0;
  if (priority == -1) return 5;
  return 10;
}
int PriorityOf(int nice) {
  if (nice <= -10) return 2;
  if (nice < 0) return 1;
  if (nice == 0) return 0;
  if (nice <= 5) return -1;
  return -2;
}
}  // namespace

void SetCurrentThreadPriority(int priority) {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  // Without the right to raise, the thread keeps its current nice value.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority));
}

int CurrentThreadPriority() {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return PriorityOf(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)));
}

}  // namespace telvano::platform
