#include "platform/wait/wake_handle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace telvano::platform {

int CreateWakeHandle() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) std::abort();  // out of descriptors: nothing sensible remains
  return fd;
}

void CloseWakeHandle(int handle) { close(handle); }

void SignalWakeHandle(int handle) {
  uint64_t one = 1;
  ssize_t r = write(handle, &one, sizeof one);
  (void)r;  // a full counter already wakes the sleeper
}

void DrainWakeHandle(int handle) {
  uint64_t value;
  ssize_t r = read(handle, &value, sizeof value);
  (void)r;
}

bool WaitWakeOrReadable(int handle, int fd, int64_t timeoutMs) {
  pollfd fds[2] = {{handle, POLLIN, 0}, {fd, POLLIN, 0}};
  nfds_t count = fd >= 0 ? 2 : 1;
  int timeout = timeoutMs < 0 ? -1 : (timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs));
  int r;
  do {
    r = poll(fds, count, timeout);
  } while (r < 0 && errno == EINTR);
  return r > 0 && count == 2 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

}  // namespace telvano::platform
