#include "contacts/mail/mail_address.h"

namespace telvano::mail {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The address as it may be shown: control characters as "?".
std::string Printable(std::string_view text) {
  std::string out(text.substr(0, 100));
  for (char& c : out)
    if (IsControl(static_cast<unsigned char>(c))) c = '?';
  return out;
}

}  // namespace

std::vector<std::string> SplitRecipients(std::string_view to) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= to.size()) {
    size_t comma = to.find(',', start);
    if (comma == std::string_view::npos) comma = to.size();
    std::string_view piece = to.substr(start, comma - start);
    if (!piece.empty()) out.emplace_back(piece.substr(0, 259));
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> SplitDesktopRecipients(std::string_view to) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < to.size()) {
    while (i < to.size() && static_cast<unsigned char>(to[i]) <= ' ') ++i;
    if (i >= to.size()) break;
    std::string address;
    if (to[i] == '"') {
      size_t close = to.find('"', i + 1);
      if (close == std::string_view::npos) close = to.size();
      address = std::string(to.substr(i + 1, close - i - 1));
      i = close;
      while (i < to.size() && to[i] != ',') ++i;  // the rest of a quoted piece
    } else {
      size_t comma = to.find(',', i);
      if (comma == std::string_view::npos) comma = to.size();
      address = std::string(to.substr(i, comma - i));
      i = comma;
    }
    if (i < to.size()) ++i;  // the comma
    if (!address.empty()) out.push_back(std::move(address));
  }
  return out;
}

std::optional<std::string> CheckAddresses(std::string_view to, std::string_view from) {
  for (std::string_view text : {to, from})
    for (char c : text)
      if (IsControl(static_cast<unsigned char>(c)))
        return "The email address \"" + Printable(text) +
               "\" contains a line break or another control character. Correct the address and try again.";
  return std::nullopt;
}

}  // namespace telvano::mail
