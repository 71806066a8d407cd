#include <gtest/gtest.h>

#include <vector>

#include "foundation/registry_item_list.h"
#include "foundation/settings_store.h"
#include "platform/fs/files.h"
#include "support/test_env.h"

namespace telvano {
namespace {

constexpr const char* kPreset =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Orrisfield\\Telvano\\AutoIntercom\\Details]\n\"MaxID\"=\"2\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Orrisfield\\Telvano\\AutoIntercom\\Details\\0]\n\"Name\"=\"R\"\n"
    "\"Number\"=\"100\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Orrisfield\\Telvano\\AutoIntercom\\Details\\1]\n\"Name\"=\"S\"\n"
    "\"Number\"=\"101\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Orrisfield\\Telvano\\Settings]\n\"Preset\"=\"admin\"\n";

std::vector<std::string> Names(const SettingsStore& store) {
  RegistryItemList list(store, "AutoIntercom");
  std::vector<std::string> out;
  for (int n : list.Numbers()) out.push_back(store.ReadMachineText(list.ItemKey(n), "Name", ""));
  return out;
}

// The user edits the administrator's list: deletes "R", adds "T".
void EditList(const SettingsStore& store) {
  RegistryItemList list(store, "AutoIntercom");
  list.Delete(list.ItemAt(0));
  int n = list.Allocate();
  store.WriteMachineText(list.ItemKey(n), "Name", "T");
  store.WriteMachineText(list.ItemKey(n), "Number", "102");
  store.WriteMachineText("Settings", "Own", "mine");
}

class MachineOverlayTest : public ::testing::Test {
 protected:
  MachineOverlayTest() { test::WriteFile(paths_.machineHive, kPreset); }

  // A machine hive this process cannot rewrite, whoever runs it (root
  // ignores file modes): its lock is a folder, which no one can open
  // for writing.
  void RefuseMachineWrites() {
    ASSERT_TRUE(platform::MakeDirectories(paths_.machineHive + ".lock/held", 0700));
  }

  test::TempDir dir_;
  HomePaths paths_ = HomePaths::Under(dir_.path());
};

TEST_F(MachineOverlayTest, RefusedMachineWritesSurviveARestartInTheUsersOverlay) {
  RefuseMachineWrites();
  EditList(SettingsStore(paths_));

  SettingsStore restarted(paths_);
  EXPECT_EQ(Names(restarted), (std::vector<std::string>{"T", "S"}));
  EXPECT_EQ(restarted.ReadMachineText("Settings", "Own", ""), "mine");
  EXPECT_EQ(restarted.ReadMachineText("Settings", "Preset", ""), "admin");  // presets still show through
  EXPECT_EQ(test::ReadFile(paths_.machineHive), kPreset);
  EXPECT_TRUE(platform::FileExists(dir_ / "machine-overlay.reg"));
}

TEST_F(MachineOverlayTest, AWritableMachineHiveTakesTheWritesItself) {
  EditList(SettingsStore(paths_));
  SettingsStore restarted(paths_);
  EXPECT_EQ(Names(restarted), (std::vector<std::string>{"T", "S"}));
  EXPECT_NE(test::ReadFile(paths_.machineHive).find("\"Own\"=\"mine\""), std::string::npos);
  EXPECT_FALSE(platform::FileExists(paths_.machineOverlay));
}

TEST_F(MachineOverlayTest, OverlaySitsBesideTheUserHive) {
  EXPECT_EQ(HomePaths::Under("/x").machineOverlay, "/x/machine-overlay.reg");
  HomePaths env = HomePaths::FromEnvironment();
  if (env.homeDir.empty()) {
    EXPECT_EQ(env.machineOverlay.substr(0, env.machineOverlay.rfind('/')), env.userHive.substr(0, env.userHive.rfind('/')));
  }
}

}  // namespace
}  // namespace telvano
