// The one settings interface: the definitions of every setting, and typed
// reads and writes through them over the phone's hive store and over the
// tests' in-memory settings alike.

#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "foundation/text_case.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using Hive = SettingsHive;

const char* TypeName(SettingType t) {
  return t == SettingType::kText ? "text" : t == SettingType::kInt ? "int" : "bool";
}

// Stored names compare without regard to case ("Sip" and "SIP" are one
// subkey), so two definitions that differ only in case are one setting
// defined twice, whatever their defaults and types.
TEST(SettingDefinitions, EachStoredValueIsDefinedOnce) {
  for (size_t i = 0; i < std::size(kAllSettings); ++i) {
    const SettingEntry& a = kAllSettings[i];
    EXPECT_FALSE(a.value.empty()) << a.subkey;
    for (size_t j = i + 1; j < std::size(kAllSettings); ++j) {
      const SettingEntry& b = kAllSettings[j];
      if (!EqualsNoCase(a.subkey, b.subkey) || !EqualsNoCase(a.value, b.value)) continue;
      ADD_FAILURE() << "\"" << a.subkey << "\\" << a.value << "\" is defined twice: " << TypeName(a.type) << " "
                    << (a.type == SettingType::kText ? std::string(a.textDefault) : std::to_string(a.intDefault))
                    << " and " << TypeName(b.type) << " "
                    << (b.type == SettingType::kText ? std::string(b.textDefault) : std::to_string(b.intDefault));
    }
  }
}

// The table above only proves something when it holds every definition.
TEST(SettingDefinitions, TheTableListsEveryDefinition) {
  const std::string header = test::ReadFile(test::SourcePath("src/foundation/settings_keys.h"));
  const std::regex definition(R"(inline constexpr (Text|Int|Bool)Setting k\w+\{)");
  const auto count = std::distance(std::sregex_iterator(header.begin(), header.end(), definition),
                                   std::sregex_iterator());
  EXPECT_GT(count, 0);
  EXPECT_EQ(static_cast<size_t>(count), std::size(kAllSettings));
}

struct HiveBacking {
  test::TempDir dir;
  SettingsStore settings{HomePaths::Under(dir.path())};
};
struct MemoryBacking {
  test::MemorySettings settings;
};

template <typename Backing>
class SettingsInterfaceTest : public ::testing::Test {
 protected:
  Settings& settings() { return backing_.settings; }
  Backing backing_;
};

using Backings = ::testing::Types<HiveBacking, MemoryBacking>;
TYPED_TEST_SUITE(SettingsInterfaceTest, Backings);

constexpr TextSetting kText{"Test", "Text", "none", SettingScope::kShared};
constexpr IntSetting kUserInt{"Test", "UserInt", -1, SettingScope::kUser};
constexpr BoolSetting kMachineBool{"Test", "MachineBool", true, SettingScope::kMachine};

TYPED_TEST(SettingsInterfaceTest, TypedValuesRoundTripInTheirHives) {
  Settings& s = this->settings();
  EXPECT_EQ(s.Read(kText), "none");
  EXPECT_EQ(s.Read(kUserInt), -1);
  EXPECT_TRUE(s.Read(kMachineBool));

  s.Write(kText, "hello");
  s.Write(kUserInt, -300);
  s.Write(kMachineBool, false);
  EXPECT_EQ(s.Read(kText), "hello");
  EXPECT_EQ(s.Read(kUserInt), -300);
  EXPECT_FALSE(s.Read(kMachineBool));

  // The stored forms, and where they went: shared values to both hives,
  // the others to their own alone.
  EXPECT_EQ(s.ReadValue(Hive::kUser, "Test", "Text"), "hello");
  EXPECT_EQ(s.ReadValue(Hive::kMachine, "Test", "Text"), "hello");
  EXPECT_EQ(s.ReadValue(Hive::kUser, "Test", "UserInt"), "-300");
  EXPECT_EQ(s.ReadValue(Hive::kMachine, "Test", "UserInt"), std::nullopt);
  EXPECT_EQ(s.ReadValue(Hive::kMachine, "Test", "MachineBool"), "0");
  EXPECT_EQ(s.ReadValue(Hive::kUser, "Test", "MachineBool"), std::nullopt);

  // A preset in the machine hive shows through a shared setting until the
  // user has a value; a user setting never sees it.
  s.WriteValue(Hive::kMachine, "Test", "Preset", "7");
  s.WriteValue(Hive::kMachine, "Test", "UserInt", "7");
  s.DeleteValue(Hive::kUser, "Test", "UserInt");
  EXPECT_EQ(s.Read(IntSetting{"Test", "Preset", 0, SettingScope::kShared}), 7);
  EXPECT_EQ(s.Read(kUserInt), -1);
  // An empty stored value is absent for the typed readers only.
  s.WriteValue(Hive::kUser, "Test", "Preset", "");
  EXPECT_EQ(s.Read(IntSetting{"Test", "Preset", 3, SettingScope::kShared}), 3);
  EXPECT_EQ(s.Read(TextSetting{"Test", "Preset", "d", SettingScope::kShared}), "");
}

TYPED_TEST(SettingsInterfaceTest, NamesIgnoreCaseAndOverlongValuesAreAbsent) {
  Settings& s = this->settings();
  s.WriteValue(Hive::kUser, "Sip", "port", "5070");
  EXPECT_EQ(s.Read(setting::kSipPort), 5070);
  s.Write(kText, std::string(260, 'a'));
  EXPECT_EQ(s.Read(kText), "none");
  s.Write(kText, std::string(259, 'a'));
  EXPECT_EQ(s.Read(kText).size(), 259u);
}

TYPED_TEST(SettingsInterfaceTest, NumberedValuesRunTimeSubkeysAndLists) {
  Settings& s = this->settings();
  s.Write(setting::kRecentCall, 3, "100");
  s.Write(setting::kRecentCallDate, 3, 1767225600);
  EXPECT_EQ(s.ReadValue(Hive::kUser, "Recent", "RecentCall3"), "100");
  EXPECT_EQ(s.Read(setting::kRecentCallDate, 3), 1767225600);
  EXPECT_EQ(s.Read(setting::kRecentCallDate, 4), 0);
  EXPECT_EQ(s.Read(setting::kRecentCallDate.WithDefault(9), 4), 9);

  // Account values come from "DefaultLine" unless the line's "UseDefault"
  // is off.
  s.Write(setting::kUserName.In("DefaultLine"), "alice");
  s.Write(setting::kUseDefault.In("Line2"), false);
  s.Write(setting::kUserName.In("Line2"), "bob");
  EXPECT_EQ(s.Read(setting::kUserName.In(s.AccountSubkey(0))), "alice");
  EXPECT_EQ(s.Read(setting::kUserName.In(s.AccountSubkey(1))), "bob");

  // A list: "MaxID" bounds the entries, gaps are skipped.
  s.Write(setting::kListMaxId.In(ListSubkey("AutoIntercom")), 5);
  s.Write(setting::kListEntryName.In("AutoIntercom\\Details\\4"), "Lab");
  s.Write(setting::kListEntryName.In("AutoIntercom\\Details\\1"), "Desk");
  s.Write(setting::kListEntryName.In("AutoIntercom\\Details\\5"), "beyond MaxID");
  std::vector<std::string> names;
  for (SettingsList list = s.OpenList("AutoIntercom"); list.NextEntry();)
    names.push_back(s.Read(setting::kListEntryName.In(list.EntryKey(list.number()))));
  EXPECT_EQ(names, (std::vector<std::string>{"Desk", "Lab"}));
}

}  // namespace
}  // namespace telvano
