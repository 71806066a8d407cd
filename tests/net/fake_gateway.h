/*
 * One thread polls a UDP and a TCP socket and handles one search or request at a time, to the end.
 * The constructor opens both sockets, so the ports are known before Start and can be handed to the
 * client. The public fields are read by the thread without a lock, so a test sets them before
 * Start. The counters and recorded requests are guarded by the mutex and may be read while the
 * thread runs.
 */
#pragma once
// A small Internet gateway on 127.0.0.1 for the UPnP client's tests: it
// answers SSDP searches with a location, serves a device description and
// answers the SOAP calls with texts the test chooses. Every request it
// receives is kept for the test to read.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvano::test {

class FakeGateway {
 public:
  // SOAP answers by action; an action in `silent` gets a connection that
  // stays open without a word.
  std::map<std::string, std::string> answers;
  std::set<std::string> silent;
  std::string description;
  // When false, searches are still counted but get no reply.
  bool answerSearches = true;

  // `inner` is inserted as it stands, so it must already be valid XML. No length is sent; the
  // client finds the end when the connection closes.
  static std::string SoapAnswer(const std::string& action, const std::string& inner) {
    return "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\n\r\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
           action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + inner + "</u:" + action +
           "Response></s:Body></s:Envelope>";
  }
  static std::string FaultAnswer() {
    return "HTTP/1.1 500 Internal Server Error\r\n\r\n<s:Envelope><s:Body><s:Fault><faultcode>s:Client</faultcode>"
           "<faultstring>UPnPError</faultstring><detail><UPnPError><errorCode>718</errorCode></UPnPError></detail>"
           "</s:Fault></s:Body></s:Envelope>";
  }
  // The control path takes the first three letters of the service: WANIPConnection:1 gives
  // /ctl/WAN. The service sits in a nested device, so a client has to search below the root
  // device.
  static std::string Description(const std::string& service) {
    return "<?xml version=\"1.0\"?><root><device><deviceList><device><serviceList><service><serviceType>"
           "urn:schemas-upnp-org:service:" +
           service + "</serviceType><serviceId>id</serviceId><controlURL>/ctl/" + service.substr(0, 3) +
           "</controlURL></service></serviceList></device></deviceList></device></root>";
  }

  FakeGateway() {
    description = Description("WANIPConnection:1");
    answers["GetConnectionTypeInfo"] = SoapAnswer("GetConnectionTypeInfo", "<NewConnectionType>IP_Routed</NewConnectionType>");
    answers["GetNATRSIPStatus"] =
        SoapAnswer("GetNATRSIPStatus", "<NewRSIPAvailable>0</NewRSIPAvailable><NewNATEnabled>1</NewNATEnabled>");
    answers["GetExternalIPAddress"] =
        SoapAnswer("GetExternalIPAddress", "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>");
    answers["AddPortMapping"] = SoapAnswer("AddPortMapping", "");
    udp_ = Open(SOCK_DGRAM, &udpPort_);
    tcp_ = Open(SOCK_STREAM, &tcpPort_);
    // Listening starts here, so a client that connects before Start is queued, not refused.
    listen(tcp_, 8);
  }
  ~FakeGateway() {
    // The thread uses the sockets and held_, so it must have ended before they are closed. A
    // gateway that was never started has no thread to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) close(fd);
    close(udp_);
    close(tcp_);
  }

  void Start() { thread_ = std::thread([this] { Run(); }); }

  uint16_t ssdpPort() const { return udpPort_; }
  uint16_t httpPort() const { return tcpPort_; }
  std::string location = "";  // empty: http://127.0.0.1:<httpPort>/rootDesc.xml

  int searches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return searches_;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The SOAP actions asked for, in order ("GET" for the description).
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
      const size_t hash = r.find('#');
      // The action is the text between '#' and the next quote, so a header ending in
      // #AddPortMapping" gives AddPortMapping.
      out.push_back(r.rfind("GET ", 0) == 0 ? "GET" : r.substr(hash + 1, r.find('"', hash) - hash - 1));
    }
    return out;
  }
  // Nothing is waiting for the gateway or being served by it: a client that
  // sleeps now waits on its clock, not on this gateway.
  bool AtRest() {
    // The sockets must be checked before busy_. Run sets busy_ before it takes anything from a
    // socket, so a request that has just left the queue still shows as busy. In the opposite
    // order, a request could slip between the two checks.
    pollfd p[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
    if (poll(p, 2, 0) != 0) return false;
    return !busy_;
  }

 private:
  // The port in the zeroed address is 0, so the system picks a free one, and getsockname reads it
  // back. Tests running side by side do not collide.
  static int Open(int type, uint16_t* port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    *port = ntohs(sa.sin_port);
    return fd;
  }

  void Run() {
    while (!stop_) {
      pollfd p[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      // The 20 ms limit lets the loop notice stop_ when no traffic comes.
      if (poll(p, 2, 20) <= 0) continue;
      busy_ = true;
      if (p[0].revents & POLLIN) Search();
      if (p[1].revents & POLLIN) Serve();
      busy_ = false;
    }
  }

  void Search() {
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Datagrams that do not begin with M-SEARCH are neither counted nor answered.
    if (n <= 0 || std::string(buffer, n).rfind("M-SEARCH", 0) != 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++searches_;
    }
    if (!answerSearches) return;
    const std::string where =
        location.empty() ? "http://127.0.0.1:" + std::to_string(tcpPort_) + "/rootDesc.xml" : location;
    const std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
                               "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: " +
                               where + "\r\n\r\n";
    sendto(udp_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }

  // Reads one request (headers and the body its length names), answers it
  // and closes, unless the action is to stay silent.
  void Serve() {
    int fd = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string request;
    char buffer[4096];
    for (;;) {
      const size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = request.find("CONTENT-LENGTH: ");
        // 16 is the length of the header name with its colon and space. If the blank line starts
        // at 200 and the length is 50, the request is complete at 254 bytes. Without that header
        // the body counts as empty, as for a GET.
        const size_t body = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        if (request.size() >= end + 4 + body) break;
      }
      pollfd p{fd, POLLIN, 0};
      // Two seconds of silence or a closed connection ends the reading, and what has arrived is
      // still recorded.
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, n);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    std::string action = "GET";
    if (request.rfind("GET ", 0) != 0) {
      const size_t hash = request.find('#');
      action = hash == std::string::npos ? "" : request.substr(hash + 1, request.find('"', hash) - hash - 1);
    }
    if (silent.count(action)) {
      // Kept open so that the client sees neither data nor a close and has to run into its own
      // timeout. The destructor closes it.
      held_.push_back(fd);
      return;
    }
    // An action without an entry in `answers` gets an empty text, so the client sees the
    // connection close without a byte.
    const std::string answer =
        action == "GET" ? "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + description : answers[action];
    // The client may have given up already; without MSG_NOSIGNAL the write could end the whole
    // test process with SIGPIPE.
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(fd);
  }

  int udp_ = -1, tcp_ = -1;
  uint16_t udpPort_ = 0, tcpPort_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> busy_{false};
  std::thread thread_;
  std::mutex mutex_;
  int searches_ = 0;
  std::vector<std::string> requests_;
  // Needs no lock: the thread adds to it, and the destructor reads it only after the join.
  std::vector<int> held_;
};

}  // namespace telvano::test
