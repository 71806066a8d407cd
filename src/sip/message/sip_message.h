#pragma once
// One parsed SIP datagram and the parser that makes it.
//
// A SipMessage owns one copy of the datagram's bytes; every text it exposes
// (start-line tokens, header names and values, body parts) is a view into
// that copy, so parsing costs one allocation for the bytes and one for the
// header list. Folded header values and names with spaces are rewritten in
// place, which is possible because the result is never longer than what was
// read. A message is movable (the views stay valid) but not copyable; use
// Clone for a second, independent copy.
//
// Texts are cut at their limits, never rejected:
//   method 31, requestUri 127, reason 127, header name 31, header value 259,
//   body part type 259.
// Header names compare without regard to case; everything else exactly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/text_case.h"
#include "sip/message/endpoint.h"

namespace telvano::sip {

inline constexpr size_t kMaxMethod = 31;
inline constexpr size_t kMaxRequestUri = 127;
inline constexpr size_t kMaxReason = 127;
inline constexpr size_t kMaxHeaderName = 31;
inline constexpr size_t kMaxHeaderValue = 259;
inline constexpr size_t kMaxText = 259;

struct SipHeader {
  std::string_view name;   // as written, spaces removed
  std::string_view value;  // leading spaces removed, folded lines joined
};

struct BodyPart {
  std::string_view type;  // media type without parameters, e.g. "application/sdp"
  std::string_view data;  // the part's bytes; data.data()[data.size()] is '\0'
};

class SipMessage {
 public:
  SipMessage() = default;
  SipMessage(SipMessage&&) noexcept = default;
  SipMessage& operator=(SipMessage&&) noexcept = default;
  SipMessage(const SipMessage&) = delete;
  SipMessage& operator=(const SipMessage&) = delete;

  // An independent copy whose views point into its own bytes.
  SipMessage Clone() const;

  bool IsRequest() const { return statusCode == -1; }
  bool IsResponse() const { return statusCode != -1; }

  std::vector<SipHeader> headers;  // arrival order, duplicates kept
  Endpoint source;                 // set by the transport
  std::string_view method;         // empty for a response
  std::string_view requestUri;     // second start-line token (a response: the status text)
  int16_t statusCode = -1;         // -1 for a request
  std::string_view reason;         // empty for a request
  std::vector<BodyPart> bodyParts; // empty when there is no body
  // Bytes of the datagram after the blank line that ends the headers, for
  // checking a Content-Length against what arrived.
  size_t bytesAfterHeaders = 0;

 private:
  friend std::optional<SipMessage> Parse(const char* bytes, size_t length);
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
};

// Parses one datagram. std::nullopt when it is no SIP message (no start line,
// or neither the first token nor the third part begins with "SIP/").
std::optional<SipMessage> Parse(const char* bytes, size_t length);
inline std::optional<SipMessage> Parse(std::string_view datagram) {
  return Parse(datagram.data(), datagram.size());
}

// Value of the first header named `fullName` or `compactName` (either may be
// empty to leave it out), or `fallback`.
std::string_view Header(const SipMessage& message, std::string_view fullName,
                        std::string_view compactName, std::string_view fallback = {});
// The same by full name only.
std::string_view HeaderFull(const SipMessage& message, std::string_view name,
                            std::string_view fallback = {});
// Data of the first body part of that media type (compared without regard to
// case, as media types are), or empty.
std::string_view Body(const SipMessage& message, std::string_view type);

}  // namespace telvano::sip
