// The running phone's single-instance socket with real sockets and, for
// another user, a real second process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "foundation/headless_gui_loop.h"
#include "phone/startup/hand_over.h"
#include "phone/startup/instance_message.h"
#include "phone/startup/phone_startup.h"
#include "phone/startup/system_startup.h"
#include "platform/instance/instance_socket.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

struct Recorder : CommandTarget, PhoneWindowControl, FirstStartHooks, LineRestartTarget {
  std::vector<std::string> calls;
  void DialNumber(const std::string& n) override { calls.push_back("dial " + n); }
  void HangUp() override { calls.push_back("hangup"); }
  void AnswerRinging() override { calls.push_back("answer"); }
  void Hold() override { calls.push_back("hold"); }
  void PickUpOffHold() override { calls.push_back("offhold"); }
  void SendDigits(const std::string& d) override { calls.push_back("dtmf " + d); }
  void ClosePhone() override { calls.push_back("close"); }
  void ShowInitially(bool hidden) override { calls.push_back(hidden ? "initially hidden" : "initially shown"); }
  void ShowWindow() override { calls.push_back("show"); }
  void HideWindow() override { calls.push_back("hide"); }
  void BringToFront() override { calls.push_back("front"); }
  void StartEngine() override { calls.push_back("engine"); }
  void RunSetupWizard() override { calls.push_back("wizard"); }
  bool IsLineIdle(int) override { return true; }
  void RequestRebind() override { calls.push_back("rebind"); }
  void RecreateLine(int) override {}
};

// Only the lock release matters to the running phone.
struct LockOnly : StartupSystem {
  int releases = 0;
  std::optional<uint32_t> ReadModeMarker() override { return std::nullopt; }
  LockCreate CreateStartupLock() override { return LockCreate::kCreated; }
  bool TryOwnStartupLock() override { return true; }
  void ReleaseStartupLock() override { ++releases; }
  HandOverResult HandOver(const std::vector<uint8_t>&) override { return HandOverResult::kNoRunningCopy; }
  bool SendCloseRequest() override { return false; }
  bool StartProgramAgain(const std::vector<std::string>&) override { return false; }
  void ShowMessage(const std::string&, const std::string&) override {}
};

class RunningPhone : public ::testing::Test {
 protected:
  RunningPhone()
      : loop(clock),
        context(clock, loop, HomePaths::Under(home.path())),
        restarter(loop, context.log(), target),
        phone(context, system, target, target, target, restarter) {}

  // A later start (the first-start wizard has run); returns what the
  // phone's own command line did.
  std::vector<std::string> Start(std::vector<std::string> ownArgs = {"telvano"}) {
    context.settings().WriteUserBool("Settings", "InstallWizRun", true);
    std::string reason;
    EXPECT_TRUE(platform::PrepareRuntimeFolder(context.settings().paths().runtimeDir, &reason)) << reason;
    EXPECT_EQ(phone.Start(socketPath(), "/usr/bin/telvano", ownArgs, true), PhoneStartup::StartResult::kRunning);
    loop.RunPending();
    std::vector<std::string> calls;
    calls.swap(target.calls);
    return calls;
  }
  std::string socketPath() { return InstanceSocketPath(context.settings().paths()); }

  // Sends from another thread while this one serves the GUI loop.
  HandOverResult Send(const std::vector<uint8_t>& message, int64_t answerLimitMs = 3000) {
    auto sent = std::async(std::launch::async, [&] {
      SystemClock senderClock;
      return SendToRunningCopy(socketPath(), message, senderClock, answerLimitMs);
    });
    while (sent.wait_for(1ms) != std::future_status::ready) loop.RunPending();
    loop.RunPending();
    return sent.get();
  }
  std::string LogText() { return test::ReadFile(context.log().CurrentFilePath()); }

  test::TempDir home;
  SystemClock clock;
  HeadlessGuiLoop loop;
  ProcessContext context;
  Recorder target;
  LockOnly system;
  LineRestarter restarter;
  PhoneStartup phone;
};

