#pragma once
// The start-up steps on this system: the start-up lock file and the
// single-instance socket in the runtime folder, starting the program again,
// and messages on the error output (there is no window yet at this point).

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/home_paths.h"
#include "phone/startup/startup_sequence.h"

namespace telvano::platform {
class StartupLockFile;
}

namespace telvano {

// How long a second start waits for the running phone to answer its
// hand-over before it exits anyway.
inline constexpr int64_t kHandOverAnswerLimitMs = 10000;

std::string StartupLockPath(const HomePaths& paths);
std::string InstanceSocketPath(const HomePaths& paths);

class SystemStartup final : public StartupSystem {
 public:
  SystemStartup(Clock& clock, const HomePaths& paths, std::string programPath);
  ~SystemStartup() override;

  std::optional<uint32_t> ReadModeMarker() override;
  bool PrepareRuntimeFolder(std::string* problem) override;
  LockCreate CreateStartupLock() override;
  bool TryOwnStartupLock() override;
  void ReleaseStartupLock() override;
  HandOverResult HandOver(const std::vector<uint8_t>& block) override;
  bool SendCloseRequest() override;
  bool StartProgramAgain(const std::vector<std::string>& argv) override;
  void ShowMessage(const std::string& title, const std::string& text) override;

  const std::string& socketPath() const { return socketPath_; }
  // What PrepareRuntimeFolder changed to make the folder usable, for the
  // activity log once there is one.
  const std::vector<std::string>& repairs() const { return repairs_; }

 private:
  Clock& clock_;
  std::string runtimeDir_;
  std::string socketPath_;
  std::string programPath_;
  std::unique_ptr<platform::StartupLockFile> lock_;
  std::vector<std::string> repairs_;
};

// Sends `message` to the phone listening on `socketPath` and, when
// `answerLimitMs` >= 0, waits that long for its one-byte answer.
HandOverResult SendToRunningCopy(const std::string& socketPath, const std::vector<uint8_t>& message, Clock& clock,
                                 int64_t answerLimitMs);

}  // namespace telvano
