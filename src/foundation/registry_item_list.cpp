#include "foundation/registry_item_list.h"

#include "foundation/text_case.h"

namespace telvano {

RegistryItemList::RegistryItemList(const Settings& store, std::string_view listName)
    : store_(&store), listName_(listName), listKey_(std::string(listName) + "\\Details") {}

std::string RegistryItemList::ItemKey(int number) const { return listKey_ + "\\" + std::to_string(number); }

std::vector<int> RegistryItemList::Numbers() const {
  std::vector<int> out;
  for (SettingsList list = store_->OpenList(listName_); list.NextEntry();) out.push_back(list.number());
  return out;
}

int RegistryItemList::ItemAt(int position) const {
  if (position < 0) return -1;
  std::vector<int> numbers = Numbers();
  return position < static_cast<int>(numbers.size()) ? numbers[static_cast<size_t>(position)] : -1;
}

int RegistryItemList::Allocate() const {
  int maxId = store_->ReadMachineInt(listKey_, "MaxID", 0);
  if (maxId < 0) maxId = 0;
  int expected = 0;
  for (int number : Numbers()) {
    if (number != expected) return expected;  // a gap below "MaxID"
    ++expected;
  }
  if (expected < maxId) return expected;
  store_->WriteMachineInt(listKey_, "MaxID", maxId + 1);
  return maxId;
}

void RegistryItemList::Delete(int number) const {
  if (number < 0) return;
  store_->DeleteKey(SettingsHive::kMachine, ItemKey(number));
}

bool RegistryItemList::FindName(std::string_view name) const {
  for (int number : Numbers()) {
    if (EqualsNoCase(store_->ReadMachineText(ItemKey(number), "Name", ""), name)) return true;
  }
  return false;
}

bool RegistryItemList::FindNumberAndName(std::string_view number, std::string_view name) const {
  for (int n : Numbers()) {
    std::string key = ItemKey(n);
    if (EqualsNoCase(store_->ReadMachineText(key, "Number", ""), number) &&
        EqualsNoCase(store_->ReadMachineText(key, "Name", ""), name)) {
      return true;
    }
  }
  return false;
}

}  // namespace telvano
