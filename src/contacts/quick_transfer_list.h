#pragma once
// The quick-transfer list ("QuickTransfer" in the machine settings): named
// numbers the Transfer button's menu offers as one-click targets. Items
// are read and written through the store at every call; positions count
// the existing items in ascending item number.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/registry_item_list.h"
#include "foundation/settings.h"

namespace telvano {

struct QuickTransferItem {
  std::string name;  // may be empty
  std::string number;
};

// "name <number>", or the bare number when the name is empty: how the
// Transfer menu shows an item.
std::string QuickTransferMenuText(const QuickTransferItem& item);

// A dial-box text "name <number>" split at "<" and ">"; without "<" the
// whole text is the number and the name is empty. The name loses the
// blanks around it.
QuickTransferItem SplitDialText(std::string_view text);

class QuickTransferList {
 public:
  explicit QuickTransferList(const Settings& settings);

  std::vector<QuickTransferItem> Items() const;
  std::optional<QuickTransferItem> At(int position) const;
  bool Contains(std::string_view number, std::string_view name) const {
    return list_.FindNumberAndName(number, name);
  }

  // The Quick Transfer dialog's OK: a number is required (the name is
  // not); a new item (`position` -1) must not repeat an item's number and
  // name (ignoring case). Then "Number" and "Name" are written.
  enum class SaveResult { kSaved, kNumberRequired, kExistingContact };
  SaveResult Save(int position, const QuickTransferItem& item) const;
  void Remove(int position) const;

  // The address book's "Add To Quick Transfer List": adds {name, number}
  // when no item has both, else deletes the first item whose number or
  // whose name is the contact's. True when the contact is now in the list.
  bool Toggle(std::string_view name, std::string_view number) const;

 private:
  void Write(int itemNumber, const QuickTransferItem& item) const;

  const Settings& settings_;
  RegistryItemList list_;
};

inline constexpr const char* kQuickTransferListName = "QuickTransfer";

}  // namespace telvano
