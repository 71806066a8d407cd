#pragma once
// The steps a start of the program goes through before it becomes the
// phone: the mode marker at the end of its own file, the start-up lock,
// the hand-over to a running copy, and the restart with "-block". The
// system underneath (lock file, socket, process start, messages) comes in
// through StartupSystem, so the steps and their waits run on any Clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"

namespace telvano {

inline constexpr uint32_t kInstallerMarker = 0x0F0FF0F0;
inline constexpr uint32_t kUninstallerMarker = 0xF0F00F0F;
// Creating and then owning the start-up lock share this limit; creation is
// retried every 50 ms while it is refused, ownership polled as often.
inline constexpr int64_t kStartupLockLimitMs = 20000;
inline constexpr int64_t kStartupLockRetryMs = 50;
// CloseRunningCopies: rounds, and the wait after each close request.
inline constexpr int kCloseRunningCopiesRounds = 6;
inline constexpr int64_t kCloseRunningCopiesWaitMs = 1000;

inline constexpr const char* kNoAnswerText =
    "The running Telvano phone did not answer; the command line may not have been carried out.";
inline constexpr const char* kInstallErrorTitle = "Install Error";
inline constexpr const char* kInstallFileCorruptText =
    "Installation file corrupt.\n\nA checksum error was detected in your install file, please redownload file and "
    "install again.";

enum class ProgramMode { kPhone, kInstaller, kUninstaller, kCorruptSetup };

// The mode marker (nothing when the file could not be read: 0) decides;
// a program whose file name without folder and extension contains "setup"
// (case-sensitive) must carry the installer marker.
ProgramMode ProgramModeOf(std::optional<uint32_t> marker, std::string_view programPath);

enum class LockCreate { kCreated, kAccessDenied, kFailed };
enum class HandOverResult {
  kNoRunningCopy,  // nobody listens: this start may become the phone
  kDelivered,      // the running phone handled the command line
  kNoAnswer,       // sent, but no answer came
  kRefused,        // the listener belongs to another user; nothing was sent
};

class StartupSystem {
 public:
  virtual ~StartupSystem() = default;
  // The last four bytes of the program's own file.
  virtual std::optional<uint32_t> ReadModeMarker() = 0;
  // Makes the private folder of the start-up lock and the socket ready;
  // false, with the reason in `problem`, when it cannot be used.
  virtual bool PrepareRuntimeFolder(std::string* problem) = 0;
  virtual LockCreate CreateStartupLock() = 0;
  // Takes the created lock when nobody holds it; never blocks.
  virtual bool TryOwnStartupLock() = 0;
  virtual void ReleaseStartupLock() = 0;
  // Looks for a running copy and, when there is one, sends it the block
  // and waits (bounded) for its answer.
  virtual HandOverResult HandOver(const std::vector<uint8_t>& block) = 0;
  // Sends the close request to a running copy; false when there is none.
  virtual bool SendCloseRequest() = 0;
  // Starts the program again with `argv`; false when it could not.
  virtual bool StartProgramAgain(const std::vector<std::string>& argv) = 0;
  // A message for the user (a message box with a window; otherwise the
  // error output).
  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
};

// Creates the lock, retrying while creation is refused, then waits for
// ownership for the rest of the 20000 ms. True when this process owns it;
// after the time-out (or a creation failure) the start goes on without.
bool TakeStartupLock(StartupSystem& system, Clock& clock);

// Asks running copies to close: up to six rounds of a close request and a
// 1000 ms wait, stopping as soon as none is running. Always succeeds.
bool CloseRunningCopies(StartupSystem& system, Clock& clock);

struct StartupRequest {
  // The program's own file (the restart starts it again).
  std::string programPath;
  // The command line as received, argv[0] first.
  std::vector<std::string> fullArgs;
  // argv[0] and the phone's switches with their arguments: what a running
  // copy is handed and what the phone runs.
  std::vector<std::string> commandLine;
  // False when this build cannot show a phone of the requested kind; a
  // start that would become the phone then stops after the hand-over test.
  bool canStartPhone = true;
};

struct StartupDecision {
  // kRunInstaller / kRunUninstaller: the running copies were asked to
  // close; the program runs its installer or uninstaller.
  enum class Action { kStartPhone, kExit, kCannotStartPhone, kRunInstaller, kRunUninstaller };
  Action action = Action::kExit;
  int exitCode = 0;
  bool ownsLock = false;  // kStartPhone: the phone releases it once started
};

StartupDecision RunStartupSteps(StartupSystem& system, Clock& clock, const StartupRequest& request);

}  // namespace telvano
