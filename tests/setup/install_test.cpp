// The setup file and the installation made from it, in a private home:
// what lands where, the mode markers, the tones decoded from MPEG audio,
// the desktop entries, damaged setup files, and the uninstall.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/home_paths.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "media/file/wav_file.h"
#include "phone/tones/factory_tones.h"
#include "setup/install/desktop_integration.h"
#include "setup/install/installation.h"
#include "setup/install/setup_archive.h"
#include "setup/install/uninstallation.h"
#include "support/test_env.h"

namespace telvano::install {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::SourcePath;
using test::WriteFile;

// Runs a program to its end; its exit status.
int RunCommand(const std::vector<std::string>& argv, const std::string& log) {
  test::ChildProcess process;
  if (!process.Start(argv, log)) return -1;
  return process.WaitExit(std::chrono::seconds(30));
}

// Notes what the installer shows and stands in for a user who cancels. SetFraction itself checks
// that the bar never moves back.
class RecordingProgress : public InstallProgress {
 public:
  void SetLine(int line, const std::string& text) override { lines.push_back(std::to_string(line) + " " + text); }
  void SetFraction(double fraction) override {
    EXPECT_GE(fraction, last);
    last = fraction;
  }
  // Counts its own calls and is true on one of them only: with cancelAtBlock 3 the first two calls
  // give false, the third true, later ones false again. At -1 it stays false, since the count
  // starts at 1. The count runs on over several installations in one test.
  bool Cancelled() override { return ++blocks == cancelAtBlock; }
  void ShowError(const std::string& title, const std::string& text) override { errors.push_back(title + ": " + text); }
  std::vector<std::string> lines, errors;
  double last = 0;
  int blocks = 0;
  int cancelAtBlock = -1;
};

// The items of a small setup file: a stand-in program image, the real
// tones as shipped, and small files for the rest.
std::vector<std::string> SampleItems() {
  std::vector<std::string> items(kItemCount);
  // The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
  // is one. The item is 22 + 10000 = 10022 bytes long.
  items[0] = "\x7f" "ELF stand-in program " + std::string(10000, 'p');
  items[1] = "<html><body>manual</body></html>";
  const char* mp3[] = {"Test", "Hold", "Busy", "Ringing", "Calling"};
  // The order is the archive's: items 2 to 6 are Test, Hold, Busy, Ringing and Calling. The items
  // carry no names, so swapping two here would swap the installed tones.
  for (int i = 0; i < 5; ++i) items[2 + i] = ReadFile(SourcePath(std::string("resources/tones/mp3/") + mp3[i] + ".mp3"));
  items[7] = ReadFile(SourcePath("resources/tones/Dialtone.wav"));
  items[8] = "window module";
  items[9] = ReadFile(SourcePath("resources/images/telvano.svg"));
  for (int i = 10; i < 13; ++i) items[i] = "png " + std::to_string(i);
  return items;
}

std::string SetupFileOf(const std::vector<std::string>& items) {
  const std::string& program = items[0];
  // A setup file is the program image with an archive tail behind it. The tail is built from the
  // program's bytes too, so damage in the image can be noticed, as the flipped-byte case checks.
  return program + BuildArchiveTail({reinterpret_cast<const uint8_t*>(program.data()), program.size()}, items);
}

class Installing : public ::testing::Test {
 protected:
  // home is declared first, so the paths below can start from it. The system-wide autostart folder
  // is moved into it as well; otherwise an installation could reach for the real machine's.
  Installing()
      : where(InstallLocationsFor(home / "home", "", "", home / "tmp", false)),
        settings(HomePaths::Under(home / "settings")) {
    fs::create_directories(home / "tmp");
    where.systemAutostart = home / "etc-xdg-autostart";
  }
  InstallResult Install(const std::string& setupBytes) {
    WriteFile(home / "telvano-setup", setupBytes);
    // A second installation in one test starts its bar at the beginning again, and the 1.0 left by
    // the first would make SetFraction fail.
    progress.last = 0;
    return RunInstallation(home / "telvano-setup", where, settings, progress);
  }
  std::string Tones(std::string_view folder) { return settings.ReadFolder(folder); }

