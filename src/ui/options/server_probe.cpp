/*
 * Tests whether a server accepts a TCP connection, without blocking the GUI thread.
 * TestServerConnection runs a ServerTest in the progress window; its Run starts a detached thread
 * that resolves the name and connects, then waits on an Attempt until that thread calls End. Both
 * sides hold the Attempt through a shared_ptr, so whichever finishes last releases it.
 */
#include "ui/options/server_probe.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QDialog>

#include "foundation/clock.h"
#include "net/address.h"
#include "platform/net/tcp_socket.h"
#include "ui/dialogs/progress_task.h"

namespace telvano {

namespace {

// What the attempt's thread and the progress window share.
class Attempt final : public Waitable {
 public:
  // The predicate makes the wait return at once when End came first and ignores spurious wake-ups.
  // False means that the time ran out.
  bool WaitFor(int64_t ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done_; });
  }
  void End(bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    connected_ = connected;
    ended_.notify_all();
  }
  bool connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool connected_ = false;
};

// The deadline is set after the lookup, so a slow lookup does not shorten the time for the
// connect. An address that did not resolve fails at once.
bool Connect(const std::string& server, uint16_t port) {
  const platform::SocketAddress to = ResolveHostPort(server, port);
  if (!to.IsValid()) return false;
  platform::TcpSocket socket;
  auto state = socket.Connect(to);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerTestLimitMs);
  while (state == platform::TcpSocket::ConnectState::kInProgress && std::chrono::steady_clock::now() < deadline) {
    socket.WaitWritable(ProgressTask::kSliceMs);
    state = socket.CheckConnect();
  }
  return state == platform::TcpSocket::ConnectState::kConnected;
}

class ServerTest final : public ProgressTask {
 public:
  ServerTest(std::string title, std::string server, uint16_t port)
      : ProgressTask(std::move(title)), server_(std::move(server)), port_(port) {}

  int Run() override {
    SetLine(0, "Connecting to " + server_);
    auto attempt = std::make_shared<Attempt>();
    // Owns what it uses, so that it may outlive a cancelled window.
    std::thread([attempt, server = server_, port = port_] { attempt->End(Connect(server, port)); }).detach();
    SystemClock clock;
    // One slice more than the connect's own limit, so that an attempt ending right at that limit
    // can still report.
    const int waited = WaitForProcess(*attempt, clock, kServerTestLimitMs + kSliceMs);
    if (waited != kTaskDone) return waited;
    return attempt->connected() ? kTaskDone : kTaskFailed;
  }

 private:
  std::string server_;
  uint16_t port_;
};

}  // namespace

int TestServerConnection(QWidget* owner, const std::string& title, const std::string& server, uint16_t defaultPort) {
  ServerTest test(title, server, defaultPort);
  return RunWithProgress(test, owner);
}

}  // namespace telvano
