// Components fetched from the maker's hosts: real HTTP servers on
// 127.0.0.1 (Python's http.server and two small misbehaving ones), a test
// keyring made here with gpg, and the signature check with gpgv.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/settings_keys.h"
#include "setup/update/component_download.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Gives the exit status, or -1 when the program could not be started, so comparing with 0 covers
// both failures.
int Run(const std::vector<std::string>& argv, const std::string& log) {
  test::ChildProcess process;
  if (!process.Start(argv, log)) return -1;
  return process.WaitExit(std::chrono::seconds(60));
}

// True once something listens on the port. A refused connect is only a false, so WaitUntil can
// poll this while a server is still starting.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A progress window stand-in: records what it was shown, and cancels once
// `cancelAtBytes` of the bar's scale went by (0: never).
class RecordingProgress : public DownloadProgress {
 public:
  void SetLine(int line, const std::string& text) override { lines.push_back(std::to_string(line) + " " + text); }
  void SetProgress(double fraction) override { highest = std::max(highest, fraction); }
  // True asks the download to stop. The comparison is strict: with cancelAbove 0.02 a bar at
  // exactly 0.02 goes on and one at 0.021 cancels.
  bool PumpMessages() override { return cancelAbove > 0 && highest > cancelAbove; }
  std::vector<std::string> lines;
  double highest = 0;
  double cancelAbove = 0;
};

// A GnuPG home with one signing key; exports its public key.
struct Signer {
  Signer(const test::TempDir& dir, const std::string& name) : home(dir / name) {
    fs::create_directories(home);
    // GnuPG complains about a home that others can read, so the permissions are set before the
    // first command.
    fs::permissions(home, fs::perms::owner_all);
    // Batch mode and loopback pinentry take the passphrase from the command line, so no prompt can
    // hang an unattended run. The key is for signing and does not expire.
    EXPECT_EQ(Run({"gpg", "--batch", "--homedir", home, "--pinentry-mode", "loopback", "--passphrase", "",
                   "--quick-gen-key", name + " <" + name + "@example.test>", "ed25519", "sign", "never"},
                  dir / (name + ".log")),
              0);
  }
  // gpg starts an agent in the background for this home, and it would outlive the test. The log
  // sits beside the home, not in it.
  ~Signer() { Run({"gpgconf", "--homedir", home, "--kill", "gpg-agent"}, home + ".kill.log"); }
  void ExportTo(const std::string& keyring) const {
    ASSERT_EQ(Run({"gpg", "--batch", "--homedir", home, "--yes", "--output", keyring, "--export"}, home + ".exp.log"),
              0);
  }
  void Sign(const std::string& file) const {
    // The detached signature goes to the file's own name plus .sig, which is where the download
    // looks for it. It covers the bytes as they are now, so a later change to the file breaks it.
    ASSERT_EQ(Run({"gpg", "--batch", "--homedir", home, "--yes", "--pinentry-mode", "loopback", "--passphrase", "",
                   "--detach-sign", "--output", file + ".sig", file},
                  home + ".sign.log"),
              0);
  }
  std::string home;
};

