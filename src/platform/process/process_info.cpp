#include "platform/process/process_info.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace telvano::platform {

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

uint64_t RandomSeed() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  // No random source: the time and the process id still differ per run.
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<uint64_t>(::getpid()) << 32);
}

}  // namespace telvano::platform
