// The headless phone's SIP engine against real peers on 127.0.0.1: sipp
// sends requests outside any dialog, Kamailio is the registrar.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "foundation/home_paths.h"
#include "foundation/settings_store.h"
#include "support/phone_logs.h"
#include "support/peers.h"

namespace telvano::test {
namespace {

using namespace std::chrono_literals;

// A headless phone under its own TELVANO_HOME, SIP on a free loopback port.
class HeadlessPhone {
 public:
  HeadlessPhone() : settings_(HomePaths::Under(home_.path())), port_(FreeUdpPort()) {
    settings_.WriteUserInt("SIP", "Port", port_);
    settings_.WriteUserInt("SIP", "STUN", 0);
  }
  SettingsStore& settings() { return settings_; }
  int port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  bool Start(std::map<std::string, std::string> env = {}) {
    env["TELVANO_HOME"] = home_.path();
    if (!process_.Start({BinaryPath("app/telvano"), "--headless", "--audio", "null", "--local-address", "127.0.0.1"},
                        home_ / "out.txt", env)) {
      return false;
    }
    return WaitForLog("SIP Private IP is: 127.0.0.1:");
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit);
  }
  std::string Log() const { return PhoneLogText(home_.path()); }
  // The SIP trace ("SipTraceOn"), empty when there is none.
  std::string Trace() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home_ / "data/Logs", ec)) {
      if (entry.path().filename().string().find("SipTrace") != std::string::npos) return ReadFile(entry.path());
    }
    return "";
  }
  // Closes the phone with "-exit" from a later start, as a script would;
  // true when the phone then ended cleanly.
  bool Exit() {
    struct stat st;
    if (!WaitUntil([&] { return ::stat((home_ / "run/telvano.sock").c_str(), &st) == 0; }, 10s)) return false;
    ChildProcess command;
    if (!command.Start({BinaryPath("app/telvano"), "-exit"}, home_ / "exit.txt", {{"TELVANO_HOME", home_.path()}})) {
      return false;
    }
    return command.WaitExit(10s) == 0 && process_.WaitExit(10s) == 0;
  }
  ChildProcess& process() { return process_; }
  const TempDir& home() const { return home_; }

 private:
  TempDir home_;
  SettingsStore settings_;
  int port_;
  ChildProcess process_;
};

// `twice`: the request is sent again after its answer, as a retransmission.
// sipp counts a second identical answer as a retransmitted response (and
// resends its request on each, so the phone's cache answers until its
// limit of 16), so the scenario then only pauses.
std::string Scenario(const std::string& method, int expected, bool twice = false) {
  const std::string send = R"(<send><![CDATA[
)" + method + R"( sip:nobody@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[call_id]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:nobody@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 )" + method + R"(
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response=")" + std::to_string(expected) + R"(" timeout="3000"/>
)";
  const std::string resend = R"(<send><![CDATA[
)" + method + R"( sip:nobody@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[call_id]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:nobody@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 )" + method + R"(
Max-Forwards: 70
Content-Length: 0

]]></send>
<pause milliseconds="500"/>
)";
  return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="one request">
)" + send + (twice ? resend : "") + "</scenario>\n";
}

