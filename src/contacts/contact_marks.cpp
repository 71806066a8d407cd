#include "contacts/contact_marks.h"

#include <algorithm>

#include "contacts/auto_intercom_list.h"
#include "contacts/quick_transfer_list.h"
#include "foundation/settings_keys.h"
#include "foundation/text_case.h"

namespace telvano {

std::vector<ContactMarks> MarkContacts(const Settings& settings, const std::vector<ContactRecord>& contacts) {
  const std::vector<AutoIntercomItem> intercom = AutoIntercomList(settings).Items();
  const std::vector<QuickTransferItem> quick = QuickTransferList(settings).Items();
  const bool bookIsQuickList = settings.Read(setting::kUseAddressBook);
  std::vector<ContactMarks> marks;
  marks.reserve(contacts.size());
  for (const ContactRecord& c : contacts) {
    ContactMarks m;
    m.intercom = std::any_of(intercom.begin(), intercom.end(),
                             [&](const AutoIntercomItem& i) { return EqualsNoCase(i.name, c.name); });
    m.quickTransfer = bookIsQuickList || std::any_of(quick.begin(), quick.end(), [&](const QuickTransferItem& i) {
                        return EqualsNoCase(i.number, c.phone) && EqualsNoCase(i.name, c.name);
                      });
    marks.push_back(m);
  }
  return marks;
}

}  // namespace telvano
