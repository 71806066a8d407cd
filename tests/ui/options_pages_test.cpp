// The options sheet's Audio, Network, Hold/Record, Control and Other pages
// and the advanced server and hot-key dialogs, driven through their
// controls over a real settings store: field, input, what OK stores or
// the warning at the field.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "foundation/clock.h"
#include "foundation/registry_item_list.h"
#include "foundation/settings_keys.h"
#include "media/device/audio_system.h"
#include "options_fixture.h"
#include "qt_test_app.h"
#include "support/pulse_server.h"
#include "phone/tones/factory_tones.h"
#include "ui/controls/key_capture.h"
#include "ui/controls/level_slider.h"
#include "ui/options/advanced_line_dialog.h"

namespace telvano {
namespace {

// QAbstractButton::click does nothing on a disabled button, so the enabled check turns a silent
// no-op into a failure. A failed ASSERT returns from this helper only; the calling test runs on.
void Click(QWidget* page, int id) {
  auto* button = FindControl<QAbstractButton>(page, id);
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(button->isEnabled()) << id;
  button->click();
}

// setCurrentIndex does not emit activated, which QComboBox keeps for a choice made by the user, so
// it is emitted here. It is sent even when the index was already current, just as when a user
// picks the same entry again.
void Select(QWidget* page, int id, int index) {
  auto* list = FindControl<QComboBox>(page, id);
  list->setCurrentIndex(index);
  emit list->activated(index);
}

QStringList Entries(QWidget* page, int id) {
  QStringList out;
  auto* list = FindControl<QComboBox>(page, id);
  for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
  return out;
}

// A TCP port that takes connections while the object lives.
class Listener {
 public:
  // Port 0 lets the system pick a free port, and getsockname then reads back which one it was.
  // Nothing calls accept: the kernel completes connections for a listening socket by itself, up to
  // the backlog, which is enough for a connection test.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

using PagesTest = OptionsFixture;

// ---- Advanced Sip Server Settings ------------------------------------------

TEST_F(PagesTest, AdvancedServerSettingsStoreTheChoiceOrWarn) {
  using namespace advanced_id;
  // warning is compared as a prefix, so a row can give the whole text or just the title. The last
  // four fields are what the store must hold afterwards; for a refused row they are the values
  // from before OK.
  struct Case {
    int server;
    QString outbound;
    int auth;
    QString authId;
    std::string warning;  // empty: accepted
    int useOutbound, useAuth;
    std::string storedOutbound, storedAuthId;
  };
  // The first row shows that spaces around the server are trimmed, while a space inside it is
  // refused. 70000 is refused because a port ends at 65535. An accepted row stores 1 for another
  // server and 2 for none, and the old address is replaced only in the first of these.
  const Case cases[] = {
      {kOtherServer, " proxy.example.com:5080 ", kDefaultAuth, "", "", 1, 0, "proxy.example.com:5080", ""},
      {kOtherServer, "", kDefaultAuth, "", "Invalid Outbound Server: Please enter the outbound server address that you want to use.", 0, 0, "old.example.com", ""},
      {kOtherServer, "proxy example.com", kDefaultAuth, "", "Invalid Outbound Server", 0, 0, "old.example.com", ""},
      {kOtherServer, "proxy.example.com:70000", kDefaultAuth, "", "Invalid Outbound Server", 0, 0, "old.example.com", ""},
      // "Do not use" keeps the stored server.
      {kNoServer, "", kDefaultAuth, "", "", 2, 0, "old.example.com", ""},
      {kSameServer, "", kOtherAuth, "", "Invalid Default Authentication ID: Please enter the default authentication id that you want to use.", 0, 0, "old.example.com", ""},
      {kSameServer, "", kOtherAuth, "alice@example.com", "", 0, 1, "old.example.com", "alice@example.com"},
      {kSameServer, "", kOtherAuth, "ali\tce", "Invalid Characters", 0, 0, "old.example.com", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outbound.toStdString() + "|" + c.authId.toStdString());
    // Each row starts from the same state: an old server address on file, but no choice stored.
    // Without this reset, a value stored by one accepted row would decide what the next dialog
    // shows.
    settings.WriteUserText("Line2", "OutboundServer", "old.example.com");
    settings.DeleteUserValue("Line2", "UseOutboundServer");
    settings.DeleteUserValue("Line2", "UseAuthentication");
    settings.DeleteUserValue("Line2", "AuthID");
    AdvancedLineDialog dialog(settings, "Line2");
    CreateModeless(dialog, nullptr, &AdvancedLineDialog::Template)->show();
    QWidget* w = dialog.window();
    // With no choice stored, the dialog starts on "same server" and its address field is disabled.
    // The click on c.server must therefore come before the typing.
    EXPECT_TRUE(FindControl<QAbstractButton>(w, kSameServer)->isChecked());
    EXPECT_FALSE(FindControl(w, kOutboundServer)->isEnabled());
    Click(w, c.server);
    if (c.server == kOtherServer) Type(w, kOutboundServer, c.outbound);
    Click(w, c.auth);
    if (c.auth == kOtherAuth) Type(w, kAuthId, c.authId);
    dialog.Command(kIdOk, kNotifyClicked);
    // window() is null once OK has closed the dialog, so a dialog that is still open means the
    // input was refused.
    EXPECT_EQ(dialog.window() == nullptr, c.warning.empty());
    if (!c.warning.empty()) {
      EXPECT_EQ(Warning().substr(0, c.warning.size()), c.warning);
    }
    // 0 is also the default passed here, so a refused row passes whether the value is absent or 0.
    EXPECT_EQ(settings.ReadUserInt("Line2", "UseOutboundServer", 0), c.useOutbound);
    EXPECT_EQ(settings.ReadUserInt("Line2", "UseAuthentication", 0), c.useAuth);
    EXPECT_EQ(settings.ReadUserText("Line2", "OutboundServer", ""), c.storedOutbound);
    EXPECT_EQ(settings.ReadUserText("Line2", "AuthID", ""), c.storedAuthId);
  }
}

TEST_F(PagesTest, RestoreDefaultsStoresNothingUntilOk) {
  using namespace advanced_id;
  settings.WriteUserInt("DefaultLine", "UseOutboundServer", 1);
  settings.WriteUserText("DefaultLine", "OutboundServer", "proxy.example.com");
  settings.WriteUserInt("DefaultLine", "UseAuthentication", 1);
  settings.WriteUserText("DefaultLine", "AuthID", "auth");
  AdvancedLineDialog dialog(settings, "DefaultLine");
  CreateModeless(dialog, nullptr, &AdvancedLineDialog::Template)->show();
  EXPECT_EQ(FieldText(dialog, kOutboundServer), "proxy.example.com");
  Click(dialog.window(), kRestoreDefaults);
  EXPECT_TRUE(Checked(dialog, kSameServer));
  EXPECT_TRUE(Checked(dialog, kDefaultAuth));
  EXPECT_EQ(FieldText(dialog, kOutboundServer), "");
  // The button has changed the controls only: the store still holds 1 although the dialog now
  // shows the defaults.
  EXPECT_EQ(settings.ReadUserInt("DefaultLine", "UseOutboundServer", 0), 1);
  dialog.Command(kIdOk, kNotifyClicked);
  // The default of 9 tells a stored 0 from a missing value. OK must write the 0, not merely remove
  // the entry.
  EXPECT_EQ(settings.ReadUserInt("DefaultLine", "UseOutboundServer", 9), 0);
  EXPECT_EQ(settings.ReadUserInt("DefaultLine", "UseAuthentication", 9), 0);
}

// The Lines page opens the dialog for the shown entry; after OK its
// button says the entry has advanced settings, in bold.
TEST_F(PagesTest, LinesPageAdvancedButtonMarksAModifiedEntry) {
  Open(kOptionsStartLines);
  QWidget* lines = Page(kLinesPageIndex);
  auto* button = FindControl<QPushButton>(lines, lines_id::kAdvanced);
  EXPECT_EQ(button->text(), "Advanced Line Settings");
  bool seen = false;
  // The dialog is modal, so the Click below returns only after it has closed. The closing steps
  // must be queued beforehand; they run from the dialog's own event loop. seen then proves that
  // the expected dialog really came up.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->windowTitle() != AdvancedLineDialog::kTitle) return;
    seen = true;
    FindControl<QAbstractButton>(modal, advanced_id::kNoServer)->click();
    FindControl<QAbstractButton>(modal, kIdOk)->click();
  });
  Click(lines, lines_id::kAdvanced);
  EXPECT_TRUE(seen);
  // 2 is the stored form of "do not use an outbound server", as in the table of the first test.
  EXPECT_EQ(settings.ReadUserInt("DefaultLine", "UseOutboundServer", 0), 2);
  EXPECT_EQ(button->text(), "Advanced Line Settings [Modified]");
  EXPECT_TRUE(button->font().bold());
  // Shown again after a change elsewhere: the caption follows.
  Page(kAudioPageIndex);
  // Written to the store directly while another page is on show, so the button can learn of it
  // only when its page is shown again.
  settings.WriteUserInt("DefaultLine", "UseOutboundServer", 0);
  Page(kLinesPageIndex);
  EXPECT_EQ(button->text(), "Advanced Line Settings");
  EXPECT_FALSE(button->font().bold());
}

// ---- Audio ------------------------------------------------------------------

TEST_F(PagesTest, AudioDevicesListTheDefaultFirstAndAGoneDeviceSelectsIt) {
  using namespace audio_id;
  ManualClock clock;
  // The "null" backend offers one input and one output with fixed names, so the lists can be
  // compared exactly without any sound hardware. The pointer is set before Open() because the
  // context copies it.
  AudioSystem system({"null", "", "", ""}, clock);
  audio = &system;
  settings.WriteText("Settings", "RecordDeviceDevice", "Null Input");
  settings.WriteText("Settings", "PlayDevice", "USB Headset that was unplugged");
  Open();
  QWidget* page = Page(kAudioPageIndex);
  EXPECT_EQ(Entries(page, kRecordDevice), QStringList({"[Default Sound In]", "Null Input"}));
  EXPECT_EQ(Entries(page, kPlayDevice), QStringList({"[Default Sound Out]", "Null Output"}));
  // The default is entry 0, so "Null Input" is found at 1. The unplugged headset is not in the
  // list and falls back to 0.
  EXPECT_EQ(FindControl<QComboBox>(page, kRecordDevice)->currentIndex(), 1);
  EXPECT_EQ(FindControl<QComboBox>(page, kPlayDevice)->currentIndex(), 0);
  // The inputs of the device: the mixer entry, then empty lines up to 10.
  const QStringList channels = Entries(page, kRecordChannel);
  ASSERT_EQ(channels.size(), 10);
  EXPECT_EQ(channels[0], "Windows Record Mixer");
  // Channel 0 leaves the inputs alone: the mixer button stands in for the
  // volume; another channel shows the volume.
  EXPECT_FALSE(FindControl(page, kRecordVolume)->isVisibleTo(page));
  EXPECT_TRUE(FindControl(page, kRecordMixer)->isVisibleTo(page));
  // Entry 2 is one of the empty lines, yet it can be chosen, and its index is what gets stored as
  // the channel.
  Select(page, kRecordChannel, 2);
  EXPECT_TRUE(FindControl(page, kRecordVolume)->isVisibleTo(page));
  FindControl<LevelSlider>(page, kRecordVolume)->SetValue(-6);
  FindControl<LevelSlider>(page, kPlayVolume)->SetValue(40);  // clamped to +12
  // The ring device list is disabled until the box for a different ring device is ticked, so the
  // click must come before the selection.
  EXPECT_FALSE(FindControl(page, kRingDevice)->isEnabled());
  Click(page, kDifferentRingDevice);
  EXPECT_TRUE(FindControl(page, kRingDevice)->isEnabled());
  Select(page, kRingDevice, 1);
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_EQ(settings.ReadUserText("Settings", "RecordDeviceDevice", ""), "Null Input");
  // The chosen device is read from both the user and the machine settings, since applying must
  // leave it in each of them.
  EXPECT_EQ(settings.ReadMachineText("Settings", "RecordDeviceDevice", ""), "Null Input");
  // Applying stores the fallback that was shown, so the name of the unplugged headset is replaced
  // even though nobody touched that list.
  EXPECT_EQ(settings.ReadUserText("Settings", "PlayDevice", ""), "[Default Sound Out]");
  EXPECT_EQ(settings.ReadUserText("Settings", "RingPlayDevice", ""), "Null Output");
  EXPECT_EQ(settings.ReadUserInt("Settings", "RecordDeviceChannel", 0), 2);
  EXPECT_EQ(settings.ReadUserInt("Settings", "RecordVolume", 0), -6);
  EXPECT_EQ(settings.ReadUserInt("Settings", "PlayVolume", 0), 12);
  EXPECT_TRUE(settings.ReadUserBool("Settings", "UseDifRingDevice", false));
  test::SaveShot(options->sheet(), "options_audio");
}

// On a sound server the lists hold the server's devices by their
// descriptions.
TEST_F(PagesTest, AudioDevicesOfASoundServerByTheirDescriptions) {
  using namespace audio_id;
  test::PulseServer server(home);
  // A reason that is not empty means there is no sound server to test against, and the test is
  // skipped instead of failing.
  if (!server.reason().empty()) GTEST_SKIP() << server.reason();
  SystemClock clock;
  AudioSystem system({"pulse", "", "", server.address()}, clock);
  ASSERT_EQ(system.backendName(), "pulse") << system.notice();
  audio = &system;
  settings.WriteText("Settings", "RecordDeviceDevice", "Monitor of TelvanoTestSink");
  Open();
  QWidget* page = Page(kAudioPageIndex);
  EXPECT_EQ(Entries(page, kPlayDevice), QStringList({"[Default Sound Out]", "TelvanoTestSink"}));
  const QStringList inputs = Entries(page, kRecordDevice);
  // Only a lower bound is checked for the inputs, and the stored device is then compared by its
  // text, so the test does not depend on how many inputs there are or on their order after the
  // default.
  ASSERT_GE(inputs.size(), 2);
  EXPECT_EQ(inputs[0], "[Default Sound In]");
  EXPECT_EQ(FindControl<QComboBox>(page, kRecordDevice)->currentText(), "Monitor of TelvanoTestSink");
  // value(0) gives an empty string for an empty list, where indexing would stop the program on an
  // assertion in a debug build of Qt.
  EXPECT_EQ(Entries(page, kRecordChannel).value(0), "Windows Record Mixer");
  EXPECT_GE(Entries(page, kRecordChannel).size(), 10);
}

// Stored "Quality" and echo settings, the choice shown, what OK stores.
TEST_F(PagesTest, AudioQualityAndCommunicationDevice) {
  using namespace audio_id;
  struct Case {
    const char* quality;  // null: absent
    int shown;
    int stored;
  };
  // Three choices stand for the whole range, with 50 as the dividing point. A stored 49 shows the
  // lower bandwidth choice and becomes 30 on OK, even if nobody touches the page; 51 likewise
  // becomes 70. A missing value and text that is not a number both count as the lower choice.
  const Case cases[] = {
      {nullptr, kLowerBandwidth, 30}, {"50", kDefaultQuality, 50}, {"49", kLowerBandwidth, 30},
      {"51", kHigherQuality, 70},     {"abc", kLowerBandwidth, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality ? c.quality : "absent");
    // Removes what the row before stored, so that the row with no quality really starts without
    // one.
    settings.DeleteUserValue("SIP", "Quality");
    if (c.quality) settings.WriteUserText("SIP", "Quality", c.quality);
    Open();
    QWidget* page = Page(kAudioPageIndex);
    EXPECT_TRUE(FindControl<QAbstractButton>(page, c.shown)->isChecked());
    ASSERT_TRUE(options->sheet().Apply());
    EXPECT_EQ(settings.ReadUserInt("SIP", "Quality", 0), c.stored);
  }
  // A stored USB phone choice is shown, but without its component it is
  // stored as off.
  settings.WriteText("Settings", "UseEchoCancellation", "0");
  settings.WriteText("Settings", "UseYLHandsets", "1");
  Open();
  EXPECT_TRUE(FindControl<QAbstractButton>(Page(kAudioPageIndex), kUsbPhone)->isChecked());
  ASSERT_TRUE(options->sheet().Apply());
  // The default here is true, so the check passes only if false was really stored; a missing value
  // would fail it.
  EXPECT_FALSE(settings.ReadBool("Settings", "UseYLHandsets", true));
  EXPECT_FALSE(settings.ReadBool("Settings", "UseEchoCancellation", true));
  settings.WriteText("Settings", "UseEchoCancellation", "1");

  // Echo cancellation on shows the speakers; the headset turns it off.
  Open();
  QWidget* page = Page(kAudioPageIndex);
  EXPECT_TRUE(FindControl<QAbstractButton>(page, kSpeakersEcho)->isChecked());
  EXPECT_FALSE(FindControl(page, kUsbPhone)->isEnabled());  // no USB phone component
  // This takes the selection from the speakers' choice, which is why UseEchoCancellation reads
  // false afterwards.
  Click(page, kHeadset);
  // One click toggles the box, and the value stored is false, so gain control starts out switched
  // on.
  Click(page, kAgc);
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_FALSE(settings.ReadBool("Settings", "UseEchoCancellation", true));
  EXPECT_FALSE(settings.ReadBool("Settings", "UseYLHandsets", true));
  EXPECT_FALSE(settings.ReadBool("Settings", "UseAGC", true));
}

// ---- Network ----------------------------------------------------------------

TEST_F(PagesTest, NetworkAddressDiscoveryFieldsStoreOrWarn) {
  using namespace network_id;
  // stun and fixed are set independently, and every field is typed into in each row. This lets a
  // row hold bad text in a part that is switched off.
  struct Case {
    bool stun;
    QString stun1, stun2;
    bool fixed;
    QString publicIp, sipPort, rtpPort;
    std::string warning;  // empty: accepted
  };
  const Case cases[] = {
      {true, "stun.example.com", "", false, "", "5069", "8000", ""},
      {true, "", "", false, "", "5069", "8000",
       "Invalid STUN Server: Please enter a valid STUN server address.\r\nThe default value is stun.stunprotocol.org"},
      {true, "stun example.com", "", false, "", "5069", "8000", "Invalid STUN Server"},
      {true, "stun.example.com", "stun2.example.com:99999", false, "", "5069", "8000", "Invalid STUN Server"},
      {false, QString(200, QChar(0xE9)), "", false, "", "5069", "8000", "Entry Too Long"},  // 400 bytes
      {false, "", "", true, "203.0.113.7", "5070", "9000", ""},
      {false, "", "", true, "300.0.113.7", "5070", "9000", "Invalid Public IP Address"},
      {false, "", "", true, "203.0.113", "5070", "9000", "Invalid Public IP Address"},
      {false, "", "", true, "203.0.113.7", "0", "9000", "Invalid External SIP Port"},
      {false, "", "", true, "203.0.113.7", "5070", "65535", "Invalid External RTP Port"},
      // Not chosen: bad mapped values are not checked and not stored.
      {false, "", "", false, "junk", "-1", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stun1.left(30).toStdString() + "|" + c.publicIp.toStdString() + "|" + c.sipPort.toStdString());
    Open();
    QWidget* page = Page(kNetworkPageIndex);
    // setChecked puts the box in the wanted state whatever the page loaded. A click would only
    // toggle it, and each row finds the settings left by the one before.
    FindControl<QAbstractButton>(page, kStun)->setChecked(c.stun);
    FindControl<QAbstractButton>(page, kStatic)->setChecked(c.fixed);
    Type(page, kStunServer1, c.stun1);
    Type(page, kStunServer2, c.stun2);
    Type(page, kPublicIp, c.publicIp);
    Type(page, kStaticSipPort, c.sipPort);
    Type(page, kStaticRtpPortBase, c.rtpPort);
    // Apply returns false when a page refuses its input, so a row with a warning must also keep
    // the sheet from being accepted.
    EXPECT_EQ(options->sheet().Apply(), c.warning.empty());
    EXPECT_EQ(Warning().substr(0, c.warning.size()), c.warning);
    // "STUN" is stored before its server is checked.
    EXPECT_EQ(settings.ReadMachineInt("SIP", "STUN", -1), c.stun ? 1 : 0);
    if (c.warning.empty()) {
      // The default "-" tells a stored empty server from one that was never stored; the rows with
      // STUN off store an empty one.
      EXPECT_EQ(settings.ReadText("SIP", "STUNServer1", "-"), c.stun1.toStdString());
      EXPECT_EQ(settings.ReadInt("SIP", "STATIC", -1), c.fixed ? 1 : 0);
      if (c.fixed) {
        EXPECT_EQ(settings.ReadText("SIP", "STATICPublicIP", ""), c.publicIp.toStdString());
        EXPECT_EQ(settings.ReadInt("SIP", "STATICSIPPort", 0), c.sipPort.toInt());
        EXPECT_EQ(settings.ReadInt("SIP", "STATICRTPPortBase", 0), c.rtpPort.toInt());
      }
    }
    settings.DeleteUserValue("SIP", "STATICSIPPort");
  }
  // A fresh phone shows STUN off on this page.
  settings.DeleteUserValue("SIP", "STUN");
  settings.WriteMachineText("SIP", "STUN", "");
  Open();
  EXPECT_FALSE(FindControl<QAbstractButton>(Page(kNetworkPageIndex), kStun)->isChecked());
}

TEST_F(PagesTest, TraceSwitchesTakeEffectAtOkAndViewLogsOpensTheFolder) {
  using namespace network_id;
  ManualClock clock;
  SipTrace sipTrace(clock, home.path());
  trace = &sipTrace;
  Open();
  QWidget* page = Page(kNetworkPageIndex);
  // The RTP switch cannot be clicked until the SIP trace is on, so the order of the two clicks
  // below matters.
  EXPECT_FALSE(FindControl(page, kRtpTrace)->isEnabled());
  // This context has no runNetworkWizard, and the button is disabled. The next test supplies one
  // and can click it.
  EXPECT_FALSE(FindControl(page, kNetworkWizard)->isEnabled());
  test::SaveShot(options->sheet(), "options_network");
  Click(page, kSipTrace);
  Click(page, kRtpTrace);
  EXPECT_FALSE(sipTrace.IsOn());  // not before OK
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_TRUE(sipTrace.IsOn());
  EXPECT_TRUE(sipTrace.IsAudioOn());
  EXPECT_TRUE(settings.ReadBool("Settings", "SipTraceOn", false));
  EXPECT_TRUE(settings.ReadBool("Settings", "SipTraceAudioOn", false));

  Open();
  page = Page(kNetworkPageIndex);
  Click(page, kViewLogs);
  // The folder goes through the link opener, which only records it here, so no file manager is
  // started.
  EXPECT_EQ(opened, std::vector<std::string>{home.path() + "/logs"});
  // This sheet was opened after the trace was stored as on, so a single click turns it off. The
  // RTP switch is not touched, yet the audio trace must end with it.
  Click(page, kSipTrace);  // off: the RTP switch goes with it
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_FALSE(sipTrace.IsOn());
  EXPECT_FALSE(sipTrace.IsAudioOn());
}

// The networking wizard starts from the page as shown (applied first) and
// the page shows what it found.
TEST_F(PagesTest, NetworkWizardRunsOnTheAppliedPageAndThePageIsLoadedAgain) {
  using namespace network_id;
  int runs = 0;
  // Open() builds its own context, so the sheet is made by hand here to add the wizard callback.
  OptionsContext context = Context();
  context.runNetworkWizard = [&](QWidget*) {
    ++runs;
    // This runs inside the click on the wizard button, so finding 5090 in the store proves that
    // the page was applied before the wizard started. The UPNP value is then written past the
    // page, which can show it only by loading again.
    EXPECT_EQ(settings.ReadInt("SIP", "Port", 0), 5090);
    settings.WriteInt("SIP", "UPNP", 1);
  };
  options = std::make_unique<OptionsSheet>(context, nullptr, kOptionsStartGeneral);
  options->sheet().show();
  QWidget* page = Page(kNetworkPageIndex);
  Type(page, kSipPort, "0");
  Click(page, kNetworkWizard);  // refused first: the port is bad
  // A refused page must stop the wizard from starting at all, not just show the warning.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(Warning().substr(0, 25), "Invalid Local Port Number");
  Type(page, kSipPort, "5090");
  Click(page, kNetworkWizard);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(FindControl<QAbstractButton>(page, kUpnp)->isChecked());
}

// ---- Hold/Record -------------------------------------------------------------

TEST_F(PagesTest, HoldRecordFieldsStoreOrWarn) {
  using namespace hold_record_id;
  Listener server;
  // A port that was free and that nobody listens on, so connecting to it is refused. The Listener
  // above is the opposite case and must live until the last row has run.
  const std::string closed = "127.0.0.1:" + std::to_string(test::FreeTcpPort());
  const std::string folder = home.path() + "/recordings";
  std::filesystem::create_directories(folder);
  // The warning "asked" is a marker, not a text to compare: it means that a question is put to the
  // user and no balloon is expected.
  struct Case {
    int recording;
    std::string folder, recordServer, accessCode;
    int hold;
    std::string holdServer;
    std::string warning;  // empty: accepted
  };
  // Nothing stored yet: the default folder is shown, and made at OK.
  Open();
  EXPECT_EQ(FindControl<QLineEdit>(Page(kHoldRecordPageIndex), kFolder)->text().toStdString(), home.path() + "/Recordings");
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/Recordings"));
  EXPECT_EQ(settings.ReadUserText("Recorder", "Folder", ""), home.path() + "/Recordings");

  // The order of the rows matters at the end of the test. The row with "c0de" is the only accepted
  // one that records to a server, and its access code must still be stored when the loop is over.
  // The later rows record to wave files and leave the code alone although their own code field is
  // empty.
  const Case cases[] = {
      {kWaveFiles, folder, "", "", kHoldFile, "", ""},
      {kWaveFiles, "", "", "", kHoldFile, "", "Invalid Folder: Please enter a valid folder that you want to store the call recordings."},
      {kWaveFiles, home.path() + "/missing/folder", "", "", kHoldFile, "", "Invalid Folder: This folder cannot be written to."},
      {kRecordServer, folder, "", "code", kHoldFile, "", "Invalid Server: Please enter a valid Corvessa Recording Server.\r\nThe default is: localhost:4080"},
      {kRecordServer, folder, server.address(), "", kHoldFile, "", "Invalid Access Code: Please enter the access code for the Corvessa VoIP Line."},
      {kRecordServer, folder, "rec server", "code", kHoldFile, "", "Invalid Server"},
      {kRecordServer, folder, server.address(), "c0de", kHoldFile, "", ""},
      {kWaveFiles, folder, "", "", kHoldServer, "", "Invalid Pellora Server: Please enter a valid Pellora server name and port.\r\nThe default value is localhost:606"},
      {kWaveFiles, folder, "", "", kHoldServer, server.address(), ""},
      // Unreachable, and No to installing it: the sheet stays on the page.
      {kWaveFiles, folder, "", "", kHoldServer, closed, "asked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + "|" + c.recordServer + "|" + c.holdServer);
    // Each row starts with recording to files and hold music from a file, whatever the row before
    // stored. The questions are cleared as well, so that exactly one can be expected below.
    settings.DeleteUserValue("Recorder", "Corvessalink");
    settings.WriteText("Settings", "UsePelloraServer", "0");
    asked.clear();
    Open();
    QWidget* page = Page(kHoldRecordPageIndex);
    Click(page, c.recording);
    Type(page, kFolder, QString::fromStdString(c.folder));
    Type(page, kRecordServerHost, QString::fromStdString(c.recordServer));
    Type(page, kAccessCode, QString::fromStdString(c.accessCode));
    Click(page, c.hold);
    Type(page, kHoldServerHost, QString::fromStdString(c.holdServer));
    const bool accepted = options->sheet().Apply();
    EXPECT_EQ(accepted, c.warning.empty());
    if (c.warning == "asked") {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].substr(0, 56), "Connection Failed: Unable to connect to the Pellora On-H");
      EXPECT_EQ(options->sheet().currentIndex(), kHoldRecordPageIndex);
      // The fixture answers No by default. The server address is stored even so, but the switch
      // that would use it stays off.
      EXPECT_FALSE(settings.ReadBool("Settings", "UsePelloraServer", true));
      EXPECT_EQ(settings.ReadText("Settings", "PelloraServer", ""), closed);
    } else if (!c.warning.empty()) {
      EXPECT_EQ(Warning().substr(0, c.warning.size()), c.warning);
    } else {
      EXPECT_EQ(settings.ReadUserBool("Recorder", "Corvessalink", false), c.recording == kRecordServer);
      EXPECT_EQ(settings.ReadBool("Settings", "UsePelloraServer", false), c.hold == kHoldServer);
      // The folder is compared only for wave files; with a recording server the field is not what
      // was chosen.
      if (c.recording == kWaveFiles) {
        EXPECT_EQ(settings.ReadUserText("Recorder", "Folder", ""), c.folder);
      }
      if (c.recording == kRecordServer) {
        // Read gives the code back in plain text, while the file on disk must not contain it.
        // Checking both shows that the code is protected and still usable.
        EXPECT_EQ(settings.Read(setting::kCorvessaAccessCode), c.accessCode);
        EXPECT_EQ(UserHive().find(c.accessCode), std::string::npos);  // stored protected
      }
    }
  }
  // The access code is never shown; OK without typing keeps it.
  settings.WriteUserBool("Recorder", "Corvessalink", true);
  Open();
  QWidget* page = Page(kHoldRecordPageIndex);
  EXPECT_TRUE(FindControl<QAbstractButton>(page, kRecordServer)->isChecked());
  EXPECT_EQ(FindControl<QLineEdit>(page, kAccessCode)->text(), "");
  test::SaveShot(options->sheet(), "options_hold_record");
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_EQ(settings.Read(setting::kCorvessaAccessCode), "c0de");
}

