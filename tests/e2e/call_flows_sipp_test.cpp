// The call flows on the wire against sipp: a real engine on 127.0.0.1 with
// its dialog closer and a test Line that runs the flows on its own call
// thread. Each test runs one short sipp scenario (a second or two; the
// ringing test waits one 2 s ring period); the protocol time-outs are
// covered on the manual clock elsewhere.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "e2e/call_line_harness.h"
#include "platform/crypto/md5.h"
#include "sip/call/call_line.h"
#include "support/peers.h"

namespace telvano::test {
namespace {

using namespace std::chrono_literals;
using sip::kLineCalling;
using sip::kLineConnected;
using sip::kLineIdle;
using sip::kLineRemoteRinging;
using sip::kLineRinging;

// ---- Scenario pieces ----

// sipp refuses a variable that is assigned and never read, so every
// variable the checks and captures assign is read once more at the end.
std::string Scenario(const std::string& body) {
  std::string reads;
  std::regex assign("assign_to=\"([^\"]*)\"");
  for (std::sregex_iterator it(body.begin(), body.end(), assign), end; it != end; ++it) {
    std::string names = (*it)[1].str();
    for (size_t b = 0; b <= names.size();) {
      size_t e = names.find(',', b);
      if (e == std::string::npos) e = names.size();
      reads += "[$" + names.substr(b, e - b) + "]";
      b = e + 1;
    }
  }
  std::string tail = reads.empty() ? "" : "<nop hide=\"true\"><action><log message=\"" + reads + "\"/></action></nop>\n";
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"flow\">\n" + body + tail +
         "</scenario>\n";
}

const std::string kSippSdp =
    "v=0\n"
    "o=bob 1 1 IN IP4 127.0.0.1\n"
    "s=-\n"
    "c=IN IP4 127.0.0.1\n"
    "t=0 0\n"
    "m=audio [media_port] RTP/AVP 0 101\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:101 telephone-event/8000\n";

// Ends a scenario message: no body, or `sdp` with its length.
std::string EndWithBody(std::string s, const std::string& sdp) {
  if (sdp.empty()) {
    s += "Content-Length: 0\n\n";
  } else {
    s += "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp;
  }
  return s + "]]></send>\n";
}
// A response of sipp to the last request it received. `tag` adds sipp's To
// tag (first answers to a dialog-creating request).
std::string Reply(const std::string& status, bool tag = true, const std::string& extra = "",
                  const std::string& sdp = "", const std::string& attributes = "") {
  std::string s = "<send" + attributes + "><![CDATA[\nSIP/2.0 " + status +
                  "\n[last_Via:]\n[last_From:]\n[last_To:]" + (tag ? ";tag=[pid]SIPpTag01[call_number]" : "") +
                  "\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:bob@[local_ip]:[local_port]>\n" + extra;
  return EndWithBody(s, sdp);
}

// A check sipp applies to the message it receives (the call fails without a
// match).
std::string Check(const std::string& regexp, const std::string& where = "msg", const std::string& header = "") {
  static int n = 0;
  std::string escaped;
  for (char ch : regexp) {
    if (ch == '"') escaped += "&quot;";
    else if (ch == '<') escaped += "&lt;";
    else if (ch == '>') escaped += "&gt;";
    else if (ch == '&') escaped += "&amp;";
    else escaped += ch;
  }
  std::string h = header.empty() ? "" : " header=\"" + header + "\"";
  return "<ereg regexp=\"" + escaped + "\" search_in=\"" + where + "\"" + h + " check_it=\"true\" assign_to=\"c" +
         std::to_string(n++) + "\"/>";
}
std::string Recv(const std::string& what, const std::string& actions = "", const std::string& attributes = "") {
  std::string r = "<recv " + what + attributes;
  if (actions.empty()) return r + "/>\n";
  return r + "><action>" + actions + "</action></recv>\n";
}
std::string RecvRequest(const std::string& method, const std::string& actions = "") {
  return Recv("request=\"" + method + "\"", actions);
}
std::string RecvResponse(int status, const std::string& actions = "") {
  return Recv("response=\"" + std::to_string(status) + "\"", actions);
}
// The Line's 180s come every 2 s; any of them may fall between two steps.
const std::string kOptionalRinging = "<recv response=\"180\" optional=\"true\"/>\n";

// What sipp sends as the caller. The INVITE's branch is fixed so that the
// CANCEL and the ACK of a failure can repeat it.
std::string Invite(const std::string& sdp, const std::string& via = "[local_ip]:[local_port]",
                   const std::string& branch = "z9hG4bK-inv-[call_number]") {
  std::string s = "<send><![CDATA[\nINVITE sip:alice@127.0.0.1:[remote_port] SIP/2.0\n"
                  "Via: SIP/2.0/UDP " + via + ";branch=" + branch + "\n"
                  "From: \"Bob\" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                  "To: <sip:alice@[remote_ip]:[remote_port]>\n"
                  "Call-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:bob@[local_ip]:[local_port]>\n"
                  "Max-Forwards: 70\n";
  return EndWithBody(s, sdp);
}
// CANCEL of that INVITE, or the ACK of its non-2xx answer.
std::string SameTransaction(const std::string& method, const std::string& branch = "z9hG4bK-inv-[call_number]",
                            const std::string& via = "[local_ip]:[local_port]") {
  std::string to = method == "ACK" ? "[last_To:]" : "To: <sip:alice@[remote_ip]:[remote_port]>";
  return "<send><![CDATA[\n" + method + " sip:alice@127.0.0.1:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/UDP " + via + ";branch=" + branch + "\n"
         "From: \"Bob\" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n" + to + "\n"
         "Call-ID: [call_id]\nCSeq: 1 " + method + "\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
}
// A request of sipp inside a dialog, to the captured `contact` and `ourto`,
// with sipp's own From line.
std::string DialogRequest(const std::string& from, const std::string& method, int cseq, const std::string& sdp) {
  std::string s = "<send><![CDATA[\n" + method + " [$contact] SIP/2.0\n"
                  "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n" + from +
                  "To:[$ourto]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " " + method + "\n"
                  "Contact: <sip:bob@[local_ip]:[local_port]>\nMax-Forwards: 70\n";
  return EndWithBody(s, sdp);
}
// A request of sipp inside the dialog the Line's 200 made (its Contact and
// To captured as `contact` and `ourto` when the 200 arrived).
std::string InDialog(const std::string& method, int cseq, const std::string& sdp = "") {
  return DialogRequest("From: \"Bob\" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n", method,
                       cseq, sdp);
}
const std::string kCaptureDialog =
    "<ereg regexp=\"&lt;(sip:[^&gt;]*)&gt;\" search_in=\"hdr\" header=\"Contact:\" assign_to=\"junk1,contact\"/>"
    "<ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"ourto\"/>";
// sipp as the callee, for requests the Line sends in a dialog sipp was
// asked into: the same fields captured from the INVITE (From becomes To).
const std::string kCaptureCaller =
    "<ereg regexp=\"&lt;(sip:[^&gt;]*)&gt;\" search_in=\"hdr\" header=\"Contact:\" assign_to=\"junk2,contact\"/>"
    "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"ourto\"/>";
// A request of sipp, the callee, inside the dialog (its tag is the one of
// its answers).
std::string CalleeRequest(const std::string& method, int cseq, const std::string& sdp = "") {
  return DialogRequest("From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]\n", method, cseq,
                       sdp);
}
// The ACK sipp sends for the Line's 200 (new branch, To from the 200).
std::string AckFor200(const std::string& sdp = "") {
  std::string s = "<send><![CDATA[\nACK [$contact] SIP/2.0\n"
                  "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                  "From: \"Bob\" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                  "To:[$ourto]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\n";
  return EndWithBody(s, sdp);
}

// One sipp peer in the background: its own SIP and media ports, every
// message it sent and received in a log file.
class SippPeer {
 public:
  explicit SippPeer(const TempDir& dir) : dir_(dir), port_(FreeUdpPort()), mediaPort_(FreeEvenUdpPortPair()) {
    // sipp binds four media ports from mediaPort_; the next pair moves the
    // port counter past them.
    FreeEvenUdpPortPair();
    static int n = 0;
    messages_ = dir / ("sipp_messages" + std::to_string(n++) + ".log");
  }
  bool Start(const std::string& xml, const std::string& target, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-mp", std::to_string(mediaPort_), "-trace_msg", "-message_file", messages_};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartSipp(process_, dir_, xml, target, port_, args, 15);
  }
  // sipp's exit status (0: the scenario ran through).
  int Wait(std::chrono::milliseconds limit = 15s) {
    int code = process_.WaitExit(limit);
    if (code == -1) code = process_.Stop();
    return code;
  }
  std::string Messages() const { return ReadFile(messages_); }
  std::string Output() const { return process_.Output(); }
  int port() const { return port_; }
  int mediaPort() const { return mediaPort_; }
  std::string uri(const std::string& user) const { return "sip:" + user + "@127.0.0.1:" + std::to_string(port_); }

