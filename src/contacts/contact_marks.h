#pragma once
// Whether each contact of the address book is an intercom button (an
// auto-intercom item has its name) and a quick-transfer target (the
// address book serves as the quick-transfer list, or an item has its
// number and name), compared ignoring case. Each list is read once.

#include <vector>

#include "contacts/contacts_document.h"
#include "foundation/settings.h"

namespace telvano {

struct ContactMarks {
  bool intercom = false;
  bool quickTransfer = false;
};

// One entry per contact, in the same order.
std::vector<ContactMarks> MarkContacts(const Settings& settings, const std::vector<ContactRecord>& contacts);

}  // namespace telvano