// ---- Control and the Hot-Key Assignment dialog ------------------------------

TEST_F(PagesTest, HotKeysAreAddedChangedAndDeleted) {
  using namespace hot_key_id;
  // The list is made once and asked again after each step, so Numbers() has to reflect the store
  // as it is at that moment.
  const RegistryItemList list(settings, kHotkeyListName);
  // The dialog as the user fills it: capture a key, choose a command,
  // type a number; then OK. Its warning, or "" when it closed.
  int command = 1;
  QString number = "bob";
  std::string dialogWarning;
  Context();
  // Takes the place of the modal dialog and returns true when OK closed it. It captures command,
  // number and dialogWarning by reference, so each step below sets them and then clicks Add or
  // Change. A capturedKey of 0 skips the key button and leaves the dialog's own key as it is.
  auto run = [&](HotKeyDialog& dialog, QWidget* owner) {
    CreateModeless(dialog, owner, &HotKeyDialog::Template)->show();
    QWidget* w = dialog.window();
    if (capturedKey) Click(w, kChangeKey);
    Select(w, kCommand, command);
    FindControl<QComboBox>(w, kCallNumber)->setEditText(number);
    dialog.Command(kIdOk, kNotifyClicked);
    if (!dialog.window()) return true;
    // The warning is read while the dialog is still open; Cancel comes after it and then closes
    // the refused dialog.
    dialogWarning = Warning();
    dialog.Command(kIdCancel, kNotifyClicked);
    return false;
  };
  Open();
  options.reset();
  OptionsContext context = Context();
  context.runHotKeyDialog = run;
  options = std::make_unique<OptionsSheet>(context, nullptr, kOptionsStartGeneral);
  options->sheet().show();
  QWidget* page = Page(kControlPageIndex);
  auto* rows = FindControl<QTreeWidget>(page, control_id::kHotkeys);
  // There is no row yet that could be changed, so the button starts disabled.
  EXPECT_FALSE(FindControl(page, control_id::kChange)->isEnabled());

  // No key yet: refused at the key.
  Click(page, control_id::kAdd);
  EXPECT_EQ(dialogWarning, "Hot-key Required: Please click here to assign the hot-key.");
  // "Call..." without a number.
  capturedKey = kKeyCtrl | kKeyShift | 0x74;  // F5
  number = "";
  Click(page, control_id::kAdd);
  EXPECT_EQ(dialogWarning.substr(0, 15), "Number Required");
  // Two refused dialogs must not leave an item behind or use up a number, so the next one added
  // gets 0.
  EXPECT_TRUE(list.Numbers().empty());

  number = " bob ";
  Click(page, control_id::kAdd);
  ASSERT_EQ(list.Numbers(), std::vector<int>{0});
  EXPECT_EQ(settings.ReadMachineInt(list.ItemKey(0), "Key", 0), 0x60074);
  EXPECT_EQ(settings.ReadMachineInt(list.ItemKey(0), "Command", -1), 1);
  // The spaces typed around the number are trimmed before it is stored, and the row's text shows
  // the trimmed form too.
  EXPECT_EQ(settings.ReadMachineText(list.ItemKey(0), "CommandTo", ""), "bob");
  ASSERT_EQ(rows->topLevelItemCount(), 1);
  EXPECT_EQ(rows->topLevelItem(0)->text(0).toStdString(), KeyText(0x60074));
  EXPECT_EQ(rows->topLevelItem(0)->text(1), "Call... to \"bob\"");

  capturedKey = kKeyAlt | 0x41;
  command = 3;  // Answer: no number stored
  Click(page, control_id::kAdd);
  ASSERT_EQ(list.Numbers(), (std::vector<int>{0, 1}));
  // The default text tells a missing value from an empty one: a command without a number must not
  // write CommandTo at all, although " bob " was still typed into the field.
  EXPECT_EQ(settings.ReadMachineText(list.ItemKey(1), "CommandTo", "<absent>"), "<absent>");
  EXPECT_EQ(rows->topLevelItem(1)->text(1), "Answer");
  test::SaveShot(options->sheet(), "options_control");

  // Change the first; then delete it without a question.
  rows->setCurrentItem(rows->topLevelItem(0));
  // With no key to capture, only the command is changed. The item must keep both its number and
  // its key.
  capturedKey = 0;
  command = 4;
  Click(page, control_id::kChange);
  EXPECT_EQ(settings.ReadMachineInt(list.ItemKey(0), "Command", -1), 4);
  EXPECT_EQ(settings.ReadMachineInt(list.ItemKey(0), "Key", 0), 0x60074);  // kept
  rows->setCurrentItem(rows->topLevelItem(0));
  Click(page, control_id::kDelete);
  // The remaining item keeps number 1; numbers are not closed up after a deletion.
  EXPECT_EQ(list.Numbers(), std::vector<int>{1});
  EXPECT_EQ(rows->topLevelItemCount(), 1);
  EXPECT_TRUE(asked.empty());
  // MaxID is not a count. Items 0 and 1 were added, which brought it to 2, and deleting one does
  // not lower it.
  EXPECT_EQ(settings.ReadMachineInt("Hotkey\\Details", "MaxID", 0), 2);
}