TEST(HeadlessSip, RequestsOutsideDialogsWithoutLines) {
  TempDir dir;
  HeadlessPhone phone;
  ASSERT_TRUE(phone.Start()) << phone.Log();
  struct Case {
    const char* method;
    int status;
  } cases[] = {{"OPTIONS", 404}, {"INVITE", 404}, {"BYE", 200},    {"CANCEL", 200}, {"NOTIFY", 481},
               {"REFER", 481},   {"INFO", 481},   {"REGISTER", 501}, {"PUBLISH", 501}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SippRun run = RunSipp(dir, Scenario(c.method, c.status), phone.target(), 0, {"-m", "1"}, 15s);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  }
  // A retransmission (same branch, Call-ID and CSeq) is answered again.
  // (Not with OPTIONS: its answer is built again for every repeat, with no
  // limit, and sipp would answer each with another repeat.)
  SippRun again = RunSipp(dir, Scenario("BYE", 200, true), phone.target(), 0, {"-m", "1"}, 15s);
  EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
  std::smatch retrans;
  ASSERT_TRUE(std::regex_search(again.output, retrans, std::regex(R"(200 <-+\s+1\s+(\d+))"))) << again.output;
  EXPECT_EQ(retrans[1], "16") << again.output;  // then the cached answer is used up

  // A malformed datagram gets no answer and the engine keeps serving.
  SippRun junk = RunSipp(dir, R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="junk">
<send><![CDATA[
this is no SIP at all
]]></send>
<recv response="200" timeout="500" optional="false" ontimeout="done"/>
<label id="done"/>
</scenario>
)", phone.target(), 0, {"-m", "1"}, 15s);
  EXPECT_EQ(junk.output.find("SIP/2.0"), std::string::npos);
  SippRun after = RunSipp(dir, Scenario("BYE", 200), phone.target(), 0, {"-m", "1"}, 15s);
  EXPECT_EQ(after.exitCode, 0) << after.output << after.errors;
  EXPECT_TRUE(phone.process().IsRunning());

  phone.process().Signal(SIGTERM);
  EXPECT_EQ(phone.process().WaitExit(5s), 0);
}

void WriteLine(SettingsStore& s, const std::string& user, const std::string& proxy, const std::string& password) {
  s.WriteUserText("DefaultLine", "UserName", user);
  s.WriteUserText("DefaultLine", "Proxy", proxy);
  s.WriteUserText("DefaultLine", "ProxyPassword", password);
}

// "-exit" ends the phone cleanly, and its shut-down removes `user`'s
// contact from the registrar.
void ShutDownAndExpectUnregistered(HeadlessPhone& phone, KamailioServer& kamailio, const std::string& user) {
  EXPECT_TRUE(phone.Exit()) << phone.Log();
  EXPECT_TRUE(WaitUntil([&] { return kamailio.Contacts(user).empty(); }, 3s)) << kamailio.DumpLocation();
}

