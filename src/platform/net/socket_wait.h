#pragma once
// One bounded wait for a socket to become readable or writable, for drivers
// that cut long waits into short slices (checking for a cancel between them).
// Also the host's own name, as a mail client introduces itself with it.

#include <string>

namespace telvano::platform {

enum class SocketReady { kReady, kTimedOut, kError };

// Waits at most `milliseconds` for `fd`; an error or hang-up on the socket
// counts as ready for reading (the read then tells what happened).
SocketReady WaitSocket(int fd, bool forWriting, int milliseconds);

// gethostname(), or "localhost" when it fails or is empty.
std::string LocalHostName();

}  // namespace telvano::platform
