#pragma once
// The running phone's end of the single-instance socket: a thread that
// accepts connections, refuses those of other users (and logs them), reads
// one message from each, and hands hand-over blocks and close requests to
// the GUI thread, where InstanceRequests runs. The sender of a hand-over
// gets its one-byte answer after the command line was handled there.

#include <memory>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/gui_loop.h"
#include "foundation/worker_thread.h"

namespace telvano::platform {
class InstanceChannel;
class InstanceListenSocket;
}

namespace telvano {

// GUI thread.
class InstanceRequests {
 public:
  virtual ~InstanceRequests() = default;
  // args[0] is the sender's program path.
  virtual void OnHandOver(const std::vector<std::string>& args) = 0;
  virtual void OnCloseRequest() = 0;
};

// How long one connection may take to deliver its message.
inline constexpr int64_t kInstanceReadLimitMs = 2000;

class InstanceListener final : public WorkerThread {
 public:
  enum class StartResult { kListening, kOtherPhoneRunning, kFailed };

  // Construct and use on the GUI thread.
  InstanceListener(Clock& clock, GuiLoop& gui, Logger& log, InstanceRequests& requests);
  ~InstanceListener() override;

  // Listens on `socketPath` (replacing a file left by a phone that ended
  // without removing it) and starts the thread.
  StartResult Listen(const std::string& socketPath);
  // Stops the thread and removes the socket file. Requests still queued
  // for the GUI thread are dropped (their senders get no answer).
  void Close();

 protected:
  void Run() override;

 private:
  struct Alive {};

  void Serve(platform::InstanceChannel& channel);

  GuiLoop& gui_;
  Logger& log_;
  InstanceRequests& requests_;
  std::unique_ptr<platform::InstanceListenSocket> socket_;
  std::shared_ptr<Alive> alive_;
};

}  // namespace telvano
