// One phone per user and home: later starts hand their command line to the
// running headless phone, which logs what it receives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <functional>
#include <vector>

#include "support/phone_logs.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

std::string Telvano() { return test::BinaryPath("app/telvano"); }

bool Logged(const std::string& home, const std::string& text) { return test::PhoneLogText(home).find(text) != std::string::npos; }

size_t CountLogged(const std::string& home, const std::string& text) {
  std::string log = test::PhoneLogText(home);
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

std::string SocketPath(const std::string& home) { return home + "/run/telvano.sock"; }

// The process listening on the phone's socket (0 when none), from the
// kernel's record of the peer.
pid_t ListeningPhone(const std::string& home) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath(home).c_str());
  pid_t pid = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
  }
  close(fd);
  return pid;
}

bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // Reparented and not yet reaped: a zombie has ended as well.
  std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Runs `telvano args...` to its end; returns its exit status.
int RunTelvano(const std::string& home, const std::vector<std::string>& args, std::string* output = nullptr) {
  test::ChildProcess run;
  std::vector<std::string> argv{Telvano()};
  argv.insert(argv.end(), args.begin(), args.end());
  static int serial = 0;
  std::string out = home + "/run-" + std::to_string(++serial) + ".txt";
  if (!run.Start(argv, out, {{"TELVANO_HOME", home}})) return -1;
  int status = run.WaitExit(15s);
  if (output) *output = run.Output();
  return status;
}