 private:
  const TempDir& dir_;
  ChildProcess process_;
  int port_;
  int mediaPort_;
  std::string messages_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The messages sipp received, each from its first line to the next
// separator of the message log.
std::vector<std::string> Received(const std::string& log, const std::string& startLine) {
  std::vector<std::string> out;
  std::string marker = "message received";
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    size_t begin = log.find('\n', at);
    if (begin == std::string::npos) break;
    begin = log.find_first_not_of("\r\n", begin);
    if (begin == std::string::npos) break;
    size_t end = log.find("\n-----", begin);
    std::string message = log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (message.rfind(startLine, 0) == 0) out.push_back(message);
  }
  return out;
}
std::string HeaderIn(const std::string& message, const std::string& name) {
  std::regex re("(^|\n)" + name + ":[ \t]*([^\r\n]*)", std::regex::icase);
  std::smatch m;
  return std::regex_search(message, m, re) ? m[2].str() : std::string();
}

class CallFlowsSippTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
    ASSERT_TRUE(h.ready());
  }

  // Dials sipp's user `user`.
  void DialPeer(const SippPeer& peer, const std::string& user = "bob") {
    ASSERT_TRUE(h.line().Dial(std::string("<").append(peer.uri(user)).append(">")));
  }

  CallHarness h;
};

