#pragma once
// A numbered list of machine settings keys: "<name>\Details" holds "MaxID"
// (one past the highest item number ever handed out) and one subkey per
// item, named by its decimal number. Used for the auto-intercom buttons
// ("AutoIntercom"), the quick-transfer targets ("QuickTransfer") and the
// hot keys ("Hotkey"). No copy in memory: every call reads the store, so
// every window sees a change at once. Item numbers are reused after a
// delete; "MaxID" never goes down.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/settings.h"

namespace telvano {

class RegistryItemList {
 public:
  RegistryItemList(const Settings& store, std::string_view listName);

  // The subkey of item `number` ("<name>\Details\<number>"), for the
  // store's machine readers and writers.
  std::string ItemKey(int number) const;
  // The item numbers in list order (ascending).
  std::vector<int> Numbers() const;
  // The number of the item at `position` in list order; -1 beyond the end.
  int ItemAt(int position) const;
  // The lowest free number below "MaxID", else "MaxID" (which then grows by
  // one). The item exists once its values are written.
  int Allocate() const;
  // Removes the item with all its values; "MaxID" is kept.
  void Delete(int number) const;
  // Some item's "Name" equals `name`, ignoring case.
  bool FindName(std::string_view name) const;
  // Some item's "Number" and "Name" both equal the given ones, ignoring case.
  bool FindNumberAndName(std::string_view number, std::string_view name) const;

 private:
  const Settings* store_;
  std::string listName_;
  std::string listKey_;
};

}  // namespace telvano
