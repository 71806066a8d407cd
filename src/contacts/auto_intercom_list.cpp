#include "contacts/auto_intercom_list.h"

#include "foundation/settings_keys.h"
#include "foundation/text_case.h"

namespace telvano {

AutoIntercomList::AutoIntercomList(const Settings& settings)
    : settings_(settings), list_(settings, kAutoIntercomListName) {}

std::vector<AutoIntercomItem> AutoIntercomList::Items() const {
  std::vector<AutoIntercomItem> items;
  for (int number : list_.Numbers()) {
    const std::string key = list_.ItemKey(number);
    AutoIntercomItem item;
    item.name = settings_.Read(setting::kListEntryName.In(key));
    item.number = settings_.Read(setting::kListEntryNumber.In(key));
    item.useKey = settings_.Read(setting::kListEntryUseKey.In(key)) != 0;
    item.key = static_cast<uint32_t>(settings_.Read(setting::kListEntryKey.In(key)));
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<AutoIntercomItem> AutoIntercomList::At(int position) const {
  std::vector<AutoIntercomItem> items = Items();
  if (position < 0 || position >= static_cast<int>(items.size())) return std::nullopt;
  return items[static_cast<size_t>(position)];
}

AutoIntercomList::SaveResult AutoIntercomList::Save(int position, const AutoIntercomItem& item) const {
  if (item.name.empty()) return SaveResult::kNameRequired;
  if (position < 0 && list_.FindName(item.name)) return SaveResult::kExistingIntercom;
  if (item.number.empty()) return SaveResult::kNumberRequired;
  if (item.useKey && item.key == 0) return SaveResult::kHotKeyRequired;
  int number = position < 0 ? -1 : list_.ItemAt(position);
  // An item deleted meanwhile (in another window) is written anew rather
  // than losing what the user typed.
  if (number < 0) number = list_.Allocate();
  Write(number, item);
  return SaveResult::kSaved;
}

void AutoIntercomList::Write(int itemNumber, const AutoIntercomItem& item) const {
  const std::string key = list_.ItemKey(itemNumber);
  settings_.Write(setting::kListEntryName.In(key), item.name);
  settings_.Write(setting::kListEntryNumber.In(key), item.number);
  settings_.Write(setting::kListEntryUseKey.In(key), item.useKey ? 1 : 0);
  settings_.Write(setting::kListEntryKey.In(key), static_cast<int>(item.key));
}

void AutoIntercomList::Remove(int position) const {
  const int number = list_.ItemAt(position);
  if (number >= 0) list_.Delete(number);
}

bool AutoIntercomList::Toggle(std::string_view name, std::string_view number) const {
  for (int n : list_.Numbers()) {
    if (EqualsNoCase(settings_.Read(setting::kListEntryName.In(list_.ItemKey(n))), name)) {
      list_.Delete(n);
      return false;
    }
  }
  AutoIntercomItem item;
  item.name = std::string(name);
  item.number = std::string(number);
  Write(list_.Allocate(), item);
  return true;
}

}  // namespace telvano
