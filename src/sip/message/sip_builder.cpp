#include "sip/message/sip_builder.h"

#include "sip/message/sip_format.h"
#include "sip/message/sip_uri.h"

namespace telvano::sip {
namespace {

// Splits at the first comma outside quotes and angle brackets; the rest has
// its leading white space removed.
void SplitFirstRoute(std::string_view set, std::string_view& first, std::string_view& rest) {
  bool inQuotes = false;
  int depth = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    char c = set[i];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && c == '<') {
      ++depth;
    } else if (!inQuotes && c == '>' && depth > 0) {
      --depth;
    } else if (!inQuotes && depth == 0 && c == ',') {
      first = set.substr(0, i);
      rest = set.substr(i + 1);
      size_t b = rest.find_first_not_of(" \t");
      rest = b == std::string_view::npos ? std::string_view() : rest.substr(b);
      return;
    }
  }
  first = set;
  rest = {};
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

void AppendBody(std::string& text, std::string_view bodyType, std::string_view body) {
  if (!bodyType.empty()) {
    // Nothing follows the body: proxies check that Content-Length counts
    // every byte after the blank line and refuse the message otherwise.
    AppendFormat(text, "Content-Type: %s\r\nContent-Length: %d\r\n\r\n%s", bodyType, body.size(), body);
  } else {
    text += "Content-Length: 0\r\n\r\n";
  }
}

std::string BuildResponse(const SipMessage& request, int status, std::string_view reason,
                          std::string_view localTag, std::string_view contact, bool withCapabilities,
                          std::string_view bodyType, std::string_view body) {
  std::string out;
  out.reserve(512 + body.size());
  AppendFormat(out, "SIP/2.0 %d %s\r\n", status, reason);
  for (const SipHeader& h : request.headers) {
    if (EqualsNoCase(h.name, "Via") || EqualsNoCase(h.name, "v")) AppendFormat(out, "Via: %s\r\n", h.value);
  }
  for (const SipHeader& h : request.headers) {
    if (EqualsNoCase(h.name, "Record-Route")) AppendFormat(out, "Record-Route: %s\r\n", h.value);
  }
  std::string_view to = Header(request, "To", "t");
  if (!localTag.empty() && to.find(";tag=") == std::string_view::npos) {
    AppendFormat(out, "To: %s;tag=%s\r\n", to, localTag);
  } else {
    AppendFormat(out, "To: %s\r\n", to);
  }
  AppendFormat(out, "From: %s\r\nCall-ID: %s\r\nCSeq: %s\r\nUser-Agent: %s\r\n", Header(request, "From", "f"),
               Header(request, "Call-ID", "i"), HeaderFull(request, "CSeq"), kUserAgent);
  if (!contact.empty()) AppendFormat(out, "Contact: %s\r\n", contact);
  if (withCapabilities) {
    out +=
        "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY\r\n"
        "Accept: application/sdp\r\n"
        "Supported: replaces\r\n";
  }
  AppendBody(out, bodyType, body);
  return out;
}

RouteChoice ChooseRoute(const RequestDialog& dialog) {
  RouteChoice choice;
  std::string_view target = std::string_view(dialog.remoteTarget).substr(0, kMaxText);
  if (IsBlank(dialog.routeSet)) {
    choice.requestUri = std::string(target);
    choice.nextHop = std::string(target);
    return choice;
  }
  std::string_view set = std::string_view(dialog.routeSet).substr(0, kMaxText);
  std::string_view first;
  std::string_view rest;
  SplitFirstRoute(set, first, rest);
  NameAddress firstRoute = ParseNameAddress(first);
  SipUri firstUri = ParseUri(firstRoute.uri);
  choice.nextHop = firstRoute.uri;
  if (firstUri.params.Has("lr")) {
    choice.requestUri = std::string(target);
    if (!(dialog.routeIsPreloaded && IsBlank(rest))) choice.route = std::string(set);
  } else {
    choice.requestUri = firstRoute.uri;
    choice.route = IsBlank(rest) ? Format("<%s>", target) : Format("%s,<%s>", rest, target);
    if (choice.route.size() > 258) choice.route.resize(258);
  }
  return choice;
}

void BuildRequest(OutgoingRequest& request, const RequestDialog& dialog, bool withContact,
                  std::string_view toValue, RequestEnvironment& environment) {
  RouteChoice route = ChooseRoute(dialog);
  request.requestUri = route.requestUri;

  SipUri hop = ParseUri(route.nextHop);
  std::optional<Endpoint> destination = hop.portGiven ? environment.ResolveHost(hop.host, hop.port)
                                                      : environment.ResolveSipHost(hop.host, 5060);
  if (!destination) {
    environment.LogError("Unable to find address of server: " + hop.host);
    request.destination = Endpoint{};
  } else {
    request.destination = *destination;
  }

  RequestEnvironment::Local local = destination && environment.IsPrivateAddress(destination->address)
                                        ? environment.PrivateAddress()
                                        : environment.PublicAddress();

  std::string& t = request.text;
  t.clear();
  t.reserve(1024);
  AppendFormat(t,
               "%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;rport;branch=%s\r\nTo: %s\r\nFrom: %s\r\n"
               "Call-ID: %s\r\nCSeq: %d %s\r\nMax-Forwards: %d\r\nUser-Agent: %s\r\n",
               request.method, request.requestUri, local.address, local.port, request.branch, toValue,
               dialog.localFrom, dialog.callId, request.cseq, request.method, 20, kUserAgent);
  if (!route.route.empty()) AppendFormat(t, "Route: %s\r\n", route.route);
  if (withContact) AppendFormat(t, "Contact: <sip:%s@%s:%d>\r\n", dialog.localUser, local.address, local.port);
  if (!request.credentials.empty()) {
    AppendFormat(t, request.credentialsForServer ? "Authorization: %s\r\n" : "Proxy-Authorization: %s\r\n",
                 request.credentials);
  }
}

bool IsResponseTo(const OutgoingRequest& request, const SipMessage& message) {
  if (!message.IsResponse()) return false;
  return HeaderFull(message, "CSeq") == Format("%d %s", request.cseq, request.method);
}

}  // namespace telvano::sip
