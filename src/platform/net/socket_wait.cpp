#include "platform/net/socket_wait.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace telvano::platform {

SocketReady WaitSocket(int fd, bool forWriting, int milliseconds) {
  if (fd < 0) return SocketReady::kError;
  pollfd p{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  int rc;
  do {
    rc = poll(&p, 1, milliseconds);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return SocketReady::kError;
  if (rc == 0) return SocketReady::kTimedOut;
  if ((p.revents & POLLNVAL) != 0) return SocketReady::kError;
  if (forWriting && (p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLOUT) == 0) return SocketReady::kError;
  return SocketReady::kReady;
}

std::string LocalHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace telvano::platform
