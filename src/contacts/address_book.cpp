#include "contacts/address_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "platform/fs/files.h"

namespace telvano {

AddressBook::AddressBook(std::string path) : path_(std::move(path)) {}

ContactsDocument AddressBook::Read() const {
  std::optional<std::string> text = platform::ReadWholeFile(path_, kMaxContactsFileBytes);
  return ContactsDocument::Parse(text ? *text : std::string());
}

template <typename F>
bool AddressBook::Change(F change) const {
  platform::ReadStatus status = platform::ReadStatus::kFailed;
  std::optional<std::string> text = platform::ReadWholeFile(path_, kMaxContactsFileBytes, &status);
  // A file that is there but cannot be read is never replaced.
  if (!text && status != platform::ReadStatus::kMissing) return false;
  ContactsDocument doc = ContactsDocument::Parse(text ? *text : std::string());
  if (!change(doc)) return false;
  return Write(doc.Serialize());
}

bool AddressBook::Write(const std::string& text) const {
  // A contacts file that is a link (kept by a dotfiles manager) stays one:
  // the file it ends at is replaced.
  std::optional<std::string> target = platform::FinalLinkTarget(path_);
  if (!target) return false;
  const std::string& path = *target;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) platform::MakeDirectories(path.substr(0, slash), 0700);
  // A read-only contacts file stays as it is.
  if (platform::FileExists(path) && access(path.c_str(), W_OK) != 0) return false;
  std::string temp = path + ".tmp";
  std::FILE* f = platform::CreatePrivateFile(temp);
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

int AddressBook::Add(std::string_view name, std::string_view phone, std::string_view email) const {
  int position = -1;
  bool written = Change([&](ContactsDocument& doc) {
    position = doc.Add(name, phone, email);
    return position >= 0;
  });
  return written ? position : -1;
}

bool AddressBook::Update(int position, std::string_view name, std::string_view phone, std::string_view email) const {
  return Change([&](ContactsDocument& doc) { return doc.Update(position, name, phone, email); });
}

bool AddressBook::Remove(int position) const {
  return Change([&](ContactsDocument& doc) { return doc.Remove(position); });
}

AddressBook::SaveResult AddressBook::Save(int position, std::string_view name, std::string_view phone,
                                          std::string_view email) const {
  if (name.empty()) return SaveResult::kNameRequired;
  SaveResult result = SaveResult::kNotWritten;
  bool written = Change([&](ContactsDocument& doc) {
    if (doc.NameTaken(name, position)) {
      result = SaveResult::kExistingName;
      return false;
    }
    bool ok = position < 0 ? doc.Add(name, phone, email) >= 0 : doc.Update(position, name, phone, email);
    if (ok) result = SaveResult::kSaved;
    return ok;
  });
  if (result == SaveResult::kSaved && !written) result = SaveResult::kNotWritten;
  return result;
}

}  // namespace telvano
