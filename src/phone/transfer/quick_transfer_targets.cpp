#include "phone/transfer/quick_transfer_targets.h"

#include "contacts/address_book.h"
#include "foundation/registry_item_list.h"
#include "foundation/settings_keys.h"

namespace telvano {

namespace {
constexpr std::string_view kQuickTransferList = "QuickTransfer";
}  // namespace

QuickTransferTargets::QuickTransferTargets(const Settings& settings, std::string addressBookPath)
    : settings_(settings), addressBookPath_(std::move(addressBookPath)) {}

bool QuickTransferTargets::UsesAddressBook() const { return settings_.Read(setting::kUseAddressBook); }

std::vector<QuickTransferTarget> QuickTransferTargets::All() const {
  std::vector<QuickTransferTarget> out;
  if (UsesAddressBook()) {
    if (addressBookPath_.empty()) return out;
    for (const ContactRecord& c : AddressBook(addressBookPath_).Contacts()) out.push_back({c.name, c.phone});
    return out;
  }
  RegistryItemList list(settings_, kQuickTransferList);
  for (int number : list.Numbers()) {
    const std::string key = list.ItemKey(number);
    out.push_back({settings_.ReadMachineText(key, "Name", ""), settings_.ReadMachineText(key, "Number", "")});
  }
  return out;
}

std::string QuickTransferTargets::NumberAt(int position) const {
  if (position < 0) return {};
  std::vector<QuickTransferTarget> all = All();
  if (static_cast<size_t>(position) >= all.size()) return {};
  return all[static_cast<size_t>(position)].number;
}

std::string QuickTransferTargets::Caption(const QuickTransferTarget& target) {
  if (target.name.empty()) return target.number;
  return std::string(target.name).append(" <").append(target.number).append(">");
}

}  // namespace telvano
