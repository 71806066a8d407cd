#include "foundation/registry_item_list.h"

#include "foundation/settings_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_env.h"

namespace telvano {
namespace {

constexpr const char* kList = "HKEY_LOCAL_MACHINE\\Software\\Orrisfield\\Telvano\\QuickTransfer\\Details";

class RegistryItemListTest : public ::testing::Test {
 protected:
  // Items given as (number, name, number text), with "MaxID" = maxId.
  void Preset(int maxId, const std::vector<std::tuple<int, std::string, std::string>>& items) {
    std::string text = "REGEDIT4\n\n[" + std::string(kList) + "]\n\"MaxID\"=\"" + std::to_string(maxId) + "\"\n";
    for (const auto& [n, name, number] : items) {
      text += "\n[" + std::string(kList) + "\\" + std::to_string(n) + "]\n\"Name\"=\"" + name + "\"\n\"Number\"=\"" +
              number + "\"\n";
    }
    test::WriteFile(dir_ / "machine.reg", text);
  }

  test::TempDir dir_;
  SettingsStore store_{HomePaths::Under(dir_.path())};
  RegistryItemList list_{store_, "QuickTransfer"};
};

TEST_F(RegistryItemListTest, AllocateFillsTheFirstGapElseGrowsMaxId) {
  struct Case {
    const char* what;
    int maxId;
    std::vector<int> present;
    int allocated;
    int maxIdAfter;
  };
  for (const Case& c : {Case{"empty list without MaxID", 0, {}, 0, 1}, Case{"no gap", 3, {0, 1, 2}, 3, 4},
                        Case{"gap at 1", 3, {0, 2}, 1, 3}, Case{"free numbers past the last item", 5, {0, 1}, 2, 5},
                        Case{"gap at 0", 2, {1}, 0, 2}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::tuple<int, std::string, std::string>> items;
    for (int n : c.present) items.emplace_back(n, "n" + std::to_string(n), std::to_string(200 + n));
    Preset(c.maxId, items);
    EXPECT_EQ(list_.Allocate(), c.allocated);
    EXPECT_EQ(store_.ReadMachineInt("QuickTransfer\\Details", "MaxID", -1), c.maxIdAfter);
  }
}

TEST_F(RegistryItemListTest, DeleteLeavesAGapThatTheNextItemTakes) {
  Preset(3, {{0, "Alice", "201"}, {1, "Bob", "202"}, {2, "Carol", "203"}});
  list_.Delete(1);
  EXPECT_EQ(list_.Numbers(), (std::vector<int>{0, 2}));
  EXPECT_FALSE(store_.HasKey(SettingsHive::kMachine, list_.ItemKey(1)));
  EXPECT_EQ(list_.ItemAt(1), 2);
  EXPECT_EQ(list_.ItemAt(2), -1);  // beyond the end: no item to overwrite
  int n = list_.Allocate();
  EXPECT_EQ(n, 1);
  store_.WriteMachineText(list_.ItemKey(n), "Number", "204");
  EXPECT_EQ(list_.Numbers(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(store_.ReadMachineInt("QuickTransfer\\Details", "MaxID", -1), 3);
  EXPECT_EQ(store_.ReadMachineText(list_.ItemKey(1), "Name", "gone"), "gone");  // no value of Bob left
}

TEST_F(RegistryItemListTest, FindersIgnoreCase) {
  Preset(2, {{0, "Alice", "sip:Alice@Example.com"}, {1, "", "202"}});
  EXPECT_TRUE(list_.FindName("ALICE"));
  EXPECT_FALSE(list_.FindName("Bob"));
  EXPECT_TRUE(list_.FindNumberAndName("sip:alice@example.com", "alice"));
  EXPECT_FALSE(list_.FindNumberAndName("sip:alice@example.com", ""));
  EXPECT_TRUE(list_.FindNumberAndName("202", ""));
}

}  // namespace
}  // namespace telvano
