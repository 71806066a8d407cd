// Tone files on the speaker player, the key click, and the factory tones.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "media/file/wav_file.h"
#include "media/stream/stream_test_support.h"
#include "phone/tones/factory_tones.h"
#include "phone/tones/system_tones.h"
#include "support/memory_log.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::TempDir;

struct ToneRig {
  explicit ToneRig(const std::string& folder)
      : audio({"null", "", "", ""}, clock),
        speaker(audio, clock, loop),
        click(audio, clock, loop),
        tones(audio, speaker, click, settings, log) {
    SetFolder(folder);
  }
  void SetFolder(const std::string& folder) { settings.WriteText(kFoldersSubkey, kSystemTonesFolder, folder); }
  ManualClock clock;
  AudioSystem audio;
  test::TestGuiLoop loop;
  SoundPlayer speaker;
  SoundPlayer click;
  test::MemorySettings settings;
  test::MemoryLog log;
  SystemTones tones;
};

TEST(SystemTonesTest, FactoryTonesFillAnEmptyFolderAndKeepTheUsersFiles) {
  TempDir dir;
  ToneRig rig(dir / "System Tones");
  EXPECT_EQ(FactoryToneNames(), rig.tones.InstallMissingTones());
  for (const auto& name : FactoryToneNames()) {
    AudioSourceRef tone = OpenWavFile(rig.tones.TonePath(name));
    ASSERT_EQ(kAudioValid, tone->flags()) << name;
    EXPECT_EQ(8000, tone->sampleRate());
    EXPECT_EQ(1, tone->channels());
    EXPECT_GE(tone->End(), 8000) << name;  // at least a second
  }
  // A tone the user replaced stays; a deleted one comes back.
  test::WriteFile(rig.tones.TonePath("Busy"), "mine");
  std::filesystem::remove(rig.tones.TonePath("Hold"));
  EXPECT_EQ(std::vector<std::string>{"Hold"}, rig.tones.InstallMissingTones());
  EXPECT_EQ("mine", test::ReadFile(rig.tones.TonePath("Busy")));
  EXPECT_TRUE(rig.log.Entries().empty());
}

TEST(SystemTonesTest, MissingToneIsLoggedAndPlaysNothing) {
  TempDir dir;
  ToneRig rig(dir.path());
  EXPECT_FALSE(rig.tones.PlayTone("Busy", false, false));
  EXPECT_FALSE(rig.speaker.IsOpen());
  ASSERT_EQ(1u, rig.log.Lines().size());
  EXPECT_EQ("1 Cannot file system file: " + dir.path() + "/Busy.wav", rig.log.Lines()[0]);
  // The ring-back inside calls has its own text.
  EXPECT_TRUE(rig.tones.OpenTone("Calling", kCannotFindSystemFile)->IsSilent());
  EXPECT_EQ("1 Cannot find system file: " + dir.path() + "/Calling.wav", rig.log.Lines()[1]);
  // Paths are cut at 259 characters.
  rig.SetFolder(std::string(255, 'x'));
  EXPECT_EQ(259u, rig.tones.TonePath("Busy").size());
}

TEST(SystemTonesTest, TonesPlayOnTheirDevicesAndLoopedTonesDoNotEnd) {
  TempDir dir;
  ToneRig rig(dir.path());
  rig.tones.InstallMissingTones();
  rig.settings.Write(setting::kPlayDevice, "Null Output");
  rig.settings.Write(setting::kRingPlayDevice, "A card that has gone");
  ASSERT_TRUE(rig.tones.PlayTone("Dialtone", true, false));
  EXPECT_TRUE(rig.speaker.IsOpen());
  EXPECT_EQ(1, rig.speaker.deviceIndex());
  // Ringing goes to "RingPlayDevice": a name no longer present is the default.
  ASSERT_TRUE(rig.tones.PlayTone("Ringing", false, true));
  EXPECT_EQ(0, rig.speaker.deviceIndex());
  // The key click only when enabled, and not on the speaker.
  rig.tones.PlayKeyClick();
  EXPECT_FALSE(rig.click.IsOpen());
  rig.settings.Write(setting::kEnableKeyTone, true);
  rig.tones.PlayKeyClick();
  EXPECT_TRUE(rig.click.IsOpen());
  EXPECT_TRUE(rig.speaker.IsOpen());
  rig.click.Stop();
  rig.speaker.Stop();
}

