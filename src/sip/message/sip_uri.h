#pragma once
// URIs, name-addresses, parameter lists and %-escaping of SIP texts.
// Parameter names and values compare exactly, case included.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvano::sip {

// (name, value) pairs. Setting a name that is present replaces its value;
// a new name goes to the front. Iteration runs front to back, so the pair
// added last comes first.
class ParamList {
 public:
  void Set(std::string_view name, std::string_view value);
  bool Has(std::string_view name) const;
  // The value of `name`, or `fallback` when it is absent.
  std::string_view Get(std::string_view name, std::string_view fallback = {}) const;
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // i = 0 is the front.
  const std::pair<std::string, std::string>& at(size_t i) const { return items_[items_.size() - 1 - i]; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;  // back is the front
};

struct SipUri {
  std::string scheme = "sip";
  std::string user;
  std::string password;
  std::string host;
  uint16_t port = 5060;
  bool portGiven = false;
  ParamList params;   // ";name=value" after the host
  ParamList headers;  // "?name=value&..." part
};

struct NameAddress {
  std::string displayName;
  std::string uri;  // always carries a scheme
  ParamList params;
};

SipUri ParseUri(std::string_view text);
// scheme ":" [user [":" password] "@"] host [":" port]; no parameters or headers.
std::string FormatUri(const SipUri& uri);

// A quoted display name's backslash escapes are honoured and removed.
NameAddress ParseNameAddress(std::string_view text);

// `name` as a quoted display name: `"` and `\` are escaped, so a name from
// the settings or a peer cannot end the quotes early.
std::string QuotedDisplayName(std::string_view name);

// A From or To value as the user reads it: the display name and the
// address, without the parameters after them (the tag and the rest). A
// caller's repeated calls then read alike in the activity log.
std::string_view AddressPartOf(std::string_view value);

// Reads "name[=value];name[=value]..." into `list` (names and values
// unescaped; empty names skipped).
void ParseParams(std::string_view text, ParamList& list);

// Bytes <= 0x20 or >= 0x80 and the characters of "%+&=;@:,$" become "%XX";
// the result is cut at 259 characters (never inside an escape).
std::string Escape(std::string_view text);

struct Unescaped {
  std::string text;     // at most 259 characters
  size_t consumed = 0;  // input characters read, the stop character not included
};
// Reads up to the first character of `stops` or the end: '+' is a space,
// '%' with two hexadecimal digits is that byte, a '%' at the very end ends
// the text; any other '%' is kept as it is.
Unescaped Unescape(std::string_view text, std::string_view stops);

}  // namespace telvano::sip