  test::TempDir home;
  InstallLocations where;
  SettingsStore settings;
  RecordingProgress progress;
};

TEST_F(Installing, EveryItemLandsInItsPlaceWithTheMarkersAndDesktopEntries) {
  const std::vector<std::string> items = SampleItems();
  InstallResult result = Install(SetupFileOf(items));
  ASSERT_EQ(result.outcome, InstallOutcome::kInstalled) << (progress.errors.empty() ? "" : progress.errors[0]);
  EXPECT_EQ(result.program, home / "home/.local/opt/telvano/telvano");

  // The program is item 0 plus four zero bytes; the uninstaller is item 0
  // plus 0F 0F F0 F0 (bytes in file order).
  EXPECT_EQ(ReadFile(where.program()), items[0] + std::string(4, '\0'));
  EXPECT_EQ(ReadFile(where.uninstaller()), items[0] + "\x0f\x0f\xf0\xf0");
  EXPECT_EQ(fs::status(where.program()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(home / "home/.local/bin/telvano"), where.program());
  EXPECT_EQ(ReadFile(where.installFolder + "/manual.html"), items[1]);
  EXPECT_EQ(ReadFile(where.installFolder + "/telvano-window.so"), items[8]);
  EXPECT_EQ(ReadFile(Tones(kDefaultSystemTonesFolder) + "/Dialtone.wav"), items[7]);

  // Each MPEG tone is a 16-bit PCM WAVE again, at its rate, as long and as
  // loud as the tone it was made from.
  for (const char* tone : {"Test", "Hold", "Busy", "Ringing", "Calling"}) {
    SCOPED_TRACE(tone);
    const std::string wave = ReadFile(Tones(kDefaultSystemTonesFolder) + "/" + tone + ".wav");
    // The header fills 44 bytes: channel count at 22, sample rate at 24, data length at 40,
    // samples from 44 on. The size check keeps these reads inside the string.
    ASSERT_GT(wave.size(), 44u);
    EXPECT_EQ(wave.substr(0, 4), "RIFF");
    EXPECT_EQ(wave.substr(36, 4), "data");
    EXPECT_EQ(static_cast<uint8_t>(wave[22]), 1) << "mono";
    EXPECT_EQ(ReadWord(reinterpret_cast<const uint8_t*>(wave.data()) + 24), 8000u);
    EXPECT_EQ(ReadWord(reinterpret_cast<const uint8_t*>(wave.data()) + 40), wave.size() - 44);
    const std::vector<int16_t> original = FactoryToneSamples(tone);
    const size_t frames = (wave.size() - 44) / 2;
    // MPEG audio comes in whole frames with padding, so the length cannot be expected to match
    // exactly. 8000 * 0.2 allows 1600 samples, or 0.2 s.
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(original.size()), 8000 * 0.2);
    auto rms = [](const int16_t* s, size_t n) {
      double sum = 0;
      for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
      return std::sqrt(sum / static_cast<double>(n));
    };
    const double decodedLevel = rms(reinterpret_cast<const int16_t*>(wave.data() + 44), frames);
    // Lossy coding changes the samples, so the levels are compared instead. 1.5 dB either way lets
    // the decoded tone be about 19 % louder or 16 % quieter.
    EXPECT_NEAR(20 * std::log10(decodedLevel / rms(original.data(), original.size())), 0.0, 1.5);
    // And the system tones folder got its copy.
    EXPECT_EQ(ReadFile(Tones(kSystemTonesFolder) + "/" + tone + ".wav"), wave);
  }

  // The menu entry passes the desktop's own check; icons are in the theme.
  EXPECT_EQ(RunCommand({"desktop-file-validate", where.desktopEntry()}, home / "validate.log"), 0)
      << ReadFile(home / "validate.log") << ReadFile(where.desktopEntry());
  EXPECT_EQ(ReadFile(where.iconTheme + "/scalable/apps/telvano.svg"), items[9]);
  EXPECT_TRUE(fs::exists(where.iconTheme + "/256x256/apps/telvano.png"));
  // One user's installation starts at that user's logon, hidden (-logon).
  const std::string autostart = ReadFile(where.userAutostart + "/telvano.desktop");
  // The newlines on both sides make this match one whole line. The path is quoted and the option
  // stays outside the quotes.
  EXPECT_NE(autostart.find("\nExec=\"" + where.program() + "\" -logon\n"), std::string::npos) << autostart;
  EXPECT_EQ(RunCommand({"desktop-file-validate", where.userAutostart + "/telvano.desktop"}, home / "validate2.log"), 0)
      << ReadFile(home / "validate2.log");
  EXPECT_EQ(settings.Read(setting::kUninstallString), where.uninstaller());
  EXPECT_EQ(progress.lines.front(), "0 Installing Telvano");
  EXPECT_DOUBLE_EQ(progress.last, 1.0);
}

TEST_F(Installing, ReinstallingKeepsTheUsersOwnTonesAndRefreshesTheShippedOnes) {
  ASSERT_EQ(Install(SetupFileOf(SampleItems())).outcome, InstallOutcome::kInstalled);
  // Each folder gets a changed Ringing.wav. The copy in kSystemTonesFolder is the user's to
  // replace and must survive; the one in kDefaultSystemTonesFolder belongs to the shipped set and
  // is written again.
  WriteFile(Tones(kSystemTonesFolder) + "/Ringing.wav", "my own ring");
  WriteFile(Tones(kDefaultSystemTonesFolder) + "/Ringing.wav", "damaged");
  ASSERT_EQ(Install(SetupFileOf(SampleItems())).outcome, InstallOutcome::kInstalled);
  EXPECT_EQ(ReadFile(Tones(kSystemTonesFolder) + "/Ringing.wav"), "my own ring");
  EXPECT_NE(ReadFile(Tones(kDefaultSystemTonesFolder) + "/Ringing.wav"), "damaged");
  // The program was replaced, not appended to twice.
  EXPECT_EQ(ReadFile(where.program()).size(), SampleItems()[0].size() + 4);
}

// A damaged setup file installs nothing at all and says why.
TEST_F(Installing, DamagedSetupFilesInstallNothing) {
  const std::string good = SetupFileOf(SampleItems());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flippedProgram = good, flippedTone = good, wrongMarker = good, pastEnd = good;
  // Offset 100 lies in the run of p, which becomes q there. One changed bit in the image has to be
  // enough to refuse the file.
  flippedProgram[100] ^= 0x01;
  flippedTone[SampleItems()[0].size() + 200] ^= 0x40;
  wrongMarker[good.size() - 1] = 0x00;
  // Item 1's size made larger than the file holds.
  pastEnd[good.size() - kTailBytes + 4] = '\x7f';
  // The last two cases, of 0 and 4 bytes, are too short for a whole tail, so the length has to be
  // checked before anything is read back from the end.
  const Case cases[] = {
      {"flipped byte in the program image", flippedProgram},
      {"flipped byte in a tone", flippedTone},
      {"cut by one byte", good.substr(0, good.size() - 1)},
      {"wrong marker", wrongMarker},
      {"size directory past the end", pastEnd},
      {"empty", ""},
      {"only a marker", good.substr(good.size() - 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The progress object is shared by all cases; without clearing, the second case would count
    // two messages.
    progress.errors.clear();
    EXPECT_EQ(Install(c.bytes).outcome, InstallOutcome::kFailed);
    ASSERT_EQ(progress.errors.size(), 1u);
    EXPECT_EQ(progress.errors[0], std::string("Install Error: ") + kCorruptSetupText);
    EXPECT_FALSE(fs::exists(where.program()));
    EXPECT_FALSE(fs::exists(Tones(kDefaultSystemTonesFolder) + "/Test.wav"));
    EXPECT_FALSE(fs::exists(where.desktopEntry()));
    // Nothing staged is left behind either.
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
      EXPECT_EQ(entry.path().string().find(".installing"), std::string::npos) << entry.path();
  }
}

TEST_F(Installing, CancelStopsWithoutAMessageAndInstallsNothing) {
  // The user gives up at the third Cancelled call. A cancel is the user's own wish, so no error
  // may be shown for it.
  progress.cancelAtBlock = 3;
  EXPECT_EQ(Install(SetupFileOf(SampleItems())).outcome, InstallOutcome::kCancelled);
  EXPECT_TRUE(progress.errors.empty());
  EXPECT_FALSE(fs::exists(where.program()));
}

TEST_F(Installing, UninstallRemovesWhatWasInstalledAndKeepsTheUsersData) {
  ASSERT_EQ(Install(SetupFileOf(SampleItems())).outcome, InstallOutcome::kInstalled);
  // The folder above the system tones is handed to RemoveInstallation and is expected to be gone
  // afterwards, tones included.
  const std::string shared = fs::path(Tones(kSystemTonesFolder)).parent_path();
  const std::string contacts = settings.UserDataFolder() + "/contacts.ini";
  WriteFile(contacts, "[Contacts]\n");
  WriteFile(home / "home/.local/bin/other-program", "keep");
  settings.WriteUserText("Line1", "UserName", "alice");

  RemoveInstallation(where, settings, shared);
  EXPECT_FALSE(fs::exists(where.installFolder));
  EXPECT_FALSE(fs::exists(home / "home/.local/bin/telvano"));
  EXPECT_FALSE(fs::exists(where.desktopEntry()));
  EXPECT_FALSE(fs::exists(where.iconTheme + "/scalable/apps/telvano.svg"));
  EXPECT_FALSE(fs::exists(where.userAutostart + "/telvano.desktop"));
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_EQ(settings.Read(setting::kUninstallString), "");
  // The text gone is the fallback for a missing entry: the stored settings go with the program,
  // while contacts.ini in the user data folder stays.
  EXPECT_EQ(settings.ReadUserText("Line1", "UserName", "gone"), "gone");
  EXPECT_TRUE(fs::exists(contacts));
  EXPECT_EQ(ReadFile(home / "home/.local/bin/other-program"), "keep");
}

TEST(RunAtLogonEntries, ReadAndStoreFollowTheTwoFolders) {
  test::TempDir home;
  InstallLocations where = InstallLocationsFor(home.path(), "", "", "", false);
  where.systemAutostart = home / "system";
  const std::string program = "/opt/tel vano/telvano";
  struct Step {
    RunAtLogon store;
    RunAtLogon read;
    bool system, user;
  } steps[] = {
      {{true, false}, {true, false}, true, false},
      {{true, true}, {true, true}, false, true},
      {{false, false}, {false, false}, false, false},
  };
  // The steps run on the same folders, so each also has to clear up after the one before: the
  // second moves the entry from the system folder to the user's, the third removes it.
  for (const Step& s : steps) {
    EXPECT_TRUE(StoreRunAtLogon(where, s.store, program));
    RunAtLogon read = ReadRunAtLogon(where);
    EXPECT_EQ(read.enabled, s.read.enabled);
    EXPECT_EQ(read.thisUserOnly, s.read.thisUserOnly);
    EXPECT_EQ(fs::exists(where.systemAutostart + "/telvano.desktop"), s.system);
    EXPECT_EQ(fs::exists(where.userAutostart + "/telvano.desktop"), s.user);
  }
  // Both entries present: "any user".
  fs::create_directories(where.systemAutostart);
  fs::create_directories(where.userAutostart);
  WriteFile(where.systemAutostart + "/telvano.desktop", AutostartEntry(program));
  WriteFile(where.userAutostart + "/telvano.desktop", AutostartEntry(program));
  EXPECT_TRUE(ReadRunAtLogon(where).enabled);
  EXPECT_FALSE(ReadRunAtLogon(where).thisUserOnly);
}

// In the last case the path's backslash leaves as four: quoting makes it two and the value's
// escaping doubles each. The double quote leaves as two backslashes and itself. Without arguments
// no space follows the closing quote.
TEST(DesktopEntryExec, ProgramPathsAreQuotedAndEscaped) {
  EXPECT_EQ(DesktopExec("/opt/telvano/telvano", "-logon"), "\"/opt/telvano/telvano\" -logon");
  EXPECT_EQ(DesktopExec("/home/a b/t", ""), "\"/home/a b/t\"");
  // Inside quotes ", `, $ and \ take a backslash, which the value's own
  // escaping doubles; % is doubled.
  EXPECT_EQ(DesktopExec("/x\"y`$z\\w%", ""), "\"/x\\\\\"y\\\\`\\\\$z\\\\\\\\w%%\"");
}

}  // namespace
}  // namespace telvano::install
