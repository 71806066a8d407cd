// A component download in the real progress window: its bar moves, and the
// window's Cancel button stops the download at once, leaving no file.

#include "ui/updates/maker_downloads.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QProgressBar>
#include <QTimer>

#include <chrono>
#include <filesystem>

#include "qt_test_app.h"
#include "support/test_env.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {
namespace {

// A single connect to loopback, closed again at once without sending. The script takes this probe
// as a client too: its recv returns empty, its sends soon fail with OSError, and it goes back to
// accept for the real download.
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

// A hidden window counts as none, so nullptr after the download also means that nothing is left on
// screen.
QDialog* ProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "LProgressDialog" && w->isVisible()) return static_cast<QDialog*>(w);
  return nullptr;
}

TEST(MakerDownloadsWindow, CancelButtonStopsTheDownloadAndLeavesNoFile) {
  test::TempDir dir;
  const int port = test::FreeTcpPort();
  const std::string script = dir / "slow.py";
  // 1000 bytes with a pause of 5 ms after each take at least 5 seconds to send. A return within
  // the 3 seconds checked below can therefore only come from stopping early.
  test::WriteFile(script,
                  "import socket, sys, time\n"
                  "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                  "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(5)\n"
                  "while True:\n"
                  "    c, _ = s.accept(); c.recv(4096)\n"
                  "    c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: 1000\\r\\n\\r\\n')\n"
                  "    try:\n"
                  "        for i in range(1000):\n"
                  "            c.sendall(b'x'); time.sleep(0.005)\n"
                  "    except OSError: pass\n"
                  "    c.close()\n");
  test::ChildProcess server;
  ASSERT_TRUE(server.Start({"python3", script, std::to_string(port)}, dir / "slow.log"));
  // Start does not mean that Python has bound the port yet, so the download waits until a
  // connection succeeds.
  ASSERT_TRUE(test::WaitUntil([&] { return Accepts(port); }, std::chrono::seconds(10)));
  std::filesystem::create_directories(dir / "tmp");
  ComponentSource source;
  source.downloadHost = "127.0.0.1:" + std::to_string(port);
  source.tempFolder = dir / "tmp";
  source.keyring = dir / "none.gpg";

  std::string title;
  int barSeen = 0;
  QTimer poll;
  poll.setInterval(20);
  // DownloadAndRunWithProgress does not return until the download is over, so the test acts from
  // this timer while that call handles events. The title and bar value are copied out because the
  // window is gone by the time they are checked.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QDialog* window = ProgressWindow();
    if (!window) return;
    title = window->windowTitle().toStdString();
    barSeen = FindControl<QProgressBar>(window, 102)->value();
    if (barSeen >= 5) FindControl<QAbstractButton>(window, kIdCancel)->click();
  });
  poll.start();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DownloadAndRunWithProgress(nullptr, "Installing Pellora", source, "pellorasetup"), kDownloadCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(title, "Installing Pellora");
  EXPECT_GE(barSeen, 5);
  EXPECT_LT(barSeen, 60);
  // The folder is made before the download because is_empty throws on a path that does not exist.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
  EXPECT_EQ(ProgressWindow(), nullptr);
}

}  // namespace
}  // namespace telvano
