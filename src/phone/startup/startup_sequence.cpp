#include "phone/startup/startup_sequence.h"

#include <algorithm>

#include "phone/startup/command_line.h"
#include "phone/startup/hand_over.h"

namespace telvano {

ProgramMode ProgramModeOf(std::optional<uint32_t> marker, std::string_view programPath) {
  uint32_t value = marker.value_or(0);
  if (value == kInstallerMarker) return ProgramMode::kInstaller;
  if (value == kUninstallerMarker) return ProgramMode::kUninstaller;
  std::string_view name = programPath;
  size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  if (name.find("setup") != std::string_view::npos) return ProgramMode::kCorruptSetup;
  return ProgramMode::kPhone;
}

bool TakeStartupLock(StartupSystem& system, Clock& clock) {
  const int64_t start = clock.NowMs();
  auto remaining = [&] { return kStartupLockLimitMs - (clock.NowMs() - start); };
  for (;;) {
    LockCreate created = system.CreateStartupLock();
    if (created == LockCreate::kCreated) break;
    if (created == LockCreate::kFailed || remaining() <= 0) return false;
    clock.Sleep(std::min(kStartupLockRetryMs, remaining()));
  }
  for (;;) {
    if (system.TryOwnStartupLock()) return true;
    if (remaining() <= 0) return false;
    clock.Sleep(std::min(kStartupLockRetryMs, remaining()));
  }
}

bool CloseRunningCopies(StartupSystem& system, Clock& clock) {
  for (int round = 0; round < kCloseRunningCopiesRounds; ++round) {
    if (!system.SendCloseRequest()) break;
    clock.Sleep(kCloseRunningCopiesWaitMs);
  }
  return true;
}

StartupDecision RunStartupSteps(StartupSystem& system, Clock& clock, const StartupRequest& request) {
  StartupDecision decision;
  switch (ProgramModeOf(system.ReadModeMarker(), request.programPath)) {
    case ProgramMode::kInstaller:
      CloseRunningCopies(system, clock);
      decision.action = StartupDecision::Action::kRunInstaller;
      return decision;
    case ProgramMode::kUninstaller:
      CloseRunningCopies(system, clock);
      decision.action = StartupDecision::Action::kRunUninstaller;
      return decision;
    case ProgramMode::kCorruptSetup:
      system.ShowMessage(kInstallErrorTitle, kInstallFileCorruptText);
      decision.exitCode = 1;
      return decision;
    case ProgramMode::kPhone:
      break;
  }

  // Lock and socket live there: a folder others could write to would let
  // them stand in for the running phone.
  if (std::string problem; !system.PrepareRuntimeFolder(&problem)) {
    system.ShowMessage("Telvano", problem);
    decision.exitCode = 1;
    return decision;
  }

  decision.ownsLock = TakeStartupLock(system, clock);

  // The lock is not released on the ways out below that end the process:
  // its exit frees it.
  switch (system.HandOver(BuildHandOverBlock(request.commandLine))) {
    case HandOverResult::kDelivered:
      return decision;
    case HandOverResult::kNoAnswer:
      // Scripts that drive the phone can tell.
      system.ShowMessage("Telvano", kNoAnswerText);
      decision.exitCode = 1;
      return decision;
    case HandOverResult::kRefused:
      system.ShowMessage("Telvano", "The running copy of Telvano belongs to another user; the command line was not sent.");
      decision.exitCode = 1;
      return decision;
    case HandOverResult::kNoRunningCopy:
      break;
  }

  if (!request.canStartPhone) {
    decision.action = StartupDecision::Action::kCannotStartPhone;
    decision.exitCode = 1;
    return decision;
  }

  if (NeedsBlockRestart(request.commandLine)) {
    if (decision.ownsLock) system.ReleaseStartupLock();
    decision.ownsLock = false;
    std::vector<std::string> argv = request.fullArgs;
    argv.emplace_back("-block");
    if (!system.StartProgramAgain(argv)) {
      system.ShowMessage("Telvano", "Telvano could not start itself again.");
      decision.exitCode = 1;
    }
    return decision;
  }

  decision.action = StartupDecision::Action::kStartPhone;
  return decision;
}

}  // namespace telvano