// A headless phone this test started (stopped by PID at the end).
class HeadlessPhone : public ::testing::Test {
 protected:
  void StartPhone(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{Telvano(), "--headless", "--audio", "null"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(phone.Start(argv, home / "phone.txt", {{"TELVANO_HOME", home.path()}}));
    ASSERT_TRUE(test::WaitUntil([&] { return ListeningPhone(home.path()) == phone.pid(); }, 10s)) << phone.Output();
  }
  test::TempDir home;
  test::ChildProcess phone;
};

TEST_F(HeadlessPhone, LaterStartsHandOverAndExit) {
  StartPhone();
  const std::string& h = home.path();
  std::string out;
  EXPECT_EQ(RunTelvano(h, {"-dial", "100@127.0.0.1"}, &out), 0) << out;
  // The answer comes once the phone has handled it.
  EXPECT_TRUE(Logged(h, "Command line: dial 100@127.0.0.1\r\n")) << test::PhoneLogText(h);
  EXPECT_EQ(RunTelvano(h, {"-DIAL", "123", "-hide"}), 0);
  EXPECT_TRUE(Logged(h, "Command line: dial 123\r\n"));
  EXPECT_TRUE(Logged(h, "Hide window: headless, there is no window\r\n"));
  EXPECT_EQ(RunTelvano(h, {"-dial", std::string(300, '9')}), 0);
  EXPECT_TRUE(Logged(h, "Command line: dial " + std::string(259, '9') + "\r\n")) << test::PhoneLogText(h);
  EXPECT_FALSE(Logged(h, std::string(260, '9')));
  // A plain second start brings the running phone to the front.
  EXPECT_EQ(RunTelvano(h, {}), 0);
  EXPECT_TRUE(Logged(h, "Bring to front: headless, there is no window\r\n"));
  // No second phone came up meanwhile.
  EXPECT_EQ(CountLogged(h, "Telvano Run\r\n"), 1u);
  EXPECT_EQ(ListeningPhone(h), phone.pid());

  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(RunTelvano(h, {"-exit"}), 0);
  EXPECT_EQ(phone.WaitExit(3s), 0) << phone.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(Logged(h, "Closing Telvano\r\n"));
  struct stat st;
  EXPECT_NE(stat(SocketPath(h).c_str(), &st), 0) << "socket file left behind";
}

TEST(SingleInstance, FirstStartWithArgumentsRestartsWithBlock) {
  test::TempDir home;
  const std::string& h = home.path();
  test::ChildProcess starter;
  ASSERT_TRUE(starter.Start({Telvano(), "--headless", "--audio", "null", "-dial", "123"}, home / "starter.txt",
                            {{"TELVANO_HOME", h}}));
  EXPECT_EQ(starter.WaitExit(10s), 0) << starter.Output();
  pid_t phone = 0;
  ASSERT_TRUE(test::WaitUntil([&] { return (phone = ListeningPhone(h)) != 0; }, 10s)) << starter.Output();
  EXPECT_NE(phone, starter.pid());
  std::string cmdline = test::ReadFile("/proc/" + std::to_string(phone) + "/cmdline");
  std::string expected;
  for (const char* arg : {"--headless", "--audio", "null", "-dial", "123", "-block"}) expected += arg + std::string(1, '\0');
  EXPECT_EQ(cmdline.substr(cmdline.find("--headless")), expected);
  EXPECT_TRUE(test::WaitUntil([&] { return Logged(h, "Command line: dial 123\r\n"); }, 5s)) << test::PhoneLogText(h);

  EXPECT_EQ(RunTelvano(h, {"-exit"}), 0);
  bool gone = test::WaitUntil([&] { return ProcessGone(phone); }, 3s);
  if (!gone) kill(phone, SIGKILL);  // the PID this test started, through its starter
  EXPECT_TRUE(gone);
}

TEST(SingleInstance, SimultaneousStartsMakeOnePhone) {
  test::TempDir home;
  const std::string& h = home.path();
  constexpr int kStarts = 4;
  test::ChildProcess starts[kStarts];
  for (int i = 0; i < kStarts; ++i) {
    ASSERT_TRUE(starts[i].Start({Telvano(), "--headless", "--audio", "null"}, home / ("start" + std::to_string(i)),
                                {{"TELVANO_HOME", h}}));
  }
  // All but one hand over (to the one that got there first) and exit.
  int running = kStarts;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        running = 0;
        for (auto& s : starts) running += s.IsRunning() ? 1 : 0;
        return running == 1;
      },
      15s));
  pid_t phone = ListeningPhone(h);
  int phoneIndex = -1;
  for (int i = 0; i < kStarts; ++i) {
    if (starts[i].IsRunning()) phoneIndex = i;
  }
  ASSERT_GE(phoneIndex, 0);
  EXPECT_EQ(phone, starts[phoneIndex].pid());
  for (int i = 0; i < kStarts; ++i) {
    if (i != phoneIndex) {
      EXPECT_EQ(starts[i].WaitExit(1s), 0) << starts[i].Output();
    }
  }
  EXPECT_EQ(CountLogged(h, "Telvano Run\r\n"), 1u);
  EXPECT_EQ(CountLogged(h, "Bring to front: headless, there is no window\r\n"), size_t{kStarts - 1});
  EXPECT_EQ(RunTelvano(h, {"-exit"}), 0);
  EXPECT_EQ(starts[phoneIndex].WaitExit(3s), 0);
}

TEST_F(HeadlessPhone, PhoneThatDiedLeavesASocketTheNextOneReplaces) {
  StartPhone();
  phone.Signal(SIGKILL);
  phone.WaitExit(5s);
  struct stat st;
  ASSERT_EQ(stat(SocketPath(home.path()).c_str(), &st), 0);  // left behind
  std::string out;
  // Nobody answers on it, so this start becomes the phone (after its
  // restart with -block) instead of handing over into the void.
  EXPECT_EQ(RunTelvano(home.path(), {"--headless", "--audio", "null", "-hold"}, &out), 0) << out;
  pid_t next = 0;
  ASSERT_TRUE(test::WaitUntil([&] { return (next = ListeningPhone(home.path())) != 0; }, 10s));
  EXPECT_TRUE(test::WaitUntil([&] { return Logged(home.path(), "Command line: hold\r\n"); }, 5s));
  EXPECT_EQ(RunTelvano(home.path(), {"-exit"}), 0);
  bool gone = test::WaitUntil([&] { return ProcessGone(next); }, 3s);
  if (!gone) kill(next, SIGKILL);
  EXPECT_TRUE(gone);
}

