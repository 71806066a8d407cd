// The contacts file is outside input (edited by hand, by other programs,
// cut short by a full disk). Reading never fails and shows no control
// characters or broken UTF-8; an unchanged file writes back byte for byte;
// adding and removing contacts keeps every other contact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "contacts/contacts_document.h"

using telvano::ContactRecord;
using telvano::ContactsDocument;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckShown(const std::string& text) {
  Check(text.size() <= telvano::kMaxContactTextRead);
  for (unsigned char c : text) Check(c >= 0x20 && c != 0x7f);
}

std::vector<std::string> Names(const ContactsDocument& doc) {
  std::vector<std::string> out;
  for (const ContactRecord& c : doc.Contacts()) out.push_back(c.name);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ContactsDocument doc = ContactsDocument::Parse(text);
  Check(doc.Serialize() == text);
  std::vector<ContactRecord> contacts = doc.Contacts();
  for (const ContactRecord& c : contacts) {
    Check(!c.name.empty());
    CheckShown(c.name);
    CheckShown(c.phone);
    CheckShown(c.email);
  }
  std::vector<std::string> before = Names(doc);

  // A new contact is added after all the others, which stay as they were.
  ContactsDocument added = ContactsDocument::Parse(doc.Serialize());
  int at = added.Add("Fuzz Contact", "201", "");
  if (at >= 0) {
    ContactsDocument again = ContactsDocument::Parse(added.Serialize());
    std::vector<std::string> expected = before;
    expected.push_back("Fuzz Contact");
    Check(Names(again) == expected);
  }

  // Removing the first contact leaves exactly the others, in order.
  if (!contacts.empty()) {
    ContactsDocument removed = ContactsDocument::Parse(text);
    Check(removed.Remove(contacts[0].position));
    ContactsDocument again = ContactsDocument::Parse(removed.Serialize());
    std::vector<std::string> expected(before.begin() + 1, before.end());
    Check(Names(again) == expected);
  }
  return 0;
}
