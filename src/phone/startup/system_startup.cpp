#include "phone/startup/system_startup.h"

#include <cstdio>

#include "foundation/event.h"
#include "phone/startup/instance_message.h"
#include "platform/instance/instance_socket.h"
#include "platform/instance/runtime_folder.h"
#include "platform/instance/startup_lock.h"
#include "platform/process/program.h"

namespace telvano {

std::string StartupLockPath(const HomePaths& paths) { return paths.runtimeDir + "/TelvanoStarting.lock"; }
std::string InstanceSocketPath(const HomePaths& paths) { return paths.runtimeDir + "/telvano.sock"; }

SystemStartup::SystemStartup(Clock& clock, const HomePaths& paths, std::string programPath)
    : clock_(clock),
      runtimeDir_(paths.runtimeDir),
      socketPath_(InstanceSocketPath(paths)),
      programPath_(std::move(programPath)),
      lock_(std::make_unique<platform::StartupLockFile>(StartupLockPath(paths))) {}

SystemStartup::~SystemStartup() = default;

std::optional<uint32_t> SystemStartup::ReadModeMarker() { return platform::ReadTrailingWord(programPath_); }

bool SystemStartup::PrepareRuntimeFolder(std::string* problem) {
  platform::RuntimeFolderCheck check = platform::PrepareRuntimeFolder(runtimeDir_);
  if (!check.usable) {
    if (problem) *problem = check.problem;
    return false;
  }
  if (!check.repair.empty()) {
    std::fprintf(stderr, "telvano: %s\n", check.repair.c_str());
    repairs_.push_back(check.repair);
  }
  return true;
}

LockCreate SystemStartup::CreateStartupLock() {
  switch (lock_->Open()) {
    case platform::StartupLockFile::OpenResult::kOpened:
      return LockCreate::kCreated;
    case platform::StartupLockFile::OpenResult::kAccessDenied:
      return LockCreate::kAccessDenied;
    case platform::StartupLockFile::OpenResult::kFailed:
      break;
  }
  return LockCreate::kFailed;
}

bool SystemStartup::TryOwnStartupLock() { return lock_->TryLock(); }

void SystemStartup::ReleaseStartupLock() { lock_->Unlock(); }

HandOverResult SystemStartup::HandOver(const std::vector<uint8_t>& block) {
  return SendToRunningCopy(socketPath_, block, clock_, kHandOverAnswerLimitMs);
}

bool SystemStartup::SendCloseRequest() {
  return SendToRunningCopy(socketPath_, CloseRequestMessage(), clock_, -1) != HandOverResult::kNoRunningCopy;
}

bool SystemStartup::StartProgramAgain(const std::vector<std::string>& argv) {
  std::string reason;
  if (platform::StartProgram(programPath_, argv, &reason)) return true;
  std::fprintf(stderr, "telvano: cannot start %s: %s\n", programPath_.c_str(), reason.c_str());
  return false;
}

void SystemStartup::ShowMessage(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

HandOverResult SendToRunningCopy(const std::string& socketPath, const std::vector<uint8_t>& message, Clock& clock,
                                 int64_t answerLimitMs) {
  platform::InstanceChannel channel;
  if (channel.Connect(socketPath) != platform::InstanceChannel::ConnectResult::kConnected) {
    return HandOverResult::kNoRunningCopy;
  }
  // The command line goes only to a phone of this same user.
  auto peer = channel.Peer();
  if (!peer || peer->uid != platform::CurrentUserId()) return HandOverResult::kRefused;
  if (!channel.Send(message)) return HandOverResult::kNoAnswer;
  if (answerLimitMs < 0) return HandOverResult::kDelivered;
  const int64_t deadline = clock.NowMs() + answerLimitMs;
  std::vector<uint8_t> answer;
  for (;;) {
    int64_t left = deadline - clock.NowMs();
    if (left <= 0) return HandOverResult::kNoAnswer;
    if (WaitAny(clock, std::span<Event* const>(), left, channel.fd()) == kWaitTimeout) return HandOverResult::kNoAnswer;
    size_t size = 0;
    switch (channel.Receive(answer, 1, &size)) {
      case platform::InstanceChannel::ReceiveStatus::kMessage:
        return (size == 1 && answer[0] == kHandOverHandledByte) ? HandOverResult::kDelivered
                                                                : HandOverResult::kNoAnswer;
      case platform::InstanceChannel::ReceiveStatus::kClosed:
        return HandOverResult::kNoAnswer;
      case platform::InstanceChannel::ReceiveStatus::kNothingYet:
        break;
    }
  }
}

}  // namespace telvano