// A folder served over HTTP on 127.0.0.1.
struct WebServer {
  WebServer(const test::TempDir& dir, const std::string& name) : root(dir / name), port(test::FreeTcpPort()) {
    fs::create_directories(root + "/components");
    EXPECT_TRUE(process.Start({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                               "--directory", root},
                              dir / (name + ".log")));
    // Start returns before Python listens, so the constructor waits; afterwards a test can
    // download at once.
    EXPECT_TRUE(test::WaitUntil([&] { return Accepts(port); }, std::chrono::seconds(10)));
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string root;
  int port;
  test::ChildProcess process;
};

// A server that answers with headers announcing `length` bytes, then
// sends one byte every `pauseSeconds` (never, with a huge pause).
struct SlowServer {
  SlowServer(const test::TempDir& dir, int length, double pauseSeconds) : port(test::FreeTcpPort()) {
    std::string script = dir / "slow.py";
    // Clients are served one at a time. The readiness probe below is one of them and hangs up
    // without a request, so writing to it can raise OSError; catching that lets the loop go on to
    // the next client instead of ending the script. A cancelled download is handled the same way.
    WriteFile(script,
              "import socket, sys, time\n"
              "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(5)\n"
              "while True:\n"
              "    c, _ = s.accept(); c.recv(4096)\n"
              "    c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: ' + sys.argv[2].encode() + b'\\r\\n\\r\\n')\n"
              "    try:\n"
              "        for i in range(int(sys.argv[2])):\n"
              "            c.sendall(b'x'); time.sleep(float(sys.argv[3]))\n"
              "    except OSError: pass\n"
              "    c.close()\n");
    EXPECT_TRUE(process.Start({"python3", script, std::to_string(port), std::to_string(length),
                               std::to_string(pauseSeconds)},
                              dir / "slow.log"));
    EXPECT_TRUE(test::WaitUntil([&] { return Accepts(port); }, std::chrono::seconds(10)));
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  int port;
  test::ChildProcess process;
};

// Shares one temporary folder, a download folder and a maker key whose public half is the only one
// in the keyring. The temporary folder is declared first because the others are built from its
// path; it is also destroyed last, after the maker's destructor has used it.
class ComponentDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("gpg") || !test::HaveProgram("gpgv")) GTEST_SKIP() << "gpg and gpgv are needed";
    // is_empty throws for a folder that does not exist, so DownloadsEmpty needs this.
    fs::create_directories(downloads);
    maker.ExportTo(keyring);
  }
  // A setup script that records the LQUIET it was started with.
  void PublishSetup(const WebServer& server, const std::string& name, const std::string& marker) {
    // The marker path is fixed when the script is written, while $LQUIET is expanded when it runs.
    // No signature is made here; a test that wants one signs the file afterwards.
    WriteFile(server.root + "/components/" + SetupFileName(name),
              "#!/bin/sh\necho \"$LQUIET\" > '" + marker + "'\n");
  }
  ComponentSource Source(const std::string& first, const std::string& second) const {
    ComponentSource source;
    source.downloadHost = first;
    source.downloadHost2 = second;
    source.tempFolder = downloads;
    source.keyring = keyring;
    return source;
  }
  bool DownloadsEmpty() const { return fs::is_empty(downloads); }

  test::TempDir dir;
  std::string downloads = dir / "tmp";
  std::string keyring = dir / "maker.gpg";
  Signer maker{dir, "maker"};
};

TEST_F(ComponentDownloadTest, SignedSetupRunsWithQuietSetAndLeavesNothingBehind) {
  WebServer server(dir, "web");
  std::string marker = dir / "ran";
  PublishSetup(server, "halvernusb", marker);
  maker.Sign(server.root + "/components/" + SetupFileName("halvernusb"));
  RecordingProgress progress;
  EXPECT_EQ(DownloadAndRun(progress, Source(server.host(), ""), "halvernusb"), kDownloadDone);
  // The setup may still be running when the call returns, and the shell creates the marker before
  // echo fills it, so the wait is for the content and not just for the file.
  ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(marker) && ReadFile(marker) == "1\n"; },
                              std::chrono::seconds(10)));
  EXPECT_EQ(progress.lines, (std::vector<std::string>{"0 Download install-on-demand", "1 halvernusb",
                                                      "0 Running install-on-demand"}));
  EXPECT_DOUBLE_EQ(progress.highest, 1.0);
  EXPECT_TRUE(DownloadsEmpty());
}