// Over the phone's own store and log: the named folder is made on first
// use, and the values are read under their stored names.
TEST(SystemTonesTest, StoredSettingsAndTheActivityLog) {
  TempDir dir;
  SettingsStore store(HomePaths::Under(dir.path()));
  ManualClock clock;
  ActivityLog log(clock, dir / "logs");
  AudioSystem audio({"null", "", "", ""}, clock);
  test::TestGuiLoop loop;
  SoundPlayer speaker(audio, clock, loop), click(audio, clock, loop);
  SystemTones tones(audio, speaker, click, store, log);

  EXPECT_EQ(FactoryToneNames(), tones.InstallMissingTones());
  const std::string folder = store.ReadFolder("System Tones");
  EXPECT_EQ("System Tones", std::filesystem::path(folder).filename().string());
  EXPECT_TRUE(std::filesystem::exists(folder + "/Ringing.wav"));

  store.WriteText("Settings", "RingPlayDevice", "Null Output");
  ASSERT_TRUE(tones.PlayTone("Ringing", false, true));
  EXPECT_EQ(1, speaker.deviceIndex());
  speaker.Stop();
  // "EnableKeyTone" is the user's own: a machine preset does not count.
  store.WriteMachineText("Settings", "EnableKeyTone", "1");
  tones.PlayKeyClick();
  EXPECT_FALSE(click.IsOpen());
  store.WriteUserBool("Settings", "EnableKeyTone", true);
  tones.PlayKeyClick();
  EXPECT_TRUE(click.IsOpen());
  click.Stop();

  std::filesystem::remove(folder + "/Busy.wav");
  EXPECT_FALSE(tones.PlayTone("Busy", false, false));
  const std::string logged = test::ReadFile(log.CurrentFilePath());
  EXPECT_NE(std::string::npos, logged.find("Cannot file system file: " + folder + "/Busy.wav")) << logged;
}

// resources/tones/ holds exactly what the generator writes. With
// TELVANO_WRITE_TONES=1 the test writes them instead (after changing the
// generator).
TEST(FactoryTonesTest, ResourceFilesAreTheGeneratorsOutput) {
  std::vector<std::pair<std::string, std::vector<int16_t>>> files;
  for (const auto& name : FactoryToneNames()) files.emplace_back(name, FactoryToneSamples(name));
  files.emplace_back("KeyClick", KeyClickSamples());
  const bool write = std::getenv("TELVANO_WRITE_TONES") != nullptr;
  for (const auto& [name, samples] : files) {
    const std::string path = test::SourcePath("resources/tones/" + name + ".wav");
    const std::string bytes = EncodeWave(samples, kFactoryToneRate);
    if (write) {
      std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Same header; samples equal within one step, so that a last-bit
    // difference of another maths library does not count.
    const std::string stored = test::ReadFile(path);
    ASSERT_EQ(bytes.size(), stored.size()) << path;
    EXPECT_EQ(bytes.substr(0, 44), stored.substr(0, 44)) << path;
    int worst = 0;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
      auto at = [i](const std::string& s) {
        return static_cast<int16_t>(static_cast<uint8_t>(s[i]) | (static_cast<uint8_t>(s[i + 1]) << 8));
      };
      worst = std::max(worst, std::abs(at(bytes) - at(stored)));
    }
    EXPECT_LE(worst, 1) << path << " differs from the generator";
  }
}

// A few properties a listener would notice: cadences, pitches, seamless
// loops, no clipping.
TEST(FactoryTonesTest, CadencesAndPitches) {
  auto rms = [](const std::vector<int16_t>& v, double from, double to) {
    double sum = 0;
    size_t a = static_cast<size_t>(from * 8000), b = static_cast<size_t>(to * 8000);
    for (size_t i = a; i < b; ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(b - a));
  };
  auto crossingsHz = [](const std::vector<int16_t>& v, double from, double to) {
    int n = 0;
    for (size_t i = static_cast<size_t>(from * 8000) + 1; i < static_cast<size_t>(to * 8000); ++i) {
      if ((v[i - 1] < 0) != (v[i] < 0)) ++n;
    }
    return n / 2.0 / (to - from);
  };
  auto busy = FactoryToneSamples("Busy");
  EXPECT_EQ(32000u, busy.size());
  EXPECT_NEAR(425, crossingsHz(busy, 0.05, 0.45), 5);
  EXPECT_GT(rms(busy, 0.1, 0.4), 5000);
  EXPECT_EQ(0, rms(busy, 0.51, 0.99));
  auto ring = FactoryToneSamples("Ringing");
  EXPECT_GT(rms(ring, 0.1, 0.3), 3000);
  EXPECT_EQ(0, rms(ring, 0.41, 0.59));
  auto calling = FactoryToneSamples("Calling");
  EXPECT_EQ(40000u, calling.size());
  EXPECT_EQ(0, rms(calling, 2.01, 4.99));
  // The dial tone's last sample leads into its first without a jump.
  auto dial = FactoryToneSamples("Dialtone");
  EXPECT_EQ(0, dial.front());
  EXPECT_LT(std::abs(dial.back() - dial.front()), 3000);
  for (const auto& name : FactoryToneNames()) {
    int peak = 0;
    for (int16_t x : FactoryToneSamples(name)) peak = std::max(peak, std::abs(static_cast<int>(x)));
    EXPECT_LT(peak, 32000) << name;
    EXPECT_GT(peak, 5000) << name;
  }
  EXPECT_TRUE(FactoryToneSamples("Unknown").empty());
  EXPECT_FALSE(KeyClickSamples().empty());
}

}  // namespace
}  // namespace telvano
