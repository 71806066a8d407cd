#pragma once
// The UPnP gateway client's messages as pure code: the SSDP search and the
// reading of its answers, the device description request and the search
// for a service's control URL in it, and the SOAP calls with the reading of
// their answers. Everything read here comes from the LAN and is untrusted:
// texts are cut to the working limits and nothing is read past the input.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telvano {

// Working limits of one run.
inline constexpr size_t kUpnpTextLimit = 259;        // a location, a control URL, an element's text
inline constexpr size_t kUpnpDocumentLimit = 8191;   // a datagram, a description, a SOAP answer

inline constexpr std::string_view kSsdpSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";

inline constexpr std::string_view kWanIpService = "WANIPConnection:1";
inline constexpr std::string_view kWanPppService = "WANPPPConnection:1";

// Where the device description is: the host text as the location wrote it
// (with its optional ":port") and the path from its first '/'.
struct DescriptionLocation {
  std::string host;
  std::string path;
};

// The text after "Location:" (the header name in any case) up to the end
// of its line, at most kUpnpTextLimit characters; none when the answer
// carries no location.
std::optional<std::string> SsdpLocation(std::string_view answer);
// Splits a location: everything up to and including the first "//" is
// skipped, the host runs to the next '/', the path is the rest from there.
// None when no host or no path remains.
std::optional<DescriptionLocation> SplitLocation(std::string_view location);

std::string BuildDescriptionRequest(const DescriptionLocation& location);

// The control URL of `service` ("WANIPConnection:1", ...) in a device
// description: the text after the first "<controlURL>" that follows the
// service's type, up to the next '<'. None when either is missing.
std::optional<std::string> FindControlUrl(std::string_view description, std::string_view service);

std::string BuildSoapRequest(const DescriptionLocation& control, std::string_view service, std::string_view action,
                             std::string_view arguments);
std::string AddPortMappingArguments(int externalPort, int localPort, std::string_view localAddress);

// An element's text as the answers are read: from "<Name" to the next '<',
// at most kUpnpTextLimit characters, so it starts with the rest of the
// opening tag. None when the element is missing.
std::optional<std::string> ElementText(std::string_view answer, std::string_view element);

// The answer readers of the four calls.
bool ConnectionUnconfigured(std::string_view answer);
bool NatDisabled(std::string_view answer);
// The external address, only when it is a dotted IPv4 address other than
// 0.0.0.0: the text goes into SIP headers and session descriptions.
std::optional<std::string> ExternalAddress(std::string_view answer);
bool IsSoapFault(std::string_view answer);

}  // namespace telvano
