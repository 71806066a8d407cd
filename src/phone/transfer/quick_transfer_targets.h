#pragma once
// The targets the Transfer button's menu offers: the contacts of the address
// book when "Settings"\"UseAddressBook" is set, otherwise the items of the
// "QuickTransfer" list ("Name", "Number") in list order. Nothing is kept:
// every call reads the settings and the address book file as they are now.

#include <string>
#include <vector>

#include "foundation/settings.h"

namespace telvano {

struct QuickTransferTarget {
  std::string name;    // may be empty
  std::string number;  // the number or SIP address to transfer to
};

class QuickTransferTargets {
 public:
  // `addressBookPath` is the address book file ("contacts.ini").
  QuickTransferTargets(const Settings& settings, std::string addressBookPath);

  std::vector<QuickTransferTarget> All() const;
  // The number of entry `position` (0-based, in menu order); empty when
  // there is none.
  std::string NumberAt(int position) const;

  // The menu caption of a target: "name <number>", or the number alone.
  static std::string Caption(const QuickTransferTarget& target);

 private:
  bool UsesAddressBook() const;

  const Settings& settings_;
  std::string addressBookPath_;
};

}  // namespace telvano
