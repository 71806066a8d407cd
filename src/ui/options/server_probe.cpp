#include "ui/options/server_probe.h"

#include <QDialog>

#include "net/address.h"
#include "platform/net/tcp_socket.h"
#include "ui/dialogs/progress_task.h"

namespace telvano {

namespace {

class ServerTest final : public ProgressTask {
 public:
  ServerTest(std::string title, std::string server, uint16_t port)
      : ProgressTask(std::move(title)), server_(std::move(server)), port_(port) {}

  int Run() override {
    SetLine(0, "Connecting to " + server_);
    const platform::SocketAddress to = ResolveHostPort(server_, port_);
    if (!to.IsValid()) return kTaskFailed;
    platform::TcpSocket socket;
    auto state = socket.Connect(to);
    for (int64_t waited = 0; state == platform::TcpSocket::ConnectState::kInProgress; waited += kSliceMs) {
      if (PumpMessages()) return kTaskCancelled;
      if (waited >= kServerTestLimitMs) return kTaskFailed;
      SetProgress(static_cast<double>(waited) / kServerTestLimitMs);
      socket.WaitWritable(kSliceMs);
      state = socket.CheckConnect();
    }
    if (PumpMessages()) return kTaskCancelled;
    return state == platform::TcpSocket::ConnectState::kConnected ? kTaskDone : kTaskFailed;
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