TEST_F(RunningPhone, HandOverRunsTheCommandLineAndAnswers) {
  Start();
  EXPECT_EQ(system.releases, 1);
  // A script's switches leave the window as it is.
  EXPECT_EQ(Send(BuildHandOverBlock({"/usr/bin/telvano", "-dial", "123"})), HandOverResult::kDelivered);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"dial 123"}));
  target.calls.clear();
  EXPECT_EQ(Send(BuildHandOverBlock({"/usr/bin/telvano", "-answer", "-show"})), HandOverResult::kDelivered);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"answer", "show"}));
  target.calls.clear();

  // A start without arguments brings the phone to the front.
  EXPECT_EQ(Send(BuildHandOverBlock({"/usr/bin/telvano"})), HandOverResult::kDelivered);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"front", "show"}));
  target.calls.clear();

  // Long arguments arrive cut to 259 characters; only 128 strings travel.
  std::vector<std::string> many{"/usr/bin/telvano", "-dtmf", std::string(300, '7'), "-hide"};
  for (int i = 0; i < 200; ++i) many.push_back("-hangup");
  EXPECT_EQ(Send(BuildHandOverBlock(many)), HandOverResult::kDelivered);
  ASSERT_EQ(target.calls.size(), 1u + 1u + 124u);
  EXPECT_EQ(target.calls[0], "dtmf " + std::string(259, '7'));
  EXPECT_EQ(target.calls[1], "hangup");
  EXPECT_EQ(target.calls.back(), "hide");
}

TEST_F(RunningPhone, MessagesOfAnyOtherSizeAreIgnored) {
  Start();
  std::vector<uint8_t> block = BuildHandOverBlock({"/usr/bin/telvano", "-dial", "123"});
  std::vector<std::vector<uint8_t>> wrong = {
      std::vector<uint8_t>(block.begin(), block.end() - 1),
      [&] {
        auto longer = block;
        longer.push_back(0);
        return longer;
      }(),
      std::vector<uint8_t>(block.begin(), block.begin() + 4 + 3 * kHandOverSlotSize),
      {0x00},
      {kCloseRequestByte, kCloseRequestByte},
      std::vector<uint8_t>(100000, 'x'),
  };
  for (const auto& message : wrong) {
    EXPECT_EQ(Send(message), HandOverResult::kNoAnswer) << message.size();
  }
  EXPECT_TRUE(target.calls.empty());
  // The listener still serves after them.
  EXPECT_EQ(Send(block), HandOverResult::kDelivered);
  EXPECT_EQ(target.calls.front(), "dial 123");
}

TEST_F(RunningPhone, CloseRequestAndExitCloseThePhoneOnce) {
  Start();
  EXPECT_EQ(Send(CloseRequestMessage(), -1), HandOverResult::kDelivered);
  for (int i = 0; i < 200 && target.calls.empty(); ++i) {
    std::this_thread::sleep_for(5ms);
    loop.RunPending();
  }
  EXPECT_EQ(target.calls, std::vector<std::string>{"close"});
  // A closing phone runs no further commands.
  EXPECT_EQ(Send(BuildHandOverBlock({"/usr/bin/telvano", "-exit"})), HandOverResult::kDelivered);
  EXPECT_EQ(target.calls, std::vector<std::string>{"close"});
}

TEST_F(RunningPhone, OwnCommandLineExitStopsAtOnce) {
  EXPECT_EQ(Start({"/usr/bin/telvano", "-dial", "5", "-exit", "-dial", "6"}),
            (std::vector<std::string>{"engine", "initially shown", "dial 5", "close"}));
  EXPECT_EQ(Send(BuildHandOverBlock({"/usr/bin/telvano", "-dial", "7"})), HandOverResult::kDelivered);
  EXPECT_TRUE(target.calls.empty());
}

TEST(FirstStart, WizardEngineAndRestartOrCloseAtLogon) {
  for (bool logon : {false, true}) {
    SCOPED_TRACE(logon ? "at logon" : "plain");
    test::TempDir home;
    ManualClock clock;
    HeadlessGuiLoop loop(clock);
    ProcessContext context(clock, loop, HomePaths::Under(home.path()));
    Recorder target;
    LockOnly system;
    LineRestarter restarter(loop, context.log(), target);
    PhoneStartup phone(context, system, target, target, target, restarter);
    std::vector<std::string> args{"/usr/bin/telvano"};
    if (logon) args.push_back("-logon");
    ASSERT_TRUE(platform::PrepareRuntimeFolder(context.settings().paths().runtimeDir, nullptr));
    ASSERT_EQ(phone.Start(InstanceSocketPath(context.settings().paths()), "/usr/bin/telvano", args, true),
              PhoneStartup::StartResult::kRunning);
    loop.RunPending();
    if (logon) {
      EXPECT_EQ(target.calls, (std::vector<std::string>{"initially hidden", "hide", "close"}));
      EXPECT_FALSE(context.settings().ReadUserBool("Settings", "InstallWizRun", false));
    } else {
      EXPECT_EQ(target.calls, (std::vector<std::string>{"initially shown", "show", "wizard", "engine", "rebind"}));
      EXPECT_TRUE(context.settings().ReadUserBool("Settings", "InstallWizRun", false));
      EXPECT_EQ(context.settings().ReadUserText("Settings", "Run", ""), "\"/usr/bin/telvano\" %s");
      EXPECT_EQ(context.settings().ReadMachineText("Settings", "Run", ""), "\"/usr/bin/telvano\" %s");
      EXPECT_FALSE(loop.IsTimerArmed(kFirstStartTimer));
    }
    EXPECT_EQ(system.releases, 1);
  }
}

