#pragma once
// A descriptor one thread sleeps on and others write to wake it, optionally
// together with a second descriptor (a socket) it waits to become readable.

#include <cstdint>

namespace telvano::platform {

int CreateWakeHandle();
void CloseWakeHandle(int handle);
void SignalWakeHandle(int handle);
void DrainWakeHandle(int handle);
// Sleeps until `handle` is signalled, `fd` (when >= 0) is readable, or
// timeoutMs passes (negative: no limit). Returns true when `fd` is readable.
bool WaitWakeOrReadable(int handle, int fd, int64_t timeoutMs);

}  // namespace telvano::platform
