#include "net/upnp_messages.h"

#include <algorithm>
#include <cctype>

#include "net/address.h"

namespace telvano {

namespace {

constexpr std::string_view kServicePrefix = "<serviceType>urn:schemas-upnp-org:service:";

std::string_view Cut(std::string_view text, size_t limit) { return text.substr(0, std::min(text.size(), limit)); }

size_t FindNoCase(std::string_view text, std::string_view what) {
  auto it = std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
}

}  // namespace

std::optional<std::string> SsdpLocation(std::string_view answer) {
  constexpr std::string_view kName = "Location:";
  answer = Cut(answer, kUpnpDocumentLimit);
  const size_t at = FindNoCase(answer, kName);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = answer.substr(at + kName.size());
  rest = rest.substr(0, rest.find_first_of("\r\n"));
  return std::string(Cut(rest, kUpnpTextLimit));
}

std::optional<DescriptionLocation> SplitLocation(std::string_view location) {
  const size_t scheme = location.find("//");
  if (scheme != std::string_view::npos) location.remove_prefix(scheme + 2);
  const size_t slash = location.find('/');
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  return DescriptionLocation{std::string(location.substr(0, slash)), std::string(location.substr(slash))};
}

std::string BuildDescriptionRequest(const DescriptionLocation& location) {
  return "GET " + location.path + " HTTP/1.0\r\nHost: " + location.host + "\r\n\r\n";
}

std::optional<std::string> FindControlUrl(std::string_view description, std::string_view service) {
  constexpr std::string_view kControl = "<controlURL>";
  description = Cut(description, kUpnpDocumentLimit);
  const std::string type = std::string(kServicePrefix) + std::string(service);
  const size_t at = description.find(type);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t control = description.find(kControl, at + type.size());
  if (control == std::string_view::npos) return std::nullopt;
  std::string_view url = description.substr(control + kControl.size());
  url = url.substr(0, url.find('<'));
  return std::string(Cut(url, kUpnpTextLimit));
}

std::string BuildSoapRequest(const DescriptionLocation& control, std::string_view service, std::string_view action,
                             std::string_view arguments) {
  const std::string a(action), s(service);
  const std::string body =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<s:Body><u:" + a + " xmlns:u=\"urn:schemas-upnp-org:service:" + s + "\">" + std::string(arguments) + "</u:" +
      a + "></s:Body></s:Envelope>";
  return "POST " + control.path + " HTTP/1.1\r\nHost: " + control.host + "\r\nCONTENT-LENGTH: " +
         std::to_string(body.size()) +
         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"urn:schemas-upnp-org:service:" + s + "#" +
         a + "\"\r\n\r\n" + body;
}

std::string AddPortMappingArguments(int externalPort, int localPort, std::string_view localAddress) {
  const std::string protocol = "UDP";
  return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(externalPort) +
         "</NewExternalPort><NewProtocol>" + protocol + "</NewProtocol><NewInternalPort>" +
         std::to_string(localPort) + "</NewInternalPort><NewInternalClient>" + std::string(localAddress) +
         "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>Telvano " + protocol +
         " Redirection</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>";
}

std::optional<std::string> ElementText(std::string_view answer, std::string_view element) {
  answer = Cut(answer, kUpnpDocumentLimit);
  const std::string open = std::string("<").append(element);
  const size_t at = answer.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view text = answer.substr(at + open.size());
  text = text.substr(0, text.find('<'));
  return std::string(Cut(text, kUpnpTextLimit));
}

bool ConnectionUnconfigured(std::string_view answer) {
  auto text = ElementText(answer, "NewConnectionType");
  return text && text->find("Unconfigured") != std::string::npos;
}

bool NatDisabled(std::string_view answer) {
  auto text = ElementText(answer, "NewNATEnabled");
  if (!text) return false;
  return text->find(">0") != std::string::npos || text->find(">F") != std::string::npos ||
         text->find(">f") != std::string::npos;
}

std::optional<std::string> ExternalAddress(std::string_view answer) {
  auto text = ElementText(answer, "NewExternalIPAddress");
  if (!text) return std::nullopt;
  const size_t close = text->find('>');
  if (close == std::string::npos) return std::nullopt;
  std::string address = text->substr(close + 1);
  if (!IsDottedAddress(address) || address == "0.0.0.0") return std::nullopt;
  return address;
}

bool IsSoapFault(std::string_view answer) { return Cut(answer, kUpnpDocumentLimit).find("<faultstring>") != std::string_view::npos; }

}  // namespace telvano