// The key comes from the key capture dialog as the user presses it.
TEST_F(PagesTest, HotKeyDialogTakesTheKeyFromTheCaptureDialog) {
  using namespace hot_key_id;
  // The number -1 asks for a new item, as the title confirms. The empty string among the recent
  // numbers must be left out of the list, so three entries become two.
  HotKeyDialog dialog(settings, -1, {"201", "", "bob@example.com"}, &CaptureKey);
  CreateModeless(dialog, nullptr, &HotKeyDialog::Template)->show();
  EXPECT_EQ(dialog.window()->windowTitle(), "Add New Hot-Key");
  EXPECT_EQ(FindControl<QLabel>(dialog.window(), kKeyText)->text(), kNoKeyText);
  EXPECT_EQ(Entries(dialog.window(), kCallNumber), QStringList({"201", "bob@example.com"}));
  EXPECT_FALSE(FindControl(dialog.window(), kCallNumber)->isEnabled());  // command 0
  // Queued before the click because the capture dialog holds up the Click call until it has a key.
  // The timer fires in the dialog's own event loop and presses Ctrl+Shift+F5, which must give the
  // same 0x60074 as in the test above.
  QTimer::singleShot(0, [] {
    if (QWidget* modal = QApplication::activeModalWidget())
      QTest::keyClick(modal, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
  });
  Click(dialog.window(), kChangeKey);
  EXPECT_EQ(FindControl<QLabel>(dialog.window(), kKeyText)->text().toStdString(), KeyText(0x60074));
  dialog.Command(kIdOk, kNotifyClicked);
  // Stops the test if the dialog is still open, since number() is used below to find the item that
  // OK created.
  ASSERT_EQ(dialog.window(), nullptr);
  const RegistryItemList list(settings, kHotkeyListName);
  EXPECT_EQ(settings.ReadMachineInt(list.ItemKey(dialog.number()), "Key", 0), 0x60074);
  // The stored command is 0, so the default of -1 is needed to show that it was written.
  EXPECT_EQ(settings.ReadMachineInt(list.ItemKey(dialog.number()), "Command", -1), 0);
}

// ---- Other --------------------------------------------------------------------

TEST_F(PagesTest, OtherPageFieldsStoreOrWarn) {
  using namespace other_id;
  struct Case {
    bool redirect;
    QString other, redirectTo;
    bool listed;
    QString allowed;
    std::string warning;
  };
  // The lists and numbers are checked only for the option that is chosen. A space inside a number
  // is refused, a comma between callers is accepted, and a line break between them is an invalid
  // character. The long texts are compared in full, the short ones by their title.
  const Case cases[] = {
      {true, "", "", false, "", "Invalid Number: Please enter the number that you want to redirect all emergency calls to."},
      {true, "0118", "5551234", false, "", ""},
      {true, "01 18", "5551234", false, "", "Invalid SIP Number"},
      {false, "", "", true, "", "Invalid Number List: Please enter the list of numbers (seperated with comma) that you want to allow incoming intercom."},
      {false, "", "", true, "201,202", ""},
      {false, "", "", true, "201\n202", "Invalid Characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other.toStdString() + "|" + c.redirectTo.toStdString() + "|" + c.allowed.toStdString());
    // Removed so that the true read after Apply must come from this row and not from an earlier
    // one.
    settings.DeleteUserValue("Settings", "EnableKeyTone");
    Open();
    QWidget* page = Page(kOtherPageIndex);
    FindControl<QAbstractButton>(page, kKeyTone)->setChecked(true);
    FindControl<QAbstractButton>(page, kRedirectEmergency)->setChecked(c.redirect);
    Type(page, kOtherEmergency, c.other);
    Type(page, kRedirectTo, c.redirectTo);
    Select(page, kEmergencyLine, 2);
    Click(page, c.listed ? kAllowListed : kAllowAll);
    Type(page, kAllowedCallers, c.allowed);
    EXPECT_EQ(options->sheet().Apply(), c.warning.empty());
    EXPECT_EQ(Warning().substr(0, c.warning.size()), c.warning);
    // The key tone is stored first, whatever is refused after it.
    EXPECT_TRUE(settings.ReadUserBool("Settings", "EnableKeyTone", false));
    // The line is stored as the index chosen above, and AllowAll is the opposite of the "listed
    // only" choice.
    if (c.warning.empty()) {
      EXPECT_EQ(settings.ReadUserBool("Settings", "EnableEmergencyMap", false), c.redirect);
      EXPECT_EQ(settings.ReadUserText("Settings", "EmergencyMap", ""), c.redirectTo.toStdString());
      EXPECT_EQ(settings.ReadUserInt("Settings", "EmergencyLine", 0), 2);
      EXPECT_EQ(settings.ReadUserBool("Intercom", "AllowAll", true), !c.listed);
      EXPECT_EQ(settings.ReadUserText("Intercom", "Allow", ""), c.allowed.toStdString());
    }
  }
}

// Run at logon is the autostart entry: every user's, or this user's only.
TEST_F(PagesTest, RunAtLogonWritesTheAutostartEntryItShows) {
  using namespace other_id;
  const std::string user = home.path() + "/h/.config/autostart/telvano.desktop";
  const std::string system = systemAutostart + "/telvano.desktop";
  // The steps build on each other and must stay in this order. The first writes the entry for
  // every user, the second has to remove it while writing the one for this user, and the third
  // removes that one too. system and user say which files exist after each step.
  struct Step {
    bool run;
    int whom;  // 0 any user, 1 this user
    bool system, user;
  } steps[] = {{true, 0, true, false}, {true, 1, false, true}, {false, 1, false, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.run) + " " + std::to_string(s.whom));
    Open();
    QWidget* page = Page(kOtherPageIndex);
    FindControl<QAbstractButton>(page, kRunAtLogon)->setChecked(s.run);
    Select(page, kRunForWhom, s.whom);
    // Adds the balloon's text to the failure message, so that a refusal shows its reason.
    ASSERT_TRUE(options->sheet().Apply()) << Warning();
    EXPECT_EQ(std::filesystem::exists(system), s.system);
    EXPECT_EQ(std::filesystem::exists(user), s.user);
    if (s.user) {
      // The entry must start the program from the context with its path in quotes and pass it
      // -logon.
      EXPECT_NE(test::ReadFile(user).find("Exec=\"/opt/telvano/telvano\" -logon"), std::string::npos);
    }
    // Opened again, the page shows what is there.
    Open();
    page = Page(kOtherPageIndex);
    EXPECT_EQ(FindControl<QAbstractButton>(page, kRunAtLogon)->isChecked(), s.run);
    // With the entry off there is no file that could say for whom it was, so the choice is
    // compared only while it is on.
    if (s.run) {
      EXPECT_EQ(FindControl<QComboBox>(page, kRunForWhom)->currentIndex(), s.whom);
    }
  }
  // Every user's folder cannot be written: refused, with the way out.
  test::WriteFile(home.path() + "/blocked", "");
  systemAutostart = home.path() + "/blocked/autostart";
  Open();
  QWidget* page = Page(kOtherPageIndex);
  FindControl<QAbstractButton>(page, kRunAtLogon)->setChecked(true);
  Select(page, kRunForWhom, 0);
  EXPECT_FALSE(options->sheet().Apply());
  EXPECT_EQ(Warning().substr(0, 13), "Run at Logon:");
}

TEST_F(PagesTest, TonesAreReplacedAndResetAndRecentCallsDeleted) {
  using namespace other_id;
  const std::string tones = settings.ReadFolder(kSystemTonesFolder);
  InstallFactoryTones(tones);
  // Spoils one of the installed tones, so that the reset below has something to repair.
  test::WriteFile(tones + "/Busy.wav", "not a wave file");
  const std::string mine = home.path() + "/mine/MyRing.wav";
  std::filesystem::create_directories(home.path() + "/mine");
  // 50000 samples of two bytes make 100000 bytes of sound, so a copy that stopped after its first
  // block would not match.
  const std::string myBytes = EncodeWave(std::vector<int16_t>(50000, 1000), 8000);  // several blocks
  test::WriteFile(mine, myBytes);
  settings.WriteUserText("Recent", "RecentCall3", "bob");
  Open();
  QWidget* page = Page(kOtherPageIndex);
  auto* list = FindControl<QTreeWidget>(page, kTones);
  ASSERT_EQ(list->topLevelItemCount(), 6);
  EXPECT_FALSE(FindControl(page, kChangeTone)->isEnabled());
  // Picks the tone by its name, so the test does not depend on the order of the rows. If no row
  // has the name, the selection stays as it was.
  auto select = [&](const QString& name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == name) list->setCurrentItem(list->topLevelItem(i));
  };
  select("Busy");
  EXPECT_TRUE(FindControl(page, kChangeTone)->isEnabled());
  EXPECT_FALSE(FindControl(page, kPlay)->isEnabled());  // no player here
  // Lets pending paint and layout events run, so that the picture shows the new selection.
  QApplication::processEvents();
  test::SaveShot(options->sheet(), "options_other");
  options->other().ToneCommand(kResetTone);
  // Compared with a freshly encoded factory tone byte by byte, so the reset must restore the exact
  // file, not just a playable one.
  EXPECT_EQ(test::ReadFile(tones + "/Busy.wav"), EncodeWave(FactoryToneSamples("Busy"), kFactoryToneRate));
  select("Ringing");
  chosenPath = mine;
  options->other().ToneCommand(kLoadTone);
  EXPECT_EQ(test::ReadFile(tones + "/Ringing.wav"), myBytes);
  // The folder of the chosen file is stored under ToneDir, without the file's name. Neither the
  // reset nor the replacement asks the user anything.
  EXPECT_EQ(settings.ReadText("Settings", "ToneDir", ""), home.path() + "/mine");
  EXPECT_TRUE(asked.empty());

  // The same button is pressed twice with different answers: Cancel must keep the entry and only
  // Ok deletes it. Both presses ask, so two questions are recorded.
  answer = QMessageBox::Cancel;
  Click(page, kDeleteRecent);
  EXPECT_EQ(settings.ReadUserText("Recent", "RecentCall3", ""), "bob");
  answer = QMessageBox::Ok;
  Click(page, kDeleteRecent);
  EXPECT_EQ(settings.ReadUserText("Recent", "RecentCall3", "<absent>"), "<absent>");
  // An ASSERT, because the next line reads the second element and would be out of range if a
  // question were missing.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "Confirm Delete: Are you sure you want to delete all recent contacts from the call list?");
}

}  // namespace
}  // namespace telvano
