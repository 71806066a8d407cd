#pragma once
// SIGINT and SIGTERM as a readable descriptor, so that a loop can wait for
// them together with its other work. Create it in main before any thread
// starts: the two signals are blocked for the process (threads inherit the
// mask) and delivered through the descriptor instead. Programs started
// later from this process must unblock them again (the process launcher
// does so).

namespace telvano::platform {

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Readable once a signal is pending.
  int fd() const { return fd_; }
  // Reads the pending signals; returns the last one's number (0 if none).
  int Take();

 private:
  int fd_ = -1;
};

}  // namespace telvano::platform
