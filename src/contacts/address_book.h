#pragma once
// The address book file ("contacts.ini" in the user data folder). The file
// is never held open: every call reads it as it is now and every change is
// written back at once, so others may edit it between two calls. A change
// rewrites the file through a temporary file and a rename (a crash leaves
// the old file or the new one, never half of it), and only when the file
// could be read: a file too large or unreadable is left alone. Write
// failures (a read-only file) are not reported beyond the result.

#include <string>
#include <string_view>
#include <vector>

#include "contacts/contacts_document.h"

namespace telvano {

inline constexpr const char* kContactsFileName = "contacts.ini";
// The contact dialog's answer to a name that another contact has.
inline constexpr const char* kExistingNameMessage =
    "There is another contact with the same name already exists. Please use another name.";
inline constexpr const char* kExistingNameCaption = "Existing Name";
// Larger files are not read, and never rewritten.
inline constexpr size_t kMaxContactsFileBytes = 16 * 1024 * 1024;

class AddressBook {
 public:
  explicit AddressBook(std::string path);
  const std::string& path() const { return path_; }

  // The file as it is now (empty when missing or not readable).
  ContactsDocument Read() const;
  std::vector<ContactRecord> Contacts() const { return Read().Contacts(); }
  int Count() const { return Read().Count(); }

  // The new position, or -1 when nothing was written.
  int Add(std::string_view name, std::string_view phone, std::string_view email) const;
  bool Update(int position, std::string_view name, std::string_view phone, std::string_view email) const;
  bool Remove(int position) const;

  // The contact dialog's OK: the name is required and must differ
  // (ignoring case) from every other contact's; then a new contact
  // (position -1) is added or the one at `position` rewritten.
  enum class SaveResult { kSaved, kNameRequired, kExistingName, kNotWritten };
  SaveResult Save(int position, std::string_view name, std::string_view phone, std::string_view email) const;

 private:
  // Reads, applies `change` and writes the result when `change` succeeds.
  template <typename F>
  bool Change(F change) const;
  bool Write(const std::string& text) const;

  std::string path_;
};

}  // namespace telvano
