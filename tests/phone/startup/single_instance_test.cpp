// The running phone's single-instance socket with real sockets and, for
// another user, a real second process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>

#include "foundation/headless_gui_loop.h"
#include "phone/startup/hand_over.h"
#include "phone/startup/instance_message.h"
#include "phone/startup/phone_startup.h"
#include "phone/startup/system_startup.h"
#include "platform/instance/instance_socket.h"
#include "platform/instance/runtime_folder.h"
#include "platform/instance/startup_lock.h"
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
  bool PrepareRuntimeFolder(std::string*) override { return true; }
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
  std::vector<std::string> Start(const std::vector<std::string>& ownArgs = {"telvano"}) {
    context.settings().WriteUserBool("Settings", "InstallWizRun", true);
    auto folder = platform::PrepareRuntimeFolder(context.settings().paths().runtimeDir);
    EXPECT_TRUE(folder.usable) << folder.problem;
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
    ASSERT_TRUE(platform::PrepareRuntimeFolder(context.settings().paths().runtimeDir).usable);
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
  ASSERT_TRUE(platform::PrepareRuntimeFolder(context.settings().paths().runtimeDir).usable);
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

// A socket file bound and closed again: what a phone that crashed leaves.
void LeaveDeadSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

TEST(InstanceSocket, LiveListenerIsKeptAndAnythingStaleReplaced) {
  test::TempDir dir;
  const std::string path = dir / "telvano.sock";
  SystemClock clock;
  platform::InstanceListenSocket first;
  ASSERT_EQ(first.Listen(path), platform::InstanceListenSocket::ListenResult::kListening);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  platform::InstanceListenSocket second;
  EXPECT_EQ(second.Listen(path), platform::InstanceListenSocket::ListenResult::kInUse);
  EXPECT_TRUE(test::WaitUntil([&] { return first.Accept().has_value(); }, 2s));  // second's probe
  first.Close();
  EXPECT_NE(lstat(path.c_str(), &st), 0);  // removed at close

  // A live listener elsewhere that a link points at: the link is neither
  // followed by a later start nor by the phone, which replaces it.
  const std::string elsewhere = dir / "elsewhere.sock";
  platform::InstanceListenSocket other;
  ASSERT_EQ(other.Listen(elsewhere), platform::InstanceListenSocket::ListenResult::kListening);
  test::WriteFile(dir / "target", "kept");
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"socket of a phone that crashed", [&] { LeaveDeadSocket(path); }},
      {"regular file", [&] { test::WriteFile(path, "not a socket"); }},
      {"dangling link", [&] { ASSERT_EQ(symlink((dir / "missing").c_str(), path.c_str()), 0); }},
      {"link to a file", [&] { ASSERT_EQ(symlink((dir / "target").c_str(), path.c_str()), 0); }},
      {"link to a live listener", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(SendToRunningCopy(path, CloseRequestMessage(), clock, -1), HandOverResult::kNoRunningCopy);
    platform::InstanceListenSocket phone;
    ASSERT_EQ(phone.Listen(path), platform::InstanceListenSocket::ListenResult::kListening);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // A later start reaches this one.
    EXPECT_EQ(SendToRunningCopy(path, CloseRequestMessage(), clock, -1), HandOverResult::kDelivered);
    EXPECT_TRUE(test::WaitUntil([&] { return phone.Accept().has_value(); }, 2s));
    phone.Close();
  }
  EXPECT_EQ(test::ReadFile(dir / "target"), "kept");
  EXPECT_FALSE(other.Accept().has_value());  // nothing went through the link
  ASSERT_EQ(lstat(elsewhere.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // A folder in its place cannot be replaced.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(second.Listen(path), platform::InstanceListenSocket::ListenResult::kFailed);
}

TEST(StartupLockFile, LinkOrForeignFileInItsPlaceIsReplaced) {
  test::TempDir dir;
  const std::string path = dir / "TelvanoStarting.lock";
  test::WriteFile(dir / "target", "kept");
  ASSERT_EQ(symlink((dir / "target").c_str(), path.c_str()), 0);
  platform::StartupLockFile lock(path);
  ASSERT_EQ(lock.Open(), platform::StartupLockFile::OpenResult::kOpened);
  EXPECT_TRUE(lock.TryLock());
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(test::ReadFile(dir / "target"), "kept");
  // A second start of this user finds it held.
  platform::StartupLockFile later(path);
  ASSERT_EQ(later.Open(), platform::StartupLockFile::OpenResult::kOpened);
  EXPECT_FALSE(later.TryLock());
}

struct FolderCase {
  const char* name;
  std::function<void(const std::string& dir, const std::string& elsewhere)> make;
  bool usable;
  const char* says;  // in the problem or the repair; empty: nothing said
  bool needsRoot;
};

TEST(RuntimeFolder, OnlyAPrivateFolderOfTheUserIsUsed) {
  const FolderCase cases[] = {
      {"missing: made with its parents", [](const std::string&, const std::string&) {}, true, "", false},
      {"private already",
       [](const std::string& d, const std::string&) {
         std::filesystem::create_directories(d);
         chmod(d.c_str(), 0700);
       },
       true, "", false},
      {"own but open to others: narrowed",
       [](const std::string& d, const std::string&) {
         std::filesystem::create_directories(d);
         chmod(d.c_str(), 0777);
       },
       true, "was open to other users", false},
      {"a link to a folder: replaced, the folder left alone",
       [](const std::string& d, const std::string& elsewhere) {
         std::filesystem::create_directories(std::filesystem::path(d).parent_path());
         mkdir(elsewhere.c_str(), 0777);
         chmod(elsewhere.c_str(), 0777);
         symlink(elsewhere.c_str(), d.c_str());
       },
       true, "was a link", false},
      {"a dangling link: replaced",
       [](const std::string& d, const std::string& elsewhere) {
         std::filesystem::create_directories(std::filesystem::path(d).parent_path());
         symlink(elsewhere.c_str(), d.c_str());
       },
       true, "was a link", false},
      {"a file: refused",
       [](const std::string& d, const std::string&) {
         std::filesystem::create_directories(std::filesystem::path(d).parent_path());
         test::WriteFile(d, "x");
       },
       false, "is not a folder", false},
      {"another user's, open to all: refused",
       [](const std::string& d, const std::string&) {
         std::filesystem::create_directories(d);
         chmod(d.c_str(), 0777);
         ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
       },
       false, "belongs to another user (uid 65534)", true},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case.
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    test::TempDir home;
    const std::string dir = home / "a/b/run";
    const std::string elsewhere = home / "elsewhere";
    c.make(dir, elsewhere);
    platform::RuntimeFolderCheck check = platform::PrepareRuntimeFolder(dir);
    EXPECT_EQ(check.usable, c.usable) << check.problem;
    const std::string said = check.usable ? check.repair : check.problem;
    if (*c.says) {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    struct stat st;
    if (c.usable) {
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // What a link pointed at is never touched.
    if (lstat(elsewhere.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 0777, 0777u);
    }
  }
}

}  // namespace
}  // namespace telvano
