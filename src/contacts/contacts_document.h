#pragma once
// The contacts of the address book in their file ("contacts.ini"), all in
// the section "contacts":
//
//   [contacts]
//   entry0id=0
//   entry0name=Alice
//   entry0phone=201
//   entry0email=alice@example.com
//   entrycount=1
//
// "entrycount" is the number of contacts; "entry<k>id" is the id of the
// contact at position k and "entry<k>name", "...phone", "...email" its
// details. Details are found by position; the id is kept as a label (the
// program writes files in which every id equals its position). A file
// that others edited or that was cut short still reads: the count is the
// positions that carry keys, whatever "entrycount" says (it is kept up to
// date on every change), a position without a name is no contact, texts are cut at 258 bytes and shown without control
// characters or broken UTF-8. Changes touch only the keys they are about;
// every other line stays as written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/profile_document.h"

namespace telvano {

struct ContactRecord {
  int position = -1;  // place in the file, the key number of the details
  int id = 0;         // the label stored with it
  std::string name;
  std::string phone;
  std::string email;
};

// Longest text read from the file (the reader's buffer holds 259 bytes
// with the terminating zero); longest text taken from a dialog field.
inline constexpr size_t kMaxContactTextRead = 258;
inline constexpr size_t kMaxContactTextField = 259;
// Positions at or beyond this are never read or written: a number in a
// damaged file must not make a loop run for billions of positions.
inline constexpr int kMaxContacts = 100000;

class ContactsDocument {
 public:
  static ContactsDocument Parse(std::string_view text);
  std::string Serialize() const { return doc_.Serialize(); }

  // Positions 0 .. Count()-1 may hold contacts.
  int Count() const;
  int IdAt(int position) const;
  std::string NameOf(int position) const;
  std::string PhoneOf(int position) const;
  std::string EmailOf(int position) const;
  // Every position with a name, in position order.
  std::vector<ContactRecord> Contacts() const;
  // Some contact other than the one at `exceptPosition` has `name`,
  // ignoring case.
  bool NameTaken(std::string_view name, int exceptPosition) const;

  // Appends a contact; its id is the smallest one no position uses. Empty
  // phone and email write no key. The new position, or -1 when the file is
  // full (kMaxContacts).
  int Add(std::string_view name, std::string_view phone, std::string_view email);
  // Rewrites name, phone and email of the contact at `position`, empty
  // values included. False for a position that does not exist.
  bool Update(int position, std::string_view name, std::string_view phone, std::string_view email);
  // Removes the contact at `position`; the ones after it move down by one
  // with all their keys (ids renumbered to their new positions). False
  // for a position that does not exist.
  bool Remove(int position);

 private:
  std::string Text(int position, std::string_view suffix) const;
  ProfileDocument doc_;
};

}  // namespace telvano
