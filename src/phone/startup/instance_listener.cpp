#include "phone/startup/instance_listener.h"

#include "foundation/event.h"
#include "phone/startup/hand_over.h"
#include "phone/startup/instance_message.h"
#include "platform/instance/instance_socket.h"

namespace telvano {

InstanceListener::InstanceListener(Clock& clock, GuiLoop& gui, Logger& log, InstanceRequests& requests)
    : WorkerThread(clock),
      gui_(gui),
      log_(log),
      requests_(requests),
      socket_(std::make_unique<platform::InstanceListenSocket>()) {}

InstanceListener::~InstanceListener() { Close(); }

InstanceListener::StartResult InstanceListener::Listen(const std::string& socketPath) {
  Close();
  switch (socket_->Listen(socketPath)) {
    case platform::InstanceListenSocket::ListenResult::kListening:
      break;
    case platform::InstanceListenSocket::ListenResult::kInUse:
      return StartResult::kOtherPhoneRunning;
    case platform::InstanceListenSocket::ListenResult::kFailed:
      return StartResult::kFailed;
  }
  alive_ = std::make_shared<Alive>();
  stopEvent().Reset();
  Start();
  return StartResult::kListening;
}

void InstanceListener::Close() {
  if (HasThread()) Stop();
  socket_->Close();
  alive_.reset();
}

void InstanceListener::Run() {
  Event* stop = &stopEvent();
  while (!IsStopRequested()) {
    int r = WaitAny(clock(), {stop}, kInfinite, socket_->fd());
    if (r == 0) break;
    while (!IsStopRequested()) {
      auto channel = socket_->Accept();
      if (!channel) break;
      Serve(*channel);
    }
  }
}

void InstanceListener::Serve(platform::InstanceChannel& channel) {
  auto peer = channel.Peer();
  if (!peer || peer->uid != platform::CurrentUserId()) {
    if (peer) {
      log_.LogError("Refused a command line from another user (uid %u, process %d)", peer->uid, peer->pid);
    } else {
      log_.LogError("Refused a command line from an unknown sender");
    }
    return;
  }
  const int64_t deadline = clock().NowMs() + kInstanceReadLimitMs;
  Event* stop = &stopEvent();
  std::vector<uint8_t> data;
  size_t size = 0;
  for (;;) {
    int64_t left = deadline - clock().NowMs();
    if (left <= 0) return;
    int r = WaitAny(clock(), {stop}, left, channel.fd());
    if (r != 1) return;  // stop requested or time-out
    auto status = channel.Receive(data, kHandOverBlockSize, &size);
    if (status == platform::InstanceChannel::ReceiveStatus::kClosed) return;
    if (status == platform::InstanceChannel::ReceiveStatus::kMessage) break;
  }
  InstanceMessage message = ParseInstanceMessage(data.data(), data.size(), size);
  std::weak_ptr<Alive> alive = alive_;
  switch (message.kind) {
    case InstanceMessage::Kind::kIgnored:
      return;
    case InstanceMessage::Kind::kCloseRequest:
      gui_.Post([this, alive] {
        if (alive.lock()) requests_.OnCloseRequest();
      });
      return;
    case InstanceMessage::Kind::kHandOver: {
      // The connection travels with the task and is answered (or, when the
      // task is dropped, closed unanswered) on the GUI thread.
      auto held = std::make_shared<platform::InstanceChannel>(std::move(channel));
      gui_.Post([this, alive, held, args = std::move(message.args)] {
        if (!alive.lock()) return;
        requests_.OnHandOver(args);
        const uint8_t answer = kHandOverHandledByte;
        held->Send(std::span<const uint8_t>(&answer, 1));
      });
      return;
    }
  }
}

}  // namespace telvano
