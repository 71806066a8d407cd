#include "contacts/contact_completion.h"

#include "foundation/text_case.h"

namespace telvano {

namespace {
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

ContactCompletion::ContactCompletion(std::vector<ContactRecord> contacts) : contacts_(std::move(contacts)) {
  lowerNames_.reserve(contacts_.size());
  lowerPhones_.reserve(contacts_.size());
  for (const ContactRecord& c : contacts_) {
    lowerNames_.push_back(Lower(c.name));
    lowerPhones_.push_back(Lower(c.phone));
  }
}

std::vector<const ContactRecord*> ContactCompletion::Matches(std::string_view typed, size_t limit) const {
  std::vector<const ContactRecord*> out;
  if (typed.empty()) return out;
  std::string prefix = Lower(typed);
  for (size_t i = 0; i < contacts_.size() && out.size() < limit; ++i) {
    if (StartsWith(lowerNames_[i], prefix) || StartsWith(lowerPhones_[i], prefix)) out.push_back(&contacts_[i]);
  }
  return out;
}

}  // namespace telvano
