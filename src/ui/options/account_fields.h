#pragma once
// Checks of what the user types into the account fields of the options
// (name, SIP number, server, password) and the port fields. Each check
// gives the warning shown at the field, or nothing when the text can be
// stored as it is.

#include <optional>
#include <string>
#include <string_view>

namespace telvano {

struct FieldWarning {
  std::string title;
  std::string text;
};

// Every stored text: at most 259 bytes, no control characters.
std::optional<FieldWarning> CheckStoredText(std::string_view text);
// The display name: any printable text, accents included.
std::optional<FieldWarning> CheckDisplayName(std::string_view text);
// The SIP number (the user part of the address): printable ASCII without
// blanks and without the characters that end a SIP address.
std::optional<FieldWarning> CheckUserName(std::string_view text);
// The SIP server: empty (no registration), or a host name or address with
// an optional ":port" of 1-65535.
std::optional<FieldWarning> CheckServer(std::string_view text);
std::optional<FieldWarning> CheckPassword(std::string_view text);
// Any server field (outbound, STUN, recording and hold servers): as the
// SIP server, with the warning titled `title`.
std::optional<FieldWarning> CheckHostField(std::string_view text, std::string_view title);
// A dotted IPv4 address.
std::optional<FieldWarning> CheckIpv4Address(std::string_view text, std::string_view title);

// Leading and trailing blanks removed.
std::string TrimBlanks(std::string_view text);

// A port typed into a field, read as a signed integer the way the stored
// numbers are; 0 for anything that is no number.
int ReadPortField(std::string_view text);
bool IsValidPort(int port);

}  // namespace telvano