// What can be found in the runtime folder's place, or in the socket's,
// when the phone starts: it refuses a folder others control, and replaces
// links and stale files (never following a link), so that a later start
// reaches it.
TEST(SingleInstance, RuntimeFolderAndSocketPathThatCannotBeTrusted) {
  struct Case {
    const char* name;
    std::function<void(const std::string& run, const std::string& elsewhere)> make;
    bool refused;
    const char* says;  // on the error output (refused) or in the log
  } cases[] = {
      {"runtime folder is a link to an open folder",
       [](const std::string& run, const std::string& elsewhere) {
         mkdir(elsewhere.c_str(), 0777);
         chmod(elsewhere.c_str(), 0777);
         ASSERT_EQ(symlink(elsewhere.c_str(), run.c_str()), 0);
       },
       false, "was a link; it has been replaced by a private folder"},
      {"dangling link at the socket path",
       [](const std::string& run, const std::string& elsewhere) {
         mkdir(run.c_str(), 0700);
         ASSERT_EQ(symlink((elsewhere + "/telvano.sock").c_str(), (run + "/telvano.sock").c_str()), 0);
       },
       false, "Telvano Run"},
      {"stale file at the socket path",
       [](const std::string& run, const std::string&) {
         mkdir(run.c_str(), 0700);
         test::WriteFile(run + "/telvano.sock", "stale");
       },
       false, "Telvano Run"},
      // The last case: it needs root.
      {"runtime folder of another user, open to all",
       [](const std::string& run, const std::string&) {
         mkdir(run.c_str(), 0777);
         chmod(run.c_str(), 0777);
         ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
       },
       true, "belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused && geteuid() != 0) GTEST_SKIP() << "needs root to give the runtime folder to another user";
    test::TempDir home;
    const std::string& h = home.path();
    const std::string run = h + "/run";
    const std::string elsewhere = h + "/elsewhere";
    c.make(run, elsewhere);
    test::ChildProcess phone;
    ASSERT_TRUE(phone.Start({Telvano(), "--headless", "--audio", "null"}, home / "phone.txt", {{"TELVANO_HOME", h}}));
    if (c.refused) {
      EXPECT_EQ(phone.WaitExit(10s), 1);
      EXPECT_NE(phone.Output().find(c.says), std::string::npos) << phone.Output();
      EXPECT_EQ(ListeningPhone(h), 0);
      struct stat st;
      EXPECT_NE(lstat((run + "/telvano.sock").c_str(), &st), 0);
      continue;
    }
    ASSERT_TRUE(test::WaitUntil([&] { return ListeningPhone(h) == phone.pid(); }, 10s)) << phone.Output();
    EXPECT_TRUE(Logged(h, c.says)) << test::PhoneLogText(h);
    // Nothing was made where a link pointed.
    struct stat st;
    EXPECT_NE(lstat((elsewhere + "/telvano.sock").c_str(), &st), 0);
    // A later start reaches this phone instead of becoming a second one.
    std::string out;
    EXPECT_EQ(RunTelvano(h, {"-hold"}, &out), 0) << out;
    EXPECT_TRUE(Logged(h, "Command line: hold\r\n"));
    EXPECT_EQ(CountLogged(h, "Telvano Run\r\n"), 1u);
    EXPECT_EQ(RunTelvano(h, {"-exit"}), 0);
    EXPECT_EQ(phone.WaitExit(3s), 0) << phone.Output();
  }
}

// A running copy that takes the command line but never answers (it is
// closing, or hung): the second start says so and fails, so that a script
// can tell.
TEST(SingleInstance, HandOverWithoutAnswerFails) {
  test::TempDir home;
  const std::string& h = home.path();
  ASSERT_EQ(mkdir((h + "/run").c_str(), 0700), 0);
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath(h).c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  test::ChildProcess start;
  ASSERT_TRUE(start.Start({Telvano(), "-dial", "123"}, home / "start.txt", {{"TELVANO_HOME", h}}));
  // Takes the block and closes the connection unanswered.
  const int connection = accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::vector<char> block(40000);
  EXPECT_EQ(recv(connection, block.data(), block.size(), 0), 33284);
  close(connection);
  EXPECT_EQ(start.WaitExit(5s), 1);
  EXPECT_NE(start.Output().find("did not answer"), std::string::npos) << start.Output();
  close(listener);
}

TEST(SingleInstance, LogonStartsAndTheFirstStartMarker) {
  test::TempDir home;
  const std::string& h = home.path();
  // The very first start at logon closes again at once.
  std::string out;
  EXPECT_EQ(RunTelvano(h, {"--headless", "--audio", "null", "-logon"}, &out), 0) << out;
  EXPECT_TRUE(Logged(h, "Closing Telvano\r\n"));
  EXPECT_EQ(test::ReadFile(home / "user.reg").find("InstallWizRun"), std::string::npos);

  // A plain first start runs the first-start steps and writes the marker
  // and the start-up command template.
  test::ChildProcess phone;
  ASSERT_TRUE(phone.Start({Telvano(), "--headless", "--audio", "null"}, home / "phone.txt", {{"TELVANO_HOME", h}}));
  ASSERT_TRUE(test::WaitUntil([&] { return Logged(h, "Restarting so settings take effect.\r\n"); }, 10s));
  EXPECT_TRUE(Logged(h, "setup wizard"));
  std::string user = test::ReadFile(home / "user.reg");
  EXPECT_NE(user.find("\"InstallWizRun\"=\"1\""), std::string::npos) << user;
  EXPECT_NE(user.find("\"Run\"=\"\\\"" + Telvano()), std::string::npos) << user;
  EXPECT_EQ(RunTelvano(h, {"-exit"}), 0);
  EXPECT_EQ(phone.WaitExit(3s), 0);

  // Later logon starts run hidden.
  test::ChildProcess logon;
  ASSERT_TRUE(logon.Start({Telvano(), "--headless", "--audio", "null", "-logon"}, home / "logon.txt",
                          {{"TELVANO_HOME", h}}));
  ASSERT_TRUE(test::WaitUntil([&] { return ListeningPhone(h) == logon.pid(); }, 10s)) << logon.Output();
  EXPECT_TRUE(Logged(h, "Hide window: headless, there is no window\r\n"));
  EXPECT_EQ(RunTelvano(h, {"-exit"}), 0);
  EXPECT_EQ(logon.WaitExit(3s), 0);
}

TEST(SingleInstance, ModeMarkerAndSetupName) {
  test::TempDir dir;
  auto copyWith = [&](const std::string& name, const std::string& tail) {
    std::string path = dir / name;
    std::filesystem::copy_file(Telvano(), path);
    std::ofstream(path, std::ios::app | std::ios::binary) << tail;
    chmod(path.c_str(), 0755);
    return path;
  };
  struct Case {
    std::string file;
    int status;
    const char* output;
  } cases[] = {
      {copyWith("telvano-setup", ""), 1,
       "Installation file corrupt.\n\nA checksum error was detected in your install file, please redownload file "
       "and install again."},
      // An installer mark without the archive in front of it.
      {copyWith("installer", std::string("\xF0\xF0\x0F\x0F", 4)), 1, "Installation file corrupt."},
      // Started without a command, the uninstaller hands over to its copy.
      {copyWith("uninstaller", std::string("\x0F\x0F\xF0\xF0", 4)), 0, ""},
  };
  std::filesystem::create_directories(dir / "tmp");
  for (const Case& c : cases) {
    test::ChildProcess run;
    ASSERT_TRUE(run.Start({c.file, "--headless", "--audio", "null"}, dir / "out.txt",
                          {{"TELVANO_HOME", dir / "home"}, {"TMPDIR", dir / "tmp"}, {"DISPLAY", ""},
                           {"TELVANO_INSTALL_SCOPE", "user"}, {"HOME", dir / "home"},
                           {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}));
    EXPECT_EQ(run.WaitExit(10s), c.status) << c.file;
    EXPECT_NE(run.Output().find(c.output), std::string::npos) << run.Output();
    EXPECT_EQ(ListeningPhone(dir / "home"), 0);
  }
  EXPECT_EQ(test::ReadFile(dir / "tmp/uninst"), test::ReadFile(dir / "uninstaller"));
}

// The setup file as a user runs it (unattended: "LQUIET" leaves only the
// installing page, which finishes by itself), in a home of its own.
TEST(Installer, SetupFileInstallsStartsThePhoneAndItsEntriesWork) {
  test::TempDir dir;
  const std::string home = dir / "home";
  const std::map<std::string, std::string> env = {
      {"HOME", home},           {"XDG_DATA_HOME", home + "/.local/share"}, {"XDG_CONFIG_HOME", home + "/.config"},
      {"TMPDIR", dir / "tmp"},  {"TELVANO_HOME", dir / "settings"},        {"LQUIET", "1"},
      {"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ""},                   {"WAYLAND_DISPLAY", ""},
      {"TELVANO_INSTALL_SCOPE", "user"}};
  std::filesystem::create_directories(dir / "tmp");
  test::ChildProcess setup;
  ASSERT_TRUE(setup.Start({test::BinaryPath("telvano-setup")}, dir / "setup.txt", env));
  ASSERT_EQ(setup.WaitExit(180s), 0) << setup.Output();

  const std::string program = home + "/.local/opt/telvano/telvano";
  const std::string image = test::ReadFile(program);
  ASSERT_GT(image.size(), 4u);
  EXPECT_EQ(image.substr(image.size() - 4), std::string(4, '\0'));
  EXPECT_EQ(std::filesystem::read_symlink(home + "/.local/bin/telvano"), program);
  // The installed phone started for its first time, with its window module
  // beside it; "-exit" from a later start closes it.
  pid_t phone = 0;
  EXPECT_TRUE(test::WaitUntil([&] { return (phone = ListeningPhone(dir / "settings")) != 0; }, 30s))
      << test::PhoneLogText(dir / "settings");
  test::ChildProcess exit;
  ASSERT_TRUE(exit.Start({program, "-exit"}, dir / "exit.txt", env));
  EXPECT_EQ(exit.WaitExit(20s), 0) << exit.Output();
  if (phone != 0) {
    EXPECT_TRUE(test::WaitUntil([&] { return ProcessGone(phone); }, 20s));
  }

  test::ChildProcess version;
  ASSERT_TRUE(version.Start({program, "--version"}, dir / "version.txt", env));
  EXPECT_EQ(version.WaitExit(10s), 0);
  EXPECT_EQ(version.Output(), "Telvano 2.02\n");

  // The autostart entry, run as a session manager would, starts the phone
  // hidden ("-logon").
  const std::string autostart = test::ReadFile(home + "/.config/autostart/telvano.desktop");
  const std::string exec = "\nExec=\"" + program + "\" -logon\n";
  ASSERT_NE(autostart.find(exec), std::string::npos) << autostart;
  test::ChildProcess logon;
  ASSERT_TRUE(logon.Start({program, "-logon"}, dir / "logon.txt", env));
  EXPECT_TRUE(test::WaitUntil([&] { return ListeningPhone(dir / "settings") == logon.pid(); }, 30s))
      << logon.Output();
  test::ChildProcess exit2;
  ASSERT_TRUE(exit2.Start({program, "-exit"}, dir / "exit2.txt", env));
  EXPECT_EQ(exit2.WaitExit(20s), 0);
  EXPECT_EQ(logon.WaitExit(20s), 0);

  test::ChildProcess validate;
  ASSERT_TRUE(validate.Start({"desktop-file-validate", home + "/.local/share/applications/telvano.desktop"},
                             dir / "validate.txt"));
  EXPECT_EQ(validate.WaitExit(20s), 0) << validate.Output();
  EXPECT_TRUE(std::filesystem::exists(home + "/.local/share/icons/hicolor/scalable/apps/telvano.svg"));
  EXPECT_TRUE(std::filesystem::exists(home + "/.local/opt/telvano/telvano-window.so"));
}

}  // namespace
}  // namespace telvano
