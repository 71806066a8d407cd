#include "contacts/quick_transfer_list.h"

#include "foundation/settings_keys.h"
#include "foundation/text_case.h"

namespace telvano {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string QuickTransferMenuText(const QuickTransferItem& item) {
  if (item.name.empty()) return item.number;
  return std::string(item.name).append(" <").append(item.number).append(">");
}

QuickTransferItem SplitDialText(std::string_view text) {
  QuickTransferItem item;
  const size_t open = text.find('<');
  if (open == std::string_view::npos) {
    item.number = std::string(TrimBlanks(text));
    return item;
  }
  item.name = std::string(TrimBlanks(text.substr(0, open)));
  std::string_view rest = text.substr(open + 1);
  const size_t close = rest.find('>');
  item.number = std::string(TrimBlanks(close == std::string_view::npos ? rest : rest.substr(0, close)));
  return item;
}

QuickTransferList::QuickTransferList(const Settings& settings)
    : settings_(settings), list_(settings, kQuickTransferListName) {}

std::vector<QuickTransferItem> QuickTransferList::Items() const {
  std::vector<QuickTransferItem> items;
  for (int number : list_.Numbers()) {
    const std::string key = list_.ItemKey(number);
    items.push_back({settings_.Read(setting::kListEntryName.In(key)), settings_.Read(setting::kListEntryNumber.In(key))});
  }
  return items;
}

std::optional<QuickTransferItem> QuickTransferList::At(int position) const {
  std::vector<QuickTransferItem> items = Items();
  if (position < 0 || position >= static_cast<int>(items.size())) return std::nullopt;
  return items[static_cast<size_t>(position)];
}

QuickTransferList::SaveResult QuickTransferList::Save(int position, const QuickTransferItem& item) const {
  if (item.number.empty()) return SaveResult::kNumberRequired;
  if (position < 0 && list_.FindNumberAndName(item.number, item.name)) return SaveResult::kExistingContact;
  int number = position < 0 ? -1 : list_.ItemAt(position);
  // An item deleted meanwhile is written anew rather than losing the input.
  if (number < 0) number = list_.Allocate();
  Write(number, item);
  return SaveResult::kSaved;
}

void QuickTransferList::Write(int itemNumber, const QuickTransferItem& item) const {
  const std::string key = list_.ItemKey(itemNumber);
  settings_.Write(setting::kListEntryNumber.In(key), item.number);
  settings_.Write(setting::kListEntryName.In(key), item.name);
}

void QuickTransferList::Remove(int position) const {
  const int number = list_.ItemAt(position);
  if (number >= 0) list_.Delete(number);
}

bool QuickTransferList::Toggle(std::string_view name, std::string_view number) const {
  if (!list_.FindNumberAndName(number, name)) {
    Write(list_.Allocate(), {std::string(name), std::string(number)});
    return true;
  }
  for (int n : list_.Numbers()) {
    const std::string key = list_.ItemKey(n);
    if (EqualsNoCase(settings_.Read(setting::kListEntryNumber.In(key)), number) ||
        EqualsNoCase(settings_.Read(setting::kListEntryName.In(key)), name)) {
      list_.Delete(n);
      break;
    }
  }
  return false;
}

}  // namespace telvano
