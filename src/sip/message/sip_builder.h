#pragma once
// The templates of every response and of the common part of every request
// this phone sends, and the test that a response answers a sent request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sip/message/endpoint.h"
#include "sip/message/sip_message.h"

namespace telvano::sip {

inline constexpr std::string_view kUserAgent = "Telvano 2.02";

// Builds the response to `request`. Empty localTag, contact and bodyType
// mean none; a body is written when bodyType is given. withCapabilities adds
// Allow, Accept and Supported (200 to INVITE and every answer to OPTIONS).
std::string BuildResponse(const SipMessage& request, int status, std::string_view reason,
                          std::string_view localTag = {}, std::string_view contact = {},
                          bool withCapabilities = false, std::string_view bodyType = {},
                          std::string_view body = {});

// Ends a message: "Content-Type: %s\r\nContent-Length: %d\r\n\r\n%s" when
// bodyType is given, otherwise "Content-Length: 0\r\n\r\n". The length is
// exactly the bytes of the body, and nothing is written after it. Every
// message this phone sends ends here.
void AppendBody(std::string& text, std::string_view bodyType, std::string_view body);

// A request this side sends and may retransmit.
struct OutgoingRequest {
  Endpoint destination;           // 0.0.0.0:0 when the next hop did not resolve
  std::string text;               // the complete message
  std::string requestUri;         // at most 259 characters
  std::string method;             // "INVITE", "ACK", "CANCEL", "BYE", ...
  int32_t cseq = 0;
  std::string branch;
  std::string credentials;        // Authorization value; empty for none
  bool credentialsForServer = true;  // true: Authorization, false: Proxy-Authorization
};

// What the request builder needs of a dialog.
struct RequestDialog {
  std::string routeSet;      // comma-separated name-addresses, at most 259 characters
  bool routeIsPreloaded = false;  // the single route entry is the outbound proxy
  std::string remoteTarget;  // URI
  std::string localFrom;     // From value with the local tag
  std::string callId;
  std::string localUser;     // user name for Contact
};

// Where the request builder resolves names, learns this side's addresses and
// logs. The engine implements it over the transport and the address helpers.
class RequestEnvironment {
 public:
  virtual ~RequestEnvironment() = default;
  // Ordinary host lookup with the given port.
  virtual std::optional<Endpoint> ResolveHost(std::string_view host, uint16_t port) = 0;
  // The SIP rule (SRV first) with a default port.
  virtual std::optional<Endpoint> ResolveSipHost(std::string_view host, uint16_t defaultPort) = 0;
  virtual bool IsPrivateAddress(uint32_t address) = 0;
  struct Local {
    std::string address;
    uint16_t port = 0;
  };
  virtual Local PrivateAddress() = 0;
  virtual Local PublicAddress() = 0;
  virtual void LogError(std::string_view text) = 0;
};

// The Request-URI, Route value and next hop a dialog's route set gives.
struct RouteChoice {
  std::string requestUri;
  std::string route;  // empty: no Route header
  std::string nextHop;
};
RouteChoice ChooseRoute(const RequestDialog& dialog);

// Fills destination, requestUri and the common part of text for `request`
// (method, cseq, branch and credentials filled by the caller); the caller
// appends method-specific headers and then AppendBody. `toValue` is the To
// header to write. withContact for INVITE and REFER.
void BuildRequest(OutgoingRequest& request, const RequestDialog& dialog, bool withContact,
                  std::string_view toValue, RequestEnvironment& environment);

// True when `message` is a response whose CSeq is exactly "%d %s" of the
// request's cseq and method.
bool IsResponseTo(const OutgoingRequest& request, const SipMessage& message);

}  // namespace telvano::sip