// ---- Outgoing calls ----

TEST_F(CallFlowsSippTest, OutgoingCallRingsIsAnsweredWithSdpAndAcknowledged) {
  SippPeer peer(h.dir());
  std::string xml = Scenario(
      RecvRequest("INVITE", Check("m=audio [0-9]+ RTP/AVP 0 8 96 3 13 101", "body") + kCaptureCaller) +
      Reply("100 Trying", false) + Reply("180 Ringing") + "<pause milliseconds=\"100\"/>\n" +
      Reply("200 OK", true, "", kSippSdp, " retrans=\"500\"") +
      RecvRequest("ACK", Check("^ACK sip:bob@127.0.0.1:[0-9]+ SIP/2.0") + Check("^$", "body")) +
      RecvRequest("BYE") + Reply("200 OK", false));
  ASSERT_TRUE(peer.Start(xml, h.target()));
  DialPeer(peer);
  ASSERT_TRUE(h.line().WaitForState(kLineConnected));
  EXPECT_EQ(h.line().States(), (std::vector<int>{kLineCalling, kLineRemoteRinging, kLineConnected}));
  h.line().HangUp();
  ASSERT_TRUE(h.line().WaitCallOver());
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  EXPECT_TRUE(h.line().callUp());
  EXPECT_EQ(h.line().media().remotePort, peer.mediaPort());
  EXPECT_EQ(h.line().media().payload, 0);
  EXPECT_EQ(h.line().mediaStarted(), 1);
  EXPECT_TRUE(h.Logged("Call answered"));
  EXPECT_TRUE(h.Logged("Call has disconnected"));
  // Exactly one INVITE (no resend after the 100) and one ACK.
  EXPECT_EQ(Received(peer.Messages(), "INVITE ").size(), 1u);
  EXPECT_EQ(Received(peer.Messages(), "ACK ").size(), 1u);
}