// Kamailio accepts each nonce once, so the unregistration, which carries
// the registration's credentials, is challenged with a fresh nonce; the
// phone answers it before the Lines go, and the contact is removed.
TEST(HeadlessSip, RegistersWithKamailioAndUnregistersOnShutdown) {
  TempDir dir;
  KamailioServer kamailio(dir);
  kamailio.UseOneTimeNonces();
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}})) << kamailio.Log();
  HeadlessPhone phone;
  WriteLine(phone.settings(), "alice", kamailio.address(), "alicepw");
  phone.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  // Line 2 has an account of its own but no server: it does not register.
  phone.settings().WriteUserInt("Line2", "UseDefault", 0);
  phone.settings().WriteUserText("Line2", "UserName", "carol");
  ASSERT_TRUE(phone.Start()) << phone.Log();
  ASSERT_TRUE(phone.WaitForLog("Registered as: sip:alice@" + kamailio.address())) << phone.Log() << kamailio.Log();
  auto contacts = kamailio.Contacts("alice");
  ASSERT_EQ(contacts.size(), 1u) << kamailio.DumpLocation();
  EXPECT_EQ(contacts[0], "sip:alice@127.0.0.1:" + std::to_string(phone.port()));
  const std::string log = phone.Log();
  EXPECT_EQ(log.find("alicepw"), std::string::npos);
  // Line 2 shows its number but never registers it.
  EXPECT_NE(log.find("SIP Number: carol@127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("register sip:carol"), std::string::npos) << log;
  EXPECT_EQ(log.find("as: sip:carol"), std::string::npos) << log;
  EXPECT_TRUE(kamailio.Contacts("carol").empty()) << kamailio.DumpLocation();
  EXPECT_NE(log.find("Attempting to register sip:alice@" + kamailio.address()), std::string::npos);

  ShutDownAndExpectUnregistered(phone, kamailio, "alice");
  const std::string trace = phone.Trace();
  const size_t unregister = trace.find(";expires=0;");
  const size_t challenge = trace.find("SIP/2.0 401 ", unregister);
  ASSERT_NE(challenge, std::string::npos) << trace;
  const size_t again = trace.find(";expires=0;", challenge);
  ASSERT_NE(again, std::string::npos) << trace;
  EXPECT_NE(trace.find("Authorization: Digest ", challenge), std::string::npos) << trace;
}

// A registrar (sipp) that challenges the unregistration with a fresh nonce:
// the phone's "-exit" sends expires 0 again with credentials for that nonce
// (sipp verifies them), and ends after the registrar's 200.
TEST(HeadlessSip, UnregistrationAnswersAFreshChallenge) {
  if (!HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  auto answer = [](const std::string& status, const std::string& extra) {
    return "<send><![CDATA[\nSIP/2.0 " + status +
           "\n[last_Via:]\n[last_From:]\n[last_To:];tag=reg[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "[last_Contact:]\n" + extra + "Content-Length: 0\n\n]]></send>\n";
  };
  auto challenge = [&](const std::string& nonce) {
    return answer("401 Unauthorized", "WWW-Authenticate: Digest realm=\"example.test\", nonce=\"" + nonce + "\"\n");
  };
  const std::string expiresZero =
      "<ereg regexp=\";expires=0;\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" assign_to=\"";
  const std::string registrar =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"challenging registrar\">\n"
      "<recv request=\"REGISTER\"/>\n" + challenge("n-register") +
      "<recv request=\"REGISTER\"/>\n" + answer("200 OK", "") +
      "<recv request=\"REGISTER\" timeout=\"20000\"><action>" + expiresZero + "z1\"/></action></recv>\n" +
      challenge("n-unregister") +
      "<recv request=\"REGISTER\"><action>" + expiresZero + "z2\"/>"
      "<ereg regexp=\"nonce=&quot;n-unregister&quot;\" search_in=\"hdr\" header=\"Authorization:\" "
      "check_it=\"true\" assign_to=\"z3\"/>"
      "<verifyauth assign_to=\"authvalid\" username=\"alice\" password=\"alicepw\"/></action></recv>\n"
      "<nop hide=\"true\" test=\"authvalid\" next=\"good\"/>\n<recv request=\"NEVER\" timeout=\"100\"/>\n"
      "<label id=\"good\"/>\n" + answer("200 OK", "") +
      "<nop hide=\"true\"><action><log message=\"[$z1][$z2][$z3]\"/></action></nop>\n</scenario>\n";
  TempDir dir;
  HeadlessPhone phone;
  const int registrarPort = FreeUdpPort();
  ChildProcess sipp;
  ASSERT_TRUE(StartSipp(sipp, dir, registrar, phone.target(), registrarPort,
                        {"-trace_msg", "-message_file", dir / "registrar.log"}, 30));
  const std::string domain = "127.0.0.1:" + std::to_string(registrarPort);
  WriteLine(phone.settings(), "alice", domain, "alicepw");
  ASSERT_TRUE(phone.Start()) << phone.Log();
  ASSERT_TRUE(phone.WaitForLog("Registered as: sip:alice@" + domain)) << phone.Log() << sipp.Output();
  EXPECT_TRUE(phone.Exit()) << phone.Log();
  EXPECT_EQ(sipp.WaitExit(10s), 0) << sipp.Output() << ReadFile(dir / "registrar.log");
}

