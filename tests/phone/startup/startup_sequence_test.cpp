#include "phone/startup/startup_sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "phone/startup/hand_over.h"

namespace telvano {
namespace {

// The system as the start-up steps see it, scripted per test.
struct FakeSystem : StartupSystem {
  std::optional<uint32_t> marker;
  int deniedCreates = 0;   // creation refused this many times first
  bool createFails = false;
  int busyOwns = 0;        // ownership refused this many times first (-1: always)
  HandOverResult handOver = HandOverResult::kNoRunningCopy;
  int runningCopies = 0;   // copies answering close requests (-1: one that never closes)
  bool startSucceeds = true;
  std::string runtimeProblem;  // the runtime folder cannot be used

  std::atomic<int> creates{0}, owns{0}, closeRequests{0};
  int releases = 0;
  std::vector<std::vector<std::string>> handedOver;
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> messages;

  std::optional<uint32_t> ReadModeMarker() override { return marker; }
  bool PrepareRuntimeFolder(std::string* problem) override {
    if (!runtimeProblem.empty()) *problem = runtimeProblem;
    return runtimeProblem.empty();
  }
  LockCreate CreateStartupLock() override {
    ++creates;
    if (createFails) return LockCreate::kFailed;
    return creates <= deniedCreates ? LockCreate::kAccessDenied : LockCreate::kCreated;
  }
  bool TryOwnStartupLock() override { return busyOwns < 0 ? (++owns, false) : ++owns > busyOwns; }
  void ReleaseStartupLock() override { ++releases; }
  HandOverResult HandOver(const std::vector<uint8_t>& block) override {
    if (handOver != HandOverResult::kNoRunningCopy) handedOver.push_back(*ParseHandOverBlock(block.data(), block.size()));
    return handOver;
  }
  bool SendCloseRequest() override {
    if (runningCopies == 0) return false;
    ++closeRequests;
    if (runningCopies > 0) --runningCopies;
    return true;
  }
  bool StartProgramAgain(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return startSucceeds;
  }
  void ShowMessage(const std::string& title, const std::string& text) override { messages.push_back(title + ": " + text); }
};

TEST(ProgramMode, MarkerAndSetupName) {
  struct Case {
    std::optional<uint32_t> marker;
    const char* path;
    ProgramMode mode;
  } cases[] = {
      {kInstallerMarker, "/opt/telvano-setup", ProgramMode::kInstaller},
      {kUninstallerMarker, "/usr/bin/telvano", ProgramMode::kUninstaller},
      {std::nullopt, "/usr/bin/telvano", ProgramMode::kPhone},
      {0x12345678, "/usr/bin/telvano", ProgramMode::kPhone},
      {0x12345678, "/tmp/telvanosetup.exe", ProgramMode::kCorruptSetup},
      {std::nullopt, "telvano-setup", ProgramMode::kCorruptSetup},
      {0, "/tmp/TelvanoSetup", ProgramMode::kPhone},       // case-sensitive
      {0, "/home/setup/bin/telvano", ProgramMode::kPhone},  // the folder does not count
      {0, "/tmp/telvano.setup", ProgramMode::kPhone},       // nor the extension
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramModeOf(c.marker, c.path), c.mode) << c.path;
}

// Advances `clock` by `step` each time the thread under test waits on it,
// once it has made its next call (`calls` counts them), until `done`.
void AdvanceWhileWaiting(ManualClock& clock, std::atomic<bool>& done, int64_t step, const std::function<int()>& calls) {
  for (int steps = 0; !done && steps < 2000; ++steps) {
    if (!clock.WaitForWaiters(1, 200)) continue;
    int before = calls();  // the thread is asleep: its calls so far are made
    clock.Advance(step);
    for (int spin = 0; spin < 20000 && !done && calls() == before; ++spin) std::this_thread::yield();
  }
}

// Runs TakeStartupLock on a thread and advances the manual clock in 50 ms
// steps whenever that thread waits; returns the result and the time used.
std::pair<bool, int64_t> TakeLockOnManualClock(FakeSystem& system) {
  ManualClock clock;
  const int64_t start = clock.NowMs();
  std::atomic<bool> done{false};
  bool owned = false;
  std::thread taker([&] {
    owned = TakeStartupLock(system, clock);
    done = true;
  });
  AdvanceWhileWaiting(clock, done, kStartupLockRetryMs, [&] { return system.creates + system.owns; });
  taker.join();
  return {owned, clock.NowMs() - start};
}

TEST(StartupLock, RetriesCreationThenWaitsForOwnershipWithinTwentySeconds) {
  FakeSystem denied;
  denied.deniedCreates = 3;
  denied.busyOwns = 2;
  auto [owned, elapsed] = TakeLockOnManualClock(denied);
  EXPECT_TRUE(owned);
  EXPECT_EQ(denied.creates, 4);
  EXPECT_EQ(denied.owns, 3);
  EXPECT_EQ(elapsed, 5 * kStartupLockRetryMs);

  // Held by a start that never finishes: after 20000 ms in all, go on
  // without it.
  FakeSystem held;
  held.deniedCreates = 10;
  held.busyOwns = -1;
  std::tie(owned, elapsed) = TakeLockOnManualClock(held);
  EXPECT_FALSE(owned);
  EXPECT_EQ(elapsed, kStartupLockLimitMs);
  EXPECT_EQ(held.creates + held.owns, kStartupLockLimitMs / kStartupLockRetryMs + 2);

  FakeSystem broken;
  broken.createFails = true;
  std::tie(owned, elapsed) = TakeLockOnManualClock(broken);
  EXPECT_FALSE(owned);
  EXPECT_EQ(elapsed, 0);
  EXPECT_EQ(broken.owns, 0);
}

TEST(StartupSteps, ForwarderRestarterOrPhone) {
  struct Case {
    const char* name;
    std::vector<std::string> commandLine;
    HandOverResult handOver;
    StartupDecision::Action action;
    int exitCode;
    bool restarted;
  } cases[] = {
      {"hands over to the running copy", {"telvano", "-dial", "123"}, HandOverResult::kDelivered,
       StartupDecision::Action::kExit, 0, false},
      {"fails when the running copy does not answer", {"telvano", "-dial", "1"}, HandOverResult::kNoAnswer,
       StartupDecision::Action::kExit, 1, false},
      {"does not talk to another user's phone", {"telvano", "-dial", "1"}, HandOverResult::kRefused,
       StartupDecision::Action::kExit, 1, false},
      {"restarts with -block", {"telvano", "-dial", "123"}, HandOverResult::kNoRunningCopy,
       StartupDecision::Action::kExit, 0, true},
      {"-block last: the phone", {"telvano", "-dial", "123", "-BLOCK"}, HandOverResult::kNoRunningCopy,
       StartupDecision::Action::kStartPhone, 0, false},
      {"-logon first: the phone", {"telvano", "-logon", "-dial", "1"}, HandOverResult::kNoRunningCopy,
       StartupDecision::Action::kStartPhone, 0, false},
      {"-install first: the phone", {"telvano", "-install"}, HandOverResult::kNoRunningCopy,
       StartupDecision::Action::kStartPhone, 0, false},
      {"no arguments: the phone", {"telvano"}, HandOverResult::kNoRunningCopy,
       StartupDecision::Action::kStartPhone, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.handOver = c.handOver;
    ManualClock clock;
    StartupRequest request{"/usr/bin/telvano", {}, c.commandLine, true};
    request.fullArgs = {"telvano", "--headless"};
    request.fullArgs.insert(request.fullArgs.end(), c.commandLine.begin() + 1, c.commandLine.end());
    StartupDecision d = RunStartupSteps(system, clock, request);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.exitCode, c.exitCode);
    if (c.handOver == HandOverResult::kNoAnswer) {
      EXPECT_EQ(system.messages, std::vector<std::string>{std::string("Telvano: ") + kNoAnswerText});
    }
    if (c.handOver != HandOverResult::kNoRunningCopy && c.handOver != HandOverResult::kRefused) {
      ASSERT_EQ(system.handedOver.size(), 1u);
      EXPECT_EQ(system.handedOver[0], c.commandLine);
    }
    if (c.restarted) {
      std::vector<std::string> expected = request.fullArgs;
      expected.push_back("-block");
      ASSERT_EQ(system.started.size(), 1u);
      EXPECT_EQ(system.started[0], expected);
      // Released before the new process starts, so that it can take it.
      EXPECT_EQ(system.releases, 1);
      EXPECT_FALSE(d.ownsLock);
    } else {
      EXPECT_TRUE(system.started.empty());
      EXPECT_EQ(system.releases, 0);
    }
    if (c.action == StartupDecision::Action::kStartPhone) {
      EXPECT_TRUE(d.ownsLock);
    }
  }
}

TEST(StartupSteps, InstallerMarkersCorruptSetupUnsafeFolderAndNoPhoneToStart) {
  FakeSystem installer;
  installer.marker = kInstallerMarker;
  installer.runningCopies = 2;
  ManualClock clock;
  StartupDecision d;
  std::atomic<bool> done{false};
  std::thread installerStart([&] {
    d = RunStartupSteps(installer, clock, {"/tmp/telvano-setup", {"x"}, {"x", "-dial", "1"}, true});
    done = true;
  });
  AdvanceWhileWaiting(clock, done, kCloseRunningCopiesWaitMs, [&] { return installer.closeRequests.load(); });
  installerStart.join();
  EXPECT_EQ(d.action, StartupDecision::Action::kRunInstaller);
  EXPECT_EQ(installer.closeRequests, 2);  // the running copies were closed first
  EXPECT_EQ(installer.creates, 0);        // and no phone start was tried
  EXPECT_TRUE(installer.messages.empty());

  FakeSystem corrupt;
  d = RunStartupSteps(corrupt, clock, {"/tmp/telvano-setup", {"x"}, {"x"}, true});
  EXPECT_EQ(d.exitCode, 1);
  ASSERT_EQ(corrupt.messages.size(), 1u);
  EXPECT_EQ(corrupt.messages[0], std::string("Install Error: ") + kInstallFileCorruptText);

  // A runtime folder that cannot be used ends the start with its reason,
  // before the lock or a hand-over is tried.
  FakeSystem unsafe;
  unsafe.runtimeProblem = "The runtime folder /r belongs to another user (uid 7).";
  unsafe.handOver = HandOverResult::kDelivered;
  d = RunStartupSteps(unsafe, clock, {"/usr/bin/telvano", {"x", "-dial", "1"}, {"x", "-dial", "1"}, true});
  EXPECT_EQ(d.action, StartupDecision::Action::kExit);
  EXPECT_EQ(d.exitCode, 1);
  EXPECT_EQ(unsafe.messages, std::vector<std::string>{"Telvano: " + unsafe.runtimeProblem});
  EXPECT_EQ(unsafe.creates, 0);
  EXPECT_TRUE(unsafe.handedOver.empty());
  EXPECT_TRUE(unsafe.started.empty());

  // A build that cannot run the phone still hands over, but neither
  // restarts nor starts.
  FakeSystem noWindow;
  d = RunStartupSteps(noWindow, clock, {"/usr/bin/telvano", {"x", "-dial", "1"}, {"x", "-dial", "1"}, false});
  EXPECT_EQ(d.action, StartupDecision::Action::kCannotStartPhone);
  EXPECT_TRUE(noWindow.started.empty());
}

TEST(CloseRunningCopies, SixRoundsAtMostOneSecondApart) {
  for (int copies : {0, 2, -1}) {
    FakeSystem system;
    system.runningCopies = copies;
    ManualClock clock;
    const int64_t start = clock.NowMs();
    std::atomic<bool> done{false};
    std::thread closer([&] {
      EXPECT_TRUE(CloseRunningCopies(system, clock));
      done = true;
    });
    AdvanceWhileWaiting(clock, done, kCloseRunningCopiesWaitMs, [&] { return system.closeRequests.load(); });
    closer.join();
    const int rounds = copies < 0 ? kCloseRunningCopiesRounds : copies;
    EXPECT_EQ(system.closeRequests, rounds);
    EXPECT_EQ(clock.NowMs() - start, rounds * kCloseRunningCopiesWaitMs);
  }
}

}  // namespace
}  // namespace telvano
