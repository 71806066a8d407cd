#pragma once
// Recipient lists: split for RCPT TO and for the desktop mail program, and
// checked so that no address can carry a line end or other control
// character into an SMTP command or a header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvano::mail {

// The non-empty pieces between commas, each cut to 259 characters, blanks
// kept.
std::vector<std::string> SplitRecipients(std::string_view to);

// The addresses for the desktop mail program: blanks and control characters
// before an address are skipped; an address in double quotes may hold
// commas, and the rest of a quoted piece up to the next comma is dropped.
std::vector<std::string> SplitDesktopRecipients(std::string_view to);

// The message to show when the recipient list or the sender address holds
// a control character (CR, LF, ...); nothing when both are clean.
std::optional<std::string> CheckAddresses(std::string_view to, std::string_view from);

}  // namespace telvano::mail