// An INVITE whose offer has only a codec the phone lacks is refused with
// 415 at once: no 180, no ringing, no recent-call entry.
TEST(HeadlessSip, OfferWithoutCommonCodecIsRefusedBeforeRinging) {
  if (!HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  const std::string caller = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller with G.729 only">
<send><![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-inv-[call_number]
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:bob@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=bob 1 1 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio 4000 RTP/AVP 18
a=rtpmap:18 G729/8000

]]></send>
<recv response="415" timeout="3000"/>
<send><![CDATA[
ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-inv-[call_number]
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
<pause milliseconds="500"/>
</scenario>
)";
  TempDir dir;
  HeadlessPhone phone;
  phone.settings().WriteUserText("DefaultLine", "UserName", "alice");
  ASSERT_TRUE(phone.Start()) << phone.Log();
  SippRun run = RunSipp(dir, caller, phone.target(), 0, {"-trace_msg", "-message_file", dir / "caller.log"}, 15s);
  EXPECT_EQ(run.exitCode, 0) << run.output << ReadFile(dir / "caller.log");
  const std::string received = ReadFile(dir / "caller.log");
  EXPECT_NE(received.find("SIP/2.0 415 Unsupported Media Type"), std::string::npos) << received;
  EXPECT_EQ(received.find("SIP/2.0 180"), std::string::npos) << received;
  EXPECT_TRUE(phone.WaitForLog("Incoming connection does not support proper SIP codecs")) << phone.Log();
  const std::string log = phone.Log();
  EXPECT_EQ(log.find("Incoming SIP call"), std::string::npos) << log;
  EXPECT_EQ(log.find("Ring 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("Line 1: ringing"), std::string::npos) << log;
  EXPECT_EQ(phone.settings().ReadUserText("Recent", "RecentCall0", ""), "");
  EXPECT_TRUE(phone.Exit()) << phone.Log();
}

// The account names only a domain; its SRV record (from a local dnsmasq,
// the phone's only name server) points at the registrar's port.
TEST(HeadlessSip, RegistersWithTheServerAnSrvRecordNames) {
  if (!HaveProgram("dnsmasq")) GTEST_SKIP() << "dnsmasq is not installed";
  TempDir dir;
  KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}})) << kamailio.Log();
  const int dnsPort = FreeUdpPort();
  ChildProcess dns;
  ASSERT_TRUE(dns.Start({"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--pid-file", "--log-facility=-",
                         "--no-resolv", "--no-hosts", "--port", std::to_string(dnsPort), "--listen-address",
                         "127.0.0.1", "--bind-interfaces", "--local=/test/",
                         "--srv-host=_sip._udp.example.test,host.example.test," + std::to_string(kamailio.port()) +
                             ",10,10",
                         "--host-record=host.example.test,127.0.0.1"},
                        dir / "dnsmasq.log"));
  ASSERT_TRUE(WaitUntil([&] { return dns.Output().find("started") != std::string::npos; }, 5s)) << dns.Output();
  HeadlessPhone phone;
  WriteLine(phone.settings(), "alice", "example.test", "alicepw");
  ASSERT_TRUE(phone.Start({{"TELVANO_DNS", "127.0.0.1:" + std::to_string(dnsPort)}})) << phone.Log();
  ASSERT_TRUE(phone.WaitForLog("Registered as: sip:alice@example.test")) << phone.Log() << kamailio.Log();
  auto contacts = kamailio.Contacts("alice");
  ASSERT_EQ(contacts.size(), 1u) << kamailio.DumpLocation();
  EXPECT_EQ(contacts[0], "sip:alice@127.0.0.1:" + std::to_string(phone.port()));
  ShutDownAndExpectUnregistered(phone, kamailio, "alice");
}

// "Do not use an outbound server": REGISTER goes to the domain's registrar.
TEST(HeadlessSip, AccountWithoutOutboundServerRegistersWithItsDomain) {
  TempDir dir;
  KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}})) << kamailio.Log();
  HeadlessPhone phone;
  WriteLine(phone.settings(), "alice", kamailio.address(), "alicepw");
  phone.settings().WriteUserInt("DefaultLine", "UseOutboundServer", 2);
  ASSERT_TRUE(phone.Start()) << phone.Log();
  ASSERT_TRUE(phone.WaitForLog("Registered as: sip:alice@" + kamailio.address())) << phone.Log() << kamailio.Log();
  EXPECT_EQ(kamailio.Contacts("alice").size(), 1u) << kamailio.DumpLocation();
  ShutDownAndExpectUnregistered(phone, kamailio, "alice");
}

