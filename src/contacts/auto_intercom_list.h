#pragma once
// The auto-intercom list ("AutoIntercom" in the machine settings): named
// numbers whose first six are the main window's one-button intercom keys,
// each optionally bound to a system-wide hot key. Items are read and
// written through the store at every call; positions count the existing
// items in ascending item number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/registry_item_list.h"
#include "foundation/settings.h"

namespace telvano {

struct AutoIntercomItem {
  std::string name;  // the button's label (the person's initial)
  std::string number;
  bool useKey = false;
  uint32_t key = 0;  // hot-key code (virtual key, Alt 0x10000, Ctrl 0x20000, Shift 0x40000)
};

class AutoIntercomList {
 public:
  explicit AutoIntercomList(const Settings& settings);

  std::vector<AutoIntercomItem> Items() const;
  std::optional<AutoIntercomItem> At(int position) const;
  bool HasName(std::string_view name) const { return list_.FindName(name); }

  // The Auto Intercom dialog's OK, checked in this order: a name; for a new
  // item (`position` -1) a name no item has (ignoring case); a number; a
  // hot key when one is to be used. Then the item is written: a new one
  // under a freshly allocated number, an existing one in place.
  enum class SaveResult { kSaved, kNameRequired, kExistingIntercom, kNumberRequired, kHotKeyRequired };
  SaveResult Save(int position, const AutoIntercomItem& item) const;
  void Remove(int position) const;

  // The address book's "Enable Intercom Button": adds {name, number}
  // without a hot key when no item has the name, else deletes the first
  // item with it. True when the list now has the name.
  bool Toggle(std::string_view name, std::string_view number) const;

 private:
  void Write(int itemNumber, const AutoIntercomItem& item) const;

  const Settings& settings_;
  RegistryItemList list_;
};

inline constexpr const char* kAutoIntercomListName = "AutoIntercom";

}  // namespace telvano
