#include "net/upnp_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace telvano {
namespace {

TEST(UpnpMessages, SsdpLocationAndSplit) {
  struct Case {
    const char* answer;
    std::optional<std::string> host, path;  // none: no usable location
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nLocation: http://192.168.1.1:5000/rootDesc.xml\r\nST: x\r\n\r\n", "192.168.1.1:5000",
       "/rootDesc.xml"},
      {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1/igd.xml\n", "10.0.0.1", "/igd.xml"},  // any case, bare LF
      {"HTTP/1.1 200 OK\r\nlocation:10.0.0.1:80/a/b?c\r\n", "10.0.0.1:80", "/a/b?c"},      // no scheme
      {"HTTP/1.1 200 OK\r\nLocation: http://10.0.0.1\r\n", std::nullopt, std::nullopt},   // no path
      {"HTTP/1.1 200 OK\r\nLocation: http:///x\r\n", std::nullopt, std::nullopt},         // no host
      {"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto location = SsdpLocation(c.answer);
    auto split = location ? SplitLocation(*location) : std::nullopt;
    ASSERT_EQ(split.has_value(), c.host.has_value());
    if (split) {
      EXPECT_EQ(split->host, *c.host);
      EXPECT_EQ(split->path, *c.path);
    }
  }
  // A location is cut at the working limit.
  const std::string longAnswer = "Location: http://h/" + std::string(400, 'p') + "\r\n";
  EXPECT_EQ(SsdpLocation(longAnswer)->size(), kUpnpTextLimit);
}

TEST(UpnpMessages, ControlUrlOfEachService) {
  const std::string description =
      "<root><device><serviceList>"
      "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
      "<controlURL>/ctl/CmnIfCfg</controlURL></service>"
      "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
      "<serviceId>x</serviceId><controlURL>/ctl/PPP</controlURL></service>"
      "</serviceList></device></root>";
  EXPECT_EQ(FindControlUrl(description, kWanPppService), "/ctl/PPP");
  EXPECT_EQ(FindControlUrl(description, kWanIpService), std::nullopt);
  // A service type with no control URL after it.
  EXPECT_EQ(FindControlUrl("<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>", kWanIpService),
            std::nullopt);
  // An unterminated control URL runs to the end of the document, within the limit.
  auto open = FindControlUrl(
      "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1<controlURL>" + std::string(300, 'u'), kWanIpService);
  EXPECT_EQ(open->size(), kUpnpTextLimit);
}

TEST(UpnpMessages, RequestsAsSent) {
  const DescriptionLocation at{"192.168.1.1:5000", "/rootDesc.xml"};
  EXPECT_EQ(BuildDescriptionRequest(at), "GET /rootDesc.xml HTTP/1.0\r\nHost: 192.168.1.1:5000\r\n\r\n");

  const std::string body =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"></u:GetExternalIPAddress>"
      "</s:Body></s:Envelope>";
  EXPECT_EQ(BuildSoapRequest({"192.168.1.1:5000", "/ctl/IPConn"}, kWanIpService, "GetExternalIPAddress", ""),
            "POST /ctl/IPConn HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
                "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                "SOAPACTION: \"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"\r\n\r\n" +
                body);

  EXPECT_EQ(AddPortMappingArguments(5169, 5069, "192.168.1.100"),
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>5169</NewExternalPort><NewProtocol>UDP</NewProtocol>"
            "<NewInternalPort>5069</NewInternalPort><NewInternalClient>192.168.1.100</NewInternalClient>"
            "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Telvano UDP Redirection"
            "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>");
}

TEST(UpnpMessages, AnswerReaders) {
  struct Case {
    const char* answer;
    bool unconfigured, natDisabled, fault;
    std::optional<std::string> external;
  };
  const Case cases[] = {
      {"<NewConnectionType>IP_Routed</NewConnectionType>", false, false, false, std::nullopt},
      {"<NewConnectionType>Unconfigured</NewConnectionType>", true, false, false, std::nullopt},
      {"<NewNATEnabled>1</NewNATEnabled>", false, false, false, std::nullopt},
      {"<NewNATEnabled>0</NewNATEnabled>", false, true, false, std::nullopt},
      {"<NewNATEnabled xmlns:dt=\"x\" dt:dt=\"boolean\">false</NewNATEnabled>", false, true, false, std::nullopt},
      {"<NewNATEnabled>False</NewNATEnabled>", false, true, false, std::nullopt},
      {"<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>", false, false, false, "203.0.113.7"},
      {"<NewExternalIPAddress xmlns=\"\">198.51.100.1</NewExternalIPAddress>", false, false, false, "198.51.100.1"},
      // Not an address: never handed on to SIP headers.
      {"<NewExternalIPAddress></NewExternalIPAddress>", false, false, false, std::nullopt},
      {"<NewExternalIPAddress>0.0.0.0</NewExternalIPAddress>", false, false, false, std::nullopt},
      {"<NewExternalIPAddress>1.2.3.4\r\nVia: evil</NewExternalIPAddress>", false, false, false, std::nullopt},
      {"<NewExternalIPAddress", false, false, false, std::nullopt},
      {"<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring></s:Fault>", false, false, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ConnectionUnconfigured(c.answer), c.unconfigured);
    EXPECT_EQ(NatDisabled(c.answer), c.natDisabled);
    EXPECT_EQ(IsSoapFault(c.answer), c.fault);
    EXPECT_EQ(ExternalAddress(c.answer), c.external);
  }
  // Element text stops at the working limit and at the next '<'.
  EXPECT_EQ(ElementText("<A>" + std::string(300, 'x'), "A")->size(), kUpnpTextLimit);
  EXPECT_EQ(ElementText("<NewNATEnabled>1</NewNATEnabled>", "NewNATEnabled"), ">1");
}

}  // namespace
}  // namespace telvano
