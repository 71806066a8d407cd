// The phone with its window on a private X server: the tool bar's Address
// Book button opens the address book, Ctrl+N adds a contact whose address
// is a sipp callee, and the contact menu's Dial calls it; the call is
// answered and hung up from the phone window.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "contacts/address_book.h"
#include "e2e/phone_process.h"
#include "support/peers.h"
#include "support/phone_logs.h"

namespace telvano::e2e {
namespace {

int FreeDisplay() {
  for (int n = 400 + getpid() % 50; n < 500; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return n;
  return -1;
}

// The field `name` ("x,y,w,h") of the window's last picture record.
std::string LastField(const std::string& folder, const std::string& name) {
  std::istringstream in(test::ReadFile(folder + "/window.txt"));
  std::string line, found;
  while (std::getline(in, line)) {
    const size_t at = line.find("|" + name + "=");
    if (at == std::string::npos) continue;
    const size_t start = at + name.size() + 2;
    found = line.substr(start, line.find('|', start) - start);
  }
  return found;
}

// sipp as the callee: rings, answers with G.711, waits for the BYE.
const std::string kCallee = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee">
<recv request="INVITE"/>
<send><![CDATA[
SIP/2.0 180 Ringing
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:service@[local_ip]:[local_port]>
Content-Length: 0

]]></send>
<send retrans="500"><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:service@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=service 1 1 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
<recv request="ACK"/>
<recv request="BYE"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)";

class Display {
 public:
  explicit Display(std::string display) : display_(std::move(display)) {}
  std::string XdoTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess run;
    std::filesystem::remove(out_ / "xdotool.txt");
    if (!run.Start(argv, out_ / "xdotool.txt", {{"DISPLAY", display_}})) return "";
    run.WaitExit(10s);
    return run.Output();
  }
  std::string Window(const std::string& title) {
    std::string id = XdoTool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    return id.substr(0, id.find('\n'));
  }
  bool WaitWindow(const std::string& title) {
    return test::WaitUntil([&] { return !Window(title).empty(); }, 10s);
  }
  // Focuses the window titled `title` and sends key names or text.
  bool Keys(const std::string& title, const std::vector<std::string>& keys, bool text = false) {
    const std::string id = Window(title);
    if (id.empty()) return false;
    XdoTool({"windowfocus", "--sync", id});
    for (const std::string& k : keys) XdoTool({text ? "type" : "key", "--delay", "20", k});
    return true;
  }
  // Clicks the centre of "x,y,w,h" inside the window titled `title`.
  bool Click(const std::string& title, const std::string& place) {
    int x, y, w, h;
    if (std::sscanf(place.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return false;
    const std::string id = Window(title);
    if (id.empty()) return false;
    XdoTool({"mousemove", "--window", id, std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "1"});
    return true;
  }

 private:
  std::string display_;
  test::TempDir out_;
};

TEST(WindowAddressBook, OpenFromTheToolBarAddAContactAndDialIt) {
  if (!test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  if (!test::HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  const int number = FreeDisplay();
  ASSERT_GE(number, 0);
  const std::string display = ":" + std::to_string(number);
  test::TempDir scratch;
  test::ChildProcess x;
  ASSERT_TRUE(x.Start({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, scratch / "xvfb.txt"));
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); },
                              10s))
      << x.Output();

  // sipp waits for the call.
  const int sippPort = test::FreeUdpPort();
  const int sippMedia = test::FreeEvenUdpPortPair();
  test::FreeEvenUdpPortPair();  // sipp binds four media ports
  test::ChildProcess sipp;
  ASSERT_TRUE(test::StartSipp(sipp, scratch, kCallee, "127.0.0.1:5060", sippPort,
                              {"-mp", std::to_string(sippMedia), "-trace_msg", "-message_file", scratch / "sipp.log"},
                              60));

  test::TempDir home;
  SettingsStore store(HomePaths::Under(home.path()));
  store.WriteUserInt("SIP", "Port", test::FreeUdpPort());
  store.WriteUserInt("SIP", "RTPPortBase", test::FreeEvenUdpPortPair());
  store.WriteUserInt("SIP", "STUN", 0);
  store.WriteUserInt("Settings", "UseEchoCancellation", 0);
  store.WriteUserText("DefaultLine", "UserName", "bob");
  // Not a first start: no setup wizard.
  store.WriteUserInt("Settings", "InstallWizRun", 1);
  const std::string pictures = test::BinaryPath("artifacts/window_address_book");
  std::filesystem::remove_all(pictures);
  WriteToneWav(home / "mic.wav", 1000, 30);
  test::ChildProcess phone;
  ASSERT_TRUE(phone.Start({Telvano(), "--local-address", "127.0.0.1", "--audio", "file", "--mic-file", home / "mic.wav",
                           "--speaker-file", home / "speaker.wav"},
                          home / "out.txt",
                          {{"TELVANO_HOME", home.path()},
                           {"DISPLAY", display},
                           {"WAYLAND_DISPLAY", ""},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"TELVANO_SCREENSHOT_DIR", pictures}}));
  auto log = [&] { return test::PhoneLogText(home.path()); };
  ASSERT_TRUE(test::WaitUntil([&] { return log().find("SIP Private IP is: ") != std::string::npos; }, 15s))
      << log() << phone.Output();
  ASSERT_TRUE(test::WaitUntil([&] { return !LastField(pictures, "addressbook").empty() &&
                                           LastField(pictures, "addressbook") != "-"; },
                              10s))
      << phone.Output();

  Display screen(display);
  ASSERT_TRUE(screen.Click("Telvano", LastField(pictures, "addressbook")));
  ASSERT_TRUE(screen.WaitWindow("Address Book")) << phone.Output();

  // Ctrl+N: a new contact with the sipp callee's address.
  const std::string address = "sip:service@127.0.0.1:" + std::to_string(sippPort);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        screen.Keys("Address Book", {"ctrl+n"});
        return !screen.Window("Add New Contact").empty();
      },
      10s));
  screen.Keys("Add New Contact", {"Sippy"}, true);
  screen.Keys("Add New Contact", {"Tab"});
  screen.Keys("Add New Contact", {address}, true);
  screen.Keys("Add New Contact", {"Return"});
  const std::string contacts = store.UserDataFolder() + "/contacts.ini";
  ASSERT_TRUE(test::WaitUntil([&] { return AddressBook(contacts).Count() == 1; }, 10s))
      << test::ReadFile(contacts) << phone.Output();
  EXPECT_EQ(AddressBook(contacts).Read().PhoneOf(0), address);

  // The new contact's row is selected; Contact > Dial (the fourth item).
  screen.Keys("Address Book", {"alt+c", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(test::WaitUntil([&] { return log().find("Call answered") != std::string::npos; }, 15s))
      << log() << sipp.Output();

  // Hang up from the phone window (Ctrl+H: the address book covers part
  // of it); sipp's scenario ends with the BYE.
  ASSERT_TRUE(screen.Keys("Telvano", {"ctrl+h"}));
  EXPECT_EQ(sipp.WaitExit(15s), 0) << sipp.Output() << test::ReadFile(scratch / "sipp.log");
  EXPECT_NE(test::ReadFile(scratch / "sipp.log").find("INVITE " + address), std::string::npos);
  test::WriteFile(pictures + "/activity-log.txt", log());

  phone.Signal(SIGTERM);
  EXPECT_EQ(phone.WaitExit(10s), 0) << phone.Output();
  // Closing the phone kept the window's placement.
  EXPECT_EQ(store.ReadUserInt("AddressDialog", "Width", 0), 537);
  x.Stop();
}

}  // namespace
}  // namespace telvano::e2e
