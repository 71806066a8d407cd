#pragma once
// The pieces of a MIME message as the SMTP client sends it: headers, a
// plain-text part and base64 attachments between a boundary that does not
// occur in the body. Pure text functions; the sender streams the pieces.

#include <ctime>
#include <string>
#include <string_view>

namespace telvano::mail {

inline constexpr const char* kMailerName = "Telvano https://www.orrisfield.com/telvano";

// "Sun, 05 Mar 2023 14:07:09 +0100": `secondsWest` is the standard zone
// offset (west of UTC positive, as the C library keeps it).
std::string FormatMailDate(const std::tm& local, long secondsWest);
// The date of now in local time; empty when the local time is unknown.
std::string LocalMailDate();

// Header text with CR, LF and other control characters turned into blanks,
// so that no value can start a header of its own.
std::string HeaderValue(std::string_view text);

// The header block, every line ending in CRLF (no blank line after it).
std::string MailHeaders(std::string_view from, std::string_view to, std::string_view subject, std::string_view date);

// "gc0p4Jq0M2Yt08jU534c<n>" for the first n in 0..99 whose text is not in
// the body (n = 99 when all are).
std::string ChooseBoundary(std::string_view body);

// The body ready for DATA: every line end made CRLF (a bare CR or LF could
// let the server see a line of its own), and every line that starts with
// "." given a second one, the first line included.
std::string DotStuffBody(std::string_view body);

// The last component of a path (after "/" or "\"), at most 259 characters,
// with quotes and control characters replaced so the header stays one line.
std::string AttachmentName(std::string_view path);
// "audio/wav", "audio/mpeg" or "application/octet-stream" by extension.
std::string AttachmentType(std::string_view name);
std::string AttachmentHeader(std::string_view boundary, std::string_view type, std::string_view name);

// Base64 lines of 76 characters (57 input bytes each), each ending in CRLF.
std::string Base64Lines(std::string_view bytes);

}  // namespace telvano::mail