TEST(HeadlessSip, WrongPasswordIsReported) {
  TempDir dir;
  KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}})) << kamailio.Log();
  HeadlessPhone phone;
  WriteLine(phone.settings(), "alice", kamailio.address(), "not-the-password");
  ASSERT_TRUE(phone.Start()) << phone.Log();
  ASSERT_TRUE(phone.WaitForLog("Register authorization failed for sip:alice@" + kamailio.address())) << phone.Log();
  EXPECT_NE(phone.Log().find("Check username or password for the proxy server."), std::string::npos);
  EXPECT_EQ(phone.Log().find("not-the-password"), std::string::npos);
  EXPECT_TRUE(kamailio.Contacts("alice").empty());
}

// A flood of INVITEs refused while do-not-disturb is on, each with a fresh
// tag: the log keeps the line once with the count, far below its limit.
// (The unit tests of the log run the 20 000-line flood on the manual clock;
// here a machine under load may lose a few datagrams, which then leave no
// line at all.)
TEST(HeadlessSip, FloodOfRefusedInvitesIsFoldedInTheLog) {
  TempDir dir;
  HeadlessPhone phone;
  phone.settings().WriteUserBool("Settings", "DoNotDisturb", true);
  ASSERT_TRUE(phone.Start()) << phone.Log();
  const std::string scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="refused invite">
<send><![CDATA[
INVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[call_id]
From: "Spam" <sip:spam@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:bob@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:spam@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="480" timeout="5000"/>
<send><![CDATA[
ACK sip:bob@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[call_id]
From: "Spam" <sip:spam@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:bob@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
</scenario>
)";
  constexpr int kCalls = 5000;
  SippRun run = RunSipp(dir, scenario, phone.target(), 0, {"-m", std::to_string(kCalls), "-r", "1000"}, 60s);
  phone.process().Signal(SIGTERM);
  EXPECT_EQ(phone.process().WaitExit(5s), 0);
  const std::string log = phone.Log();
  EXPECT_LT(log.size(), 64u * 1024) << log.substr(0, 2000);
  const std::string line = "DND is on - reject incoming call from: \"Spam\" <sip:spam@127.0.0.1:";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  int shown = 0, folded = 0;
  for (size_t at = first; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++shown;
  for (size_t at = 0; (at = log.find("Last message repeated ", at)) != std::string::npos;) {
    at += 22;
    folded += std::atoi(log.c_str() + at);
  }
  EXPECT_LE(shown + folded, kCalls) << log;
  EXPECT_GE(shown + folded, kCalls * 9 / 10) << log << run.output;
  EXPECT_LE(shown, 10) << log;
}

// Resident memory of a process in kB (0 when it cannot be read).
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A caller of the test's own on a loopback UDP socket, so that the bytes of
// each answer can be compared.
class RawCaller {
 public:
  RawCaller() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~RawCaller() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  void Send(const std::string& text, int toPort) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(toPort));
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next answer whose status line starts with `status` ("SIP/2.0
  // 180"), skipping others; empty after `limit`.
  std::string Await(const std::string& status, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      std::string answer(buffer, static_cast<size_t>(n));
      if (answer.rfind(status, 0) == 0) return answer;
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;  // the sanitizers' own memory dwarfs the phone's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// A flood of distinct OPTIONS at a bounded rate, answered 200 with an
// offer by an idle line, while another line rings: the phone's resident
// memory stays within 16 MB of what it was before the flood, and every
// repeat of the ringing call's INVITE is still answered from the cache
// with the very same 180.
TEST(HeadlessSip, OptionsFloodKeepsMemoryBoundedAndCallRepeatsAnswered) {
  if (!HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  TempDir dir;
  HeadlessPhone phone;
  phone.settings().WriteUserText("DefaultLine", "UserName", "alice");  // every line
  ASSERT_TRUE(phone.Start()) << phone.Log();
  ASSERT_TRUE(phone.WaitForLog("SIP Number: alice@")) << phone.Log();

  RawCaller caller;
  ASSERT_NE(caller.port(), 0);
  const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(caller.port()) + ";branch=z9hG4bK-flood-call";
  const std::string offer =
      "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  const std::string invite = "INVITE sip:alice@" + phone.target() + " SIP/2.0\r\nVia: " + via +
                             "\r\nFrom: <sip:bob@127.0.0.1>;tag=bob-1\r\nTo: <sip:alice@" + phone.target() +
                             ">\r\nCall-ID: flood-call@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:" +
                             std::to_string(caller.port()) + ">\r\nMax-Forwards: 70\r\n"
                             "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(offer.size()) +
                             "\r\n\r\n" + offer;
  caller.Send(invite, phone.port());
  const std::string ringing = caller.Await("SIP/2.0 180 ", 5s);
  ASSERT_FALSE(ringing.empty()) << phone.Log();
  const long idleKb = ResidentKb(phone.process().pid());
  ASSERT_GT(idleKb, 0);

  const std::string options = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options flood">
<send><![CDATA[
OPTIONS sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[call_id]
From: <sip:flood@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200" timeout="2000"/>
</scenario>
)";
  // 6000 a second for 8 s: without bounds the answers alone would keep
  // about 40 MB.
  constexpr int kRate = 6000, kFlood = 48000;
  ChildProcess sipp;
  ASSERT_TRUE(StartSipp(sipp, dir, options, phone.target(), 0,
                        {"-m", std::to_string(kFlood), "-r", std::to_string(kRate), "-l", "100000"}, 30));
  // A repeat of the INVITE about once a second, sent once more when its
  // answer does not come (a datagram may be lost under the flood), so that
  // the 16 resends an answer gets from the cache are not used up.
  long peakKb = idleKb;
  int rounds = 0, identical = 0;
  std::string differing;
  while (sipp.IsRunning() && rounds < 7) {
    ++rounds;
    std::string again;
    for (int send = 0; send < 2 && again.empty(); ++send) {
      caller.Send(invite, phone.port());
      again = caller.Await("SIP/2.0 180 ", 1500ms);
    }
    if (again == ringing) {
      ++identical;
    } else {
      differing = again;
    }
    peakKb = std::max(peakKb, ResidentKb(phone.process().pid()));
    std::this_thread::sleep_for(1s);  // the pace of a caller's repeats, not a wait for an outcome
  }
  sipp.WaitExit(30s);
  peakKb = std::max(peakKb, ResidentKb(phone.process().pid()));
  std::smatch answered;
  const std::string screen = sipp.Output();
  ASSERT_TRUE(std::regex_search(screen, answered, std::regex(R"(200 <-+\s+(\d+))"))) << screen;
  // Enough answers that keeping them all would pass the bound (a build
  // with sanitizers is slower, and its memory is not measured).
  EXPECT_GE(std::stoi(answered[1]), kMemoryIsMeasurable ? kFlood / 2 : kFlood / 20) << screen;
  EXPECT_GE(rounds, 4);
  EXPECT_EQ(identical, rounds) << "first answer:\n" << ringing << "\nanother:\n" << differing;
  if (kMemoryIsMeasurable) {
    EXPECT_LE(peakKb - idleKb, 16 * 1024) << "idle " << idleKb << " kB, peak " << peakKb << " kB";
  }
  phone.process().Signal(SIGTERM);
  EXPECT_EQ(phone.process().WaitExit(10s), 0);
}

}  // namespace
}  // namespace telvano::test