TEST_F(ComponentDownloadTest, SetupsThatFailTheCheckAreDeletedAndNeverRun) {
  WebServer server(dir, "web");
  // Signs properly, but with a key that was never exported to the keyring.
  Signer stranger(dir, "stranger");
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> publish;
  } cases[] = {
      {"unsigned", [](const std::string&) {}},
      {"signedbystranger", [&](const std::string& file) { stranger.Sign(file); }},
      {"tamperedaftersigning",
       [&](const std::string& file) {
         // The signature matches the shorter script; the line added afterwards makes it wrong.
         maker.Sign(file);
         WriteFile(file, ReadFile(file) + "echo more\n");
       }},
      {"garbagesignature", [](const std::string& file) { WriteFile(file + ".sig", "not a signature"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string marker = dir / (std::string(c.name) + ".ran");
    PublishSetup(server, c.name, marker);
    c.publish(server.root + "/components/" + SetupFileName(c.name));
    RecordingProgress progress;
    EXPECT_EQ(DownloadAndRun(progress, Source(server.host(), ""), c.name), kDownloadFailed);
    EXPECT_TRUE(DownloadsEmpty());
    EXPECT_EQ(progress.lines.size(), 2u);  // never reached "Running install-on-demand"
    // A setup started by mistake would write its marker in the background, so an immediate look
    // could miss it.
    usleep(200000);
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST_F(ComponentDownloadTest, FailingFirstHostFallsBackToTheSecond) {
  WebServer empty(dir, "first");
  WebServer full(dir, "second");
  int closedPort = test::FreeTcpPort();
  std::string marker = dir / "ran";
  PublishSetup(full, "corvessasetup", marker);
  maker.Sign(full.root + "/components/" + SetupFileName("corvessasetup"));
  // First host: 404 for the setup; a host that refuses connections; a host
  // with the setup but no signature.
  WebServer halfway(dir, "halfway");
  // Only the setup is copied, not its .sig. The download must then go on to the second host
  // although the first delivered a complete file.
  fs::copy_file(full.root + "/components/" + SetupFileName("corvessasetup"),
                halfway.root + "/components/" + SetupFileName("corvessasetup"));
  for (const std::string& first : {empty.host(), "127.0.0.1:" + std::to_string(closedPort), halfway.host()}) {
    SCOPED_TRACE(first);
    // The rounds share one marker; without the removal the second round would find the one left by
    // the first and prove nothing.
    fs::remove(marker);
    RecordingProgress progress;
    EXPECT_EQ(DownloadAndRun(progress, Source(first, full.host()), "corvessasetup"), kDownloadDone);
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(marker); }, std::chrono::seconds(10)));
    EXPECT_TRUE(DownloadsEmpty());
  }
  RecordingProgress progress;
  EXPECT_EQ(DownloadAndRun(progress, Source(empty.host(), empty.host()), "corvessasetup"), kDownloadFailed);
  EXPECT_TRUE(DownloadsEmpty());
}

TEST_F(ComponentDownloadTest, CancelStopsAtOnceAndLeavesNoPartialFile) {
  SlowServer slow(dir, 1000, 0.005);  // five seconds for the whole body
  RecordingProgress progress;
  // Of 1000 bytes 0.02 is 20, reached after about 0.1 s at 5 ms a byte. The limits of two seconds
  // and half the bar leave room for a slow machine and still rule out a full transfer of five
  // seconds.
  progress.cancelAbove = 0.02;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DownloadAndRun(progress, Source(slow.host(), slow.host()), "pellorasetup"), kDownloadCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_GT(progress.highest, 0.02);
  EXPECT_LT(progress.highest, 0.5);
  EXPECT_TRUE(DownloadsEmpty());
}

TEST_F(ComponentDownloadTest, StalledServerIsGivenUpOn) {
  SlowServer stalled(dir, 100, 3600);
  RecordingProgress progress;
  ComponentSource source = Source(stalled.host(), "");
  // One second without data is the longest wait allowed here. The server pauses for an hour
  // between bytes, so the bound of four seconds holds only if this limit ends the download.
  source.limits.stallMs = 1000;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DownloadAndRun(progress, source, "pellorasetup"), kDownloadFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_TRUE(DownloadsEmpty());
}

TEST_F(ComponentDownloadTest, SetupNamesThatCouldLeaveTheFolderAreRefused) {
  RecordingProgress progress;
  for (const char* name : {"", "../x", "a/b", ".hidden"}) {
    EXPECT_EQ(DownloadAndRun(progress, Source("127.0.0.1:1", ""), name), kDownloadFailed) << name;
  }
  EXPECT_TRUE(DownloadsEmpty());
}

TEST(ComponentSourceTest, HostsAreSettingsWithTheMakersDefaults) {
  test::MemorySettings settings;
  ComponentSource source = ComponentSourceFromSettings(settings, "/tmp", "/k.gpg");
  EXPECT_EQ(source.downloadHost, "download.orrisfield.com");
  EXPECT_EQ(source.downloadHost2, "download2.orrisfield.com");
  settings.Write(setting::kMakerDownloadHost, "mirror.example.org:8080");
  // Settings are read when the source is built, so a changed host needs a new one.
  EXPECT_EQ(ComponentSourceFromSettings(settings, "/tmp", "/k.gpg").downloadHost, "mirror.example.org:8080");
  // The port stays in the host part, and SetupFileName adds .run.
  EXPECT_EQ(ComponentUrl("h:81", SetupFileName("edriscasetup")), "http://h:81/components/edriscasetup.run");
}

}  // namespace
}  // namespace telvano