TEST_F(RunningPhone, LaterStartsStartTheEngineAtOnce) {
  context.settings().WriteUserBool("Settings", "InstallWizRun", true);
  ASSERT_TRUE(platform::PrepareRuntimeFolder(context.settings().paths().runtimeDir, nullptr));
  ASSERT_EQ(phone.Start(socketPath(), "/usr/bin/telvano", {"/usr/bin/telvano", "-logon"}, true),
            PhoneStartup::StartResult::kRunning);
  loop.RunPending();
  EXPECT_EQ(target.calls, (std::vector<std::string>{"engine", "initially hidden", "hide"}));
}

TEST_F(RunningPhone, AnotherUsersConnectionIsRefusedAndLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (nobody, 65534)";
  Start();
  // Let the other user reach the socket, so that only the peer check
  // stands in its way.
  chmod(home.path().c_str(), 0755);
  chmod(context.settings().paths().runtimeDir.c_str(), 0755);
  chmod(socketPath().c_str(), 0777);
  std::vector<uint8_t> block = BuildHandOverBlock({"/usr/bin/telvano", "-dial", "666"});
  std::string path = socketPath();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    send(fd, block.data(), block.size(), MSG_NOSIGNAL);
    char answer;
    // The phone closes the connection without an answer.
    _exit(recv(fd, &answer, 1, 0) <= 0 ? 0 : 4);
  }
  int status = -1;
  for (int i = 0; i < 1000; ++i) {
    loop.RunPending();
    if (waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(2ms);
  }
  loop.RunPending();
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become user 65534 here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(target.calls.empty());
  EXPECT_NE(LogText().find("Refused a command line from another user (uid 65534"), std::string::npos) << LogText();
}

TEST(InstanceSocket, StaleFilesAreReplacedLiveListenersAndOtherFilesAreNot) {
  test::TempDir dir;
  std::string path = dir / "telvano.sock";
  {
    // A phone that crashed: the file stays, nobody accepts on it.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  SystemClock clock;
  EXPECT_EQ(SendToRunningCopy(path, CloseRequestMessage(), clock, -1), HandOverResult::kNoRunningCopy);
  platform::InstanceListenSocket first;
  ASSERT_EQ(first.Listen(path), platform::InstanceListenSocket::ListenResult::kListening);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  platform::InstanceListenSocket second;
  EXPECT_EQ(second.Listen(path), platform::InstanceListenSocket::ListenResult::kInUse);
  EXPECT_TRUE(test::WaitUntil([&] { return first.Accept().has_value(); }, 2s));  // second's probe
  first.Close();
  EXPECT_NE(stat(path.c_str(), &st), 0);  // removed at close

  test::WriteFile(path, "not a socket");
  EXPECT_EQ(second.Listen(path), platform::InstanceListenSocket::ListenResult::kFailed);
  EXPECT_EQ(test::ReadFile(path), "not a socket");
}

TEST(InstanceSocket, RuntimeFolderIsPrivate) {
  test::TempDir dir;
  std::string fresh = dir / "a/b/run";
  ASSERT_TRUE(platform::PrepareRuntimeFolder(fresh, nullptr));
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(fresh.c_str(), 0755);
  ASSERT_TRUE(platform::PrepareRuntimeFolder(fresh, nullptr));
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  test::WriteFile(dir / "file", "x");
  std::string reason;
  EXPECT_FALSE(platform::PrepareRuntimeFolder(dir / "file", &reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace telvano