// A 401 (sipp checks the Authorization digest itself) and a 407 (the
// Proxy-Authorization answers the proxy's realm and nonce for the INVITE's
// URI); either way the second INVITE has a new CSeq and branch.
TEST_F(CallFlowsSippTest, ChallengedInviteIsResentWithCredentials) {
  struct Case {
    int status;
    std::string challenge;
    std::string credentialsHeader;
  };
  const Case cases[] = {
      {401, "WWW-Authenticate: Digest realm=\"sipp.test\", nonce=\"n401abc\"\n", "Authorization"},
      {407, "Proxy-Authenticate: Digest realm=\"proxy.test\", nonce=\"n407xyz\", opaque=\"op1\"\n",
       "Proxy-Authorization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SippPeer peer(h.dir());
    std::string verify = c.status == 401
                             ? "<verifyauth assign_to=\"authvalid\" username=\"alice\" password=\"secret\"/>"
                             : Check("Digest username=\"alice\",realm=\"proxy.test\",nonce=\"n407xyz\",uri=\"sip:bob@",
                                     "hdr", "Proxy-Authorization:");
    std::string reason = c.status == 401 ? "401 Unauthorized" : "407 Proxy Authentication Required";
    std::string xml = Scenario(
        RecvRequest("INVITE") + Reply(reason, true, c.challenge) + RecvRequest("ACK") +
        RecvRequest("INVITE", verify) +
        (c.status == 401 ? "<nop hide=\"true\" test=\"authvalid\" next=\"good\"/>\n"
                           "<recv request=\"NEVER\" timeout=\"100\"/>\n<label id=\"good\"/>\n"
                         : "") +
        Reply("200 OK", true, "", kSippSdp, " retrans=\"500\"") + RecvRequest("ACK") + RecvRequest("BYE") +
        Reply("200 OK", false));
    ASSERT_TRUE(peer.Start(xml, h.target()));
    DialPeer(peer);
    ASSERT_TRUE(h.line().WaitForState(kLineConnected));
    h.line().HangUp();
    ASSERT_TRUE(h.line().WaitCallOver());
    EXPECT_EQ(peer.Wait(), 0) << peer.Output();
    std::vector<std::string> invites = Received(peer.Messages(), "INVITE ");
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(HeaderIn(invites[0], c.credentialsHeader), "");
    std::string credentials = HeaderIn(invites[1], c.credentialsHeader);
    EXPECT_NE(credentials.find("response=\""), std::string::npos) << credentials;
    if (c.status == 407) {
      // RFC 2069 digest: MD5(MD5(user:realm:password):nonce:MD5(method:uri)).
      std::string uri = peer.uri("bob");
      std::string expected = platform::Md5Hex(platform::Md5Hex("alice:proxy.test:secret") + ":n407xyz:" +
                                              platform::Md5Hex("INVITE:" + uri));
      EXPECT_NE(credentials.find("uri=\"" + uri + "\",response=\"" + expected + "\""), std::string::npos)
          << credentials;
      EXPECT_NE(credentials.find("opaque=\"op1\""), std::string::npos) << credentials;
    }
    EXPECT_EQ(std::stoi(HeaderIn(invites[1], "CSeq")), std::stoi(HeaderIn(invites[0], "CSeq")) + 1);
    EXPECT_NE(HeaderIn(invites[1], "Via"), HeaderIn(invites[0], "Via"));
    EXPECT_EQ(HeaderIn(invites[1], "Call-ID"), HeaderIn(invites[0], "Call-ID"));
    ASSERT_TRUE(h.CloserIdle());
  }
}

// The retry rejected with the very challenge it answered: the call ends
// with the authorisation messages and no third INVITE.
TEST_F(CallFlowsSippTest, RejectedRetryEndsTheCall) {
  SippPeer peer(h.dir());
  const std::string challenge = "WWW-Authenticate: Digest realm=\"sipp.test\", nonce=\"same\"\n";
  std::string xml = Scenario(RecvRequest("INVITE") + Reply("401 Unauthorized", true, challenge) + RecvRequest("ACK") +
                             RecvRequest("INVITE") + Reply("401 Unauthorized", true, challenge) + RecvRequest("ACK") +
                             "<pause milliseconds=\"700\"/>\n");
  ASSERT_TRUE(peer.Start(xml, h.target()));
  DialPeer(peer);
  ASSERT_TRUE(h.line().WaitCallOver());
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  EXPECT_FALSE(h.line().callUp());
  EXPECT_EQ(h.line().States(), (std::vector<int>{kLineCalling, kLineIdle}));
  for (const char* text : {"Authorization failed for server", "Error message was: Unauthorized",
                           "Check username or password for the proxy server.",
                           "Perhaps calls to this number are not allowed by this server.", "Call has disconnected"}) {
    EXPECT_TRUE(h.Logged(text)) << text;
  }
  EXPECT_EQ(Received(peer.Messages(), "INVITE ").size(), 2u);
  EXPECT_EQ(Received(peer.Messages(), "ACK ").size(), 2u);
}

TEST_F(CallFlowsSippTest, BusyIsAcknowledgedAndLogged) {
  SippPeer peer(h.dir());
  std::string xml = Scenario(RecvRequest("INVITE") + Reply("100 Trying", false) + Reply("486 Busy Here") +
                             RecvRequest("ACK", Check("^ACK sip:bob@127.0.0.1:[0-9]+ SIP/2.0") +
                                                    Check("branch=z9hG4bK", "hdr", "Via:")) +
                             "<pause milliseconds=\"300\"/>\n");
  ASSERT_TRUE(peer.Start(xml, h.target()));
  DialPeer(peer);
  ASSERT_TRUE(h.line().WaitCallOver());
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  EXPECT_FALSE(h.line().callUp());
  EXPECT_TRUE(h.Logged("Error returned: Busy Here"));
  std::vector<std::string> invites = Received(peer.Messages(), "INVITE ");
  std::vector<std::string> acks = Received(peer.Messages(), "ACK ");
  ASSERT_EQ(invites.size(), 1u);
  ASSERT_EQ(acks.size(), 1u);
  // A non-2xx ACK belongs to the INVITE's transaction.
  EXPECT_EQ(HeaderIn(acks[0], "Via"), HeaderIn(invites[0], "Via"));
  EXPECT_EQ(std::stoi(HeaderIn(acks[0], "CSeq")), std::stoi(HeaderIn(invites[0], "CSeq")));
  EXPECT_NE(HeaderIn(acks[0], "To").find("tag="), std::string::npos);
}

// A 302 names two targets at a second sipp; the one of q 0.9 is tried first,
// with a new Call-ID and From tag, and answers.
TEST_F(CallFlowsSippTest, RedirectTriesTheHigherQFirst) {
  SippPeer redirector(h.dir());
  SippPeer target(h.dir());
  std::string contacts = "Contact: <sip:low@127.0.0.1:" + std::to_string(target.port()) + ">;q=0.3, <sip:high@127.0.0.1:" +
                         std::to_string(target.port()) + ">;q=0.9\n";
  std::string redirect = Scenario(RecvRequest("INVITE") + Reply("302 Moved Temporarily", true, contacts) +
                                  RecvRequest("ACK") + "<pause milliseconds=\"300\"/>\n");
  std::string answer = Scenario(RecvRequest("INVITE", Check("^INVITE sip:high@127.0.0.1:[0-9]+ SIP/2.0")) +
                                Reply("180 Ringing") + Reply("200 OK", true, "", kSippSdp, " retrans=\"500\"") +
                                RecvRequest("ACK") + RecvRequest("BYE") + Reply("200 OK", false));
  ASSERT_TRUE(target.Start(answer, h.target()));
  ASSERT_TRUE(redirector.Start(redirect, h.target()));
  DialPeer(redirector);
  ASSERT_TRUE(h.line().WaitForState(kLineConnected));
  h.line().HangUp();
  ASSERT_TRUE(h.line().WaitCallOver());
  EXPECT_EQ(redirector.Wait(), 0) << redirector.Output();
  EXPECT_EQ(target.Wait(), 0) << target.Output();
  std::vector<std::string> first = Received(redirector.Messages(), "INVITE ");
  std::vector<std::string> second = Received(target.Messages(), "INVITE ");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(HeaderIn(second[0], "Call-ID"), HeaderIn(first[0], "Call-ID"));
  std::regex tag(";tag=([^;>\\s]+)");
  std::smatch a, b;
  std::string fromA = HeaderIn(first[0], "From"), fromB = HeaderIn(second[0], "From");
  ASSERT_TRUE(std::regex_search(fromA, a, tag));
  ASSERT_TRUE(std::regex_search(fromB, b, tag));
  EXPECT_NE(a[1].str(), b[1].str());
  EXPECT_EQ(HeaderIn(second[0], "To"), HeaderIn(first[0], "To")) << "the remote party stays the one dialled";
  EXPECT_EQ(Count(target.Messages(), "INVITE sip:low@"), 0u);
}

// Hanging up 100 ms after the 180: the closer cancels; the 200 that crosses
// the CANCEL gets its ACK and then a BYE.
TEST_F(CallFlowsSippTest, HangUpAfterRingingCancelsAndAnAnswerAfterTheCancelIsEndedWithBye) {
  SippPeer peer(h.dir());
  std::string xml = Scenario(
      RecvRequest("INVITE", "<ereg regexp=\"([0-9]+) INVITE\" search_in=\"hdr\" header=\"CSeq:\" "
                            "assign_to=\"junk3,cseqnum\"/>") +
      Reply("180 Ringing") +
      RecvRequest("CANCEL", Check("^CANCEL sip:bob@127.0.0.1:[0-9]+ SIP/2.0")) + Reply("200 OK", false) +
      "<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
      "[last_Call-ID:]\nCSeq: [$cseqnum] INVITE\nContact: <sip:bob@[local_ip]:[local_port]>\n"
      "Content-Type: application/sdp\nContent-Length: [len]\n\n" + kSippSdp + "]]></send>\n" +
      RecvRequest("ACK") + RecvRequest("BYE") + Reply("200 OK", false));
  ASSERT_TRUE(peer.Start(xml, h.target()));
  DialPeer(peer);
  ASSERT_TRUE(h.line().WaitForState(kLineRemoteRinging));
  std::this_thread::sleep_for(100ms);
  h.line().HangUp();
  ASSERT_TRUE(h.line().WaitCallOver());
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  EXPECT_FALSE(h.line().callUp());
  EXPECT_TRUE(h.Logged("Call initiate attempt abandoned"));
  EXPECT_EQ(h.line().States(), (std::vector<int>{kLineCalling, kLineRemoteRinging, kLineIdle}));
  std::string log = peer.Messages();
  std::vector<std::string> invites = Received(log, "INVITE ");
  std::vector<std::string> cancels = Received(log, "CANCEL ");
  std::vector<std::string> byes = Received(log, "BYE ");
  ASSERT_EQ(invites.size(), 1u);
  ASSERT_GE(cancels.size(), 1u);
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(HeaderIn(cancels[0], "Via"), HeaderIn(invites[0], "Via"));
  EXPECT_EQ(std::stoi(HeaderIn(cancels[0], "CSeq")), std::stoi(HeaderIn(invites[0], "CSeq")));
  EXPECT_NE(HeaderIn(byes[0], "To").find("tag="), std::string::npos) << "the BYE is in the answered dialog";
  ASSERT_TRUE(h.CloserIdle());
}

// ---- Incoming calls ----

// Two rings (the Line's own 180 and the ringing loop's first at once, the
// next 2 s later), then the caller cancels: 200 for the CANCEL, 487 for the
// INVITE, which sipp acknowledges.
TEST_F(CallFlowsSippTest, IncomingCallRingsEvery2sAndCancelGives200Then487) {
  SippPeer peer(h.dir());
  std::string xml = Scenario(Invite(kSippSdp) + RecvResponse(180) + "<pause milliseconds=\"2400\"/>\n" +
                             SameTransaction("CANCEL") + kOptionalRinging +
                             Recv("response=\"200\"", Check("CANCEL", "hdr", "CSeq:")) + kOptionalRinging +
                             RecvResponse(487) + SameTransaction("ACK") + "<pause milliseconds=\"200\"/>\n");
  ASSERT_TRUE(peer.Start(xml, h.target()));
  ASSERT_TRUE(h.line().WaitCallOver(8s));
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  EXPECT_FALSE(h.line().callUp());
  EXPECT_EQ(h.line().Rings(), (std::vector<int>{1, 2}));
  EXPECT_EQ(h.line().States(), (std::vector<int>{kLineRinging, kLineIdle}));
  EXPECT_TRUE(h.Logged("Incoming SIP call"));
  std::vector<std::string> ringing = Received(peer.Messages(), "SIP/2.0 180 Ringing");
  EXPECT_EQ(ringing.size(), 3u);
  for (const std::string& r : ringing) EXPECT_EQ(HeaderIn(r, "Contact"), "") << "180 carries no Contact";
  std::vector<std::string> terminated = Received(peer.Messages(), "SIP/2.0 487 Request Terminated");
  ASSERT_GE(terminated.size(), 1u);
  EXPECT_EQ(HeaderIn(terminated[0], "To"), HeaderIn(ringing[0], "To")) << "one local tag for the dialog";
}

// Answering an INVITE with an offer (answer in the 200) and one without
// (offer in the 200, answer in the ACK); an ACK without the answer fails
// the call, which the closer then ends with a BYE.
TEST_F(CallFlowsSippTest, IncomingCallAnsweredWithAndWithoutOfferInTheInvite) {
  struct Case {
    const char* name;
    bool offerInInvite;
    bool answerInAck;
    bool up;
  };
  const Case cases[] = {
      {"offer in INVITE", true, false, true},
      {"offer in 200, answer in ACK", false, true, true},
      {"offer in 200, ACK without answer", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SippPeer peer(h.dir());
    std::string check200 = c.offerInInvite ? Check("m=audio [0-9]+ RTP/AVP 0 101", "body")
                                           : Check("m=audio [0-9]+ RTP/AVP 0 8 96 3 13 101", "body");
    std::string ending = c.up ? "<pause milliseconds=\"300\"/>\n" + InDialog("BYE", 2) + kOptionalRinging +
                                    RecvResponse(200, Check("BYE", "hdr", "CSeq:"))
                              : RecvRequest("BYE") + Reply("200 OK", false);
    std::string xml = Scenario(Invite(c.offerInInvite ? kSippSdp : "") + RecvResponse(180) + kOptionalRinging +
                               RecvResponse(200, check200 + Check("INVITE", "hdr", "CSeq:") + kCaptureDialog) +
                               AckFor200(c.answerInAck ? kSippSdp : "") + ending);
    ASSERT_TRUE(peer.Start(xml, h.target()));
    ASSERT_TRUE(h.line().WaitForRing(1));
    ASSERT_TRUE(telvano::test::WaitUntil([&] { return h.line().state() == kLineRinging; }, 2s));
    h.line().Answer();
    ASSERT_TRUE(h.line().WaitCallOver());
    EXPECT_EQ(peer.Wait(), 0) << peer.Output();
    EXPECT_EQ(h.line().callUp(), c.up);
    if (c.up) {
      EXPECT_EQ(h.line().States(), (std::vector<int>{kLineRinging, kLineConnected, kLineIdle}));
      EXPECT_EQ(h.line().media().remotePort, peer.mediaPort());
      EXPECT_EQ(h.line().mediaApplied(), 1);
    }
    std::vector<std::string> oks = Received(peer.Messages(), "SIP/2.0 200 OK");
    ASSERT_GE(oks.size(), 1u);
    EXPECT_EQ(HeaderIn(oks[0], "Contact"), "<sip:alice@127.0.0.1:" + std::to_string(h.port()) + ">");
    EXPECT_NE(HeaderIn(oks[0], "Allow"), "");
    ASSERT_TRUE(h.CloserIdle());
  }
}

// While the call rings, a copy of its INVITE arrives with another Via: 482
// "Loop Detected". The call rings on and is then cancelled.
TEST_F(CallFlowsSippTest, CopyOfTheInviteByAnotherViaGets482) {
  SippPeer peer(h.dir());
  std::string xml = Scenario(
      Invite(kSippSdp) + RecvResponse(180) +
      Invite(kSippSdp, "127.0.0.2:5999;received=127.0.0.1", "z9hG4bK-copy-[call_number]") + kOptionalRinging +
      RecvResponse(482, Check("z9hG4bK-copy", "hdr", "Via:")) +
      SameTransaction("ACK", "z9hG4bK-copy-[call_number]", "127.0.0.2:5999;received=127.0.0.1") +
      SameTransaction("CANCEL") + kOptionalRinging + RecvResponse(200) + kOptionalRinging + RecvResponse(487) +
      SameTransaction("ACK") + "<pause milliseconds=\"200\"/>\n");
  ASSERT_TRUE(peer.Start(xml, h.target()));
  ASSERT_TRUE(h.line().WaitCallOver());
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  // sipp may resend the copy when a late 180 reaches it; the cache then
  // answers the copy with the same 482.
  std::vector<std::string> loops = Received(peer.Messages(), "SIP/2.0 482 Loop Detected");
  ASSERT_GE(loops.size(), 1u);
  for (const std::string& l : loops) EXPECT_NE(HeaderIn(l, "Via").find("z9hG4bK-copy"), std::string::npos);
  EXPECT_EQ(HeaderIn(loops[0], "To"), HeaderIn(Received(peer.Messages(), "SIP/2.0 180 Ringing")[0], "To"));
  EXPECT_EQ(h.line().States(), (std::vector<int>{kLineRinging, kLineIdle}));
}

// ---- Established calls ----

// Hold and resume re-INVITE the callee with sendonly and sendrecv; then the
// callee re-INVITEs and is answered, and its BYE ends the call.
TEST_F(CallFlowsSippTest, HoldResumePeerReInviteAndPeerBye) {
  SippPeer peer(h.dir());
  std::string xml = Scenario(
      RecvRequest("INVITE", kCaptureCaller) + Reply("200 OK", true, "", kSippSdp, " retrans=\"500\"") +
      RecvRequest("ACK") +
      RecvRequest("INVITE", Check("a=sendonly", "body") + Check("^INVITE sip:bob@127.0.0.1:[0-9]+ SIP/2.0")) +
      Reply("200 OK", false, "", kSippSdp, " retrans=\"500\"") + RecvRequest("ACK") +
      RecvRequest("INVITE", Check("a=sendrecv", "body")) + Reply("200 OK", false, "", kSippSdp, " retrans=\"500\"") +
      RecvRequest("ACK") + "<pause milliseconds=\"200\"/>\n" + CalleeRequest("INVITE", 1, kSippSdp) +
      RecvResponse(200, Check("m=audio [0-9]+ RTP/AVP 0 101", "body")) + CalleeRequest("ACK", 1) +
      "<pause milliseconds=\"200\"/>\n" + CalleeRequest("BYE", 2) + RecvResponse(200));
  ASSERT_TRUE(peer.Start(xml, h.target()));
  DialPeer(peer);
  ASSERT_TRUE(h.line().WaitForState(kLineConnected));
  h.line().SetHold(true);
  ASSERT_TRUE(WaitUntil([&] { return h.line().mediaApplied() >= 2; }, 3s));
  h.line().SetHold(false);
  ASSERT_TRUE(h.line().WaitCallOver());
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  EXPECT_EQ(h.line().mediaApplied(), 4) << "answer, hold, resume, the peer's offer";
  EXPECT_EQ(h.line().States(), (std::vector<int>{kLineCalling, kLineConnected, kLineIdle}));
  std::vector<std::string> reinvites = Received(peer.Messages(), "INVITE ");
  ASSERT_EQ(reinvites.size(), 3u);
  int cseq = std::stoi(HeaderIn(reinvites[0], "CSeq"));
  EXPECT_EQ(std::stoi(HeaderIn(reinvites[1], "CSeq")), cseq + 1);
  EXPECT_EQ(std::stoi(HeaderIn(reinvites[2], "CSeq")), cseq + 2);
  EXPECT_EQ(HeaderIn(reinvites[2], "Call-ID"), HeaderIn(reinvites[0], "Call-ID"));
  EXPECT_TRUE(Received(peer.Messages(), "BYE ").empty()) << "the peer ended the call";
  ASSERT_TRUE(h.CloserIdle());
}

// The callee challenges the BYE: it is resent with Proxy-Authorization, a
// new CSeq and branch.
TEST_F(CallFlowsSippTest, ByeChallengedWith407IsResentWithCredentials) {
  SippPeer peer(h.dir());
  std::string xml = Scenario(
      RecvRequest("INVITE") + Reply("200 OK", true, "", kSippSdp, " retrans=\"500\"") + RecvRequest("ACK") +
      RecvRequest("BYE") +
      Reply("407 Proxy Authentication Required", false,
            "Proxy-Authenticate: Digest realm=\"proxy.test\", nonce=\"byenonce\"\n") +
      RecvRequest("BYE", Check("Digest username=\"alice\",realm=\"proxy.test\",nonce=\"byenonce\"", "hdr",
                               "Proxy-Authorization:")) +
      Reply("200 OK", false));
  ASSERT_TRUE(peer.Start(xml, h.target()));
  DialPeer(peer);
  ASSERT_TRUE(h.line().WaitForState(kLineConnected));
  h.line().HangUp();
  ASSERT_TRUE(h.line().WaitCallOver());
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  ASSERT_TRUE(h.CloserIdle());
  std::vector<std::string> byes = Received(peer.Messages(), "BYE ");
  ASSERT_EQ(byes.size(), 2u);
  EXPECT_EQ(std::stoi(HeaderIn(byes[1], "CSeq")), std::stoi(HeaderIn(byes[0], "CSeq")) + 1);
  EXPECT_NE(HeaderIn(byes[1], "Via"), HeaderIn(byes[0], "Via"));
  EXPECT_NE(HeaderIn(byes[1], "Proxy-Authorization").find("response=\""), std::string::npos);
}

}  // namespace
}  // namespace telvano::test
