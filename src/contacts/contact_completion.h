#pragma once
// The contacts offered while the user types in the dial box: those whose
// name or number starts with the typed text, ignoring case, in address
// book order. Built once from a read of the file; each key press is one
// pass over the lowered texts, with no file access.

#include <string>
#include <string_view>
#include <vector>

#include "contacts/contacts_document.h"

namespace telvano {

class ContactCompletion {
 public:
  explicit ContactCompletion(std::vector<ContactRecord> contacts);

  // At most `limit` contacts matching `typed`; none for empty text.
  std::vector<const ContactRecord*> Matches(std::string_view typed, size_t limit) const;

 private:
  std::vector<ContactRecord> contacts_;
  std::vector<std::string> lowerNames_;
  std::vector<std::string> lowerPhones_;
};

}  // namespace telvano
