// Every message this phone sends ends with its body and nothing else:
// Content-Length is the count of the bytes after the blank line. Proxies
// (Kamailio's sanity checks) refuse a message where the two differ.

#include <gtest/gtest.h>

#include <functional>

#include "sip/call/call_fakes.h"
#include "sip/call/call_flows.h"

namespace telvano::sip::test {
namespace {

const char kPeerInvite[] =
    "INVITE sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKin\r\n"
    "Record-Route: <sip:127.0.0.1:5070;lr>\r\nFrom: <sip:bob@127.0.0.1>;tag=peer1\r\n"
    "To: <sip:alice@127.0.0.1>\r\nCall-ID: len-1\r\nCSeq: 3 INVITE\r\nContact: <sip:bob@127.0.0.1:5060>\r\n"
    "Content-Length: 0\r\n\r\n";

SipMessage Received(const std::string& text) {
  std::optional<SipMessage> m = Parse(text);
  m->source = kPeer;
  return std::move(*m);
}

class ContentLength : public ::testing::Test {
 protected:
  ContentLength() : clock(1000000), transport(clock) {
    dialog = NewIncomingDialog(transport, Received(kPeerInvite), DialogAccount{"", "alice", "a", "p", ""});
    dialog->established = true;
    LocalMediaAddress local{"127.0.0.1", 8000, "127.0.0.1", 8000};
    offer = MakeOffer(media, local, false, SdpSettings{});
    holdOffer = MakeOffer(media, local, true, SdpSettings{});
  }
  // The text the transport sent last.
  std::string LastSent() { return transport.At(transport.SentCount() - 1).text; }

  ManualClock clock;
  FakeTransport transport;
  std::unique_ptr<Dialog> dialog;
  MediaDescription media;
  std::string offer;
  std::string holdOffer;
};

TEST_F(ContentLength, CountsExactlyTheBytesAfterTheBlankLine) {
  const SipMessage peerInvite = Received(kPeerInvite);
  const OutgoingRequest invite = BuildInvite(*dialog, offer, {}, false);
  const SipMessage ok = Received(ResponseTo(invite.text, 200, "OK", {}, kPeerSdp));
  const std::string options =
      "OPTIONS sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKop\r\n"
      "From: <sip:bob@127.0.0.1>;tag=peer1\r\nTo: " + dialog->localFrom + "\r\nCall-ID: len-1\r\n"
      "CSeq: 4 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  const std::string sipfrag = "SIP/2.0 180 Ringing\r\n";

  struct Case {
    const char* name;
    std::function<std::string()> build;
    std::string body;
  };
  const Case cases[] = {
      {"INVITE with offer", [&] { return invite.text; }, offer},
      {"hold re-INVITE", [&] { return BuildInvite(*dialog, holdOffer, {}, false).text; }, holdOffer},
      {"re-INVITE without offer", [&] { return BuildInvite(*dialog, {}, {}, false).text; }, ""},
      {"200 with SDP",
       [&] {
         AnswerRequest(*dialog, peerInvite, 200, "OK", LocalContact(*dialog, kPeer), true, offer);
         return LastSent();
       },
       offer},
      {"ACK with SDP", [&] { return BuildAck(*dialog, invite, ok, offer).text; }, offer},
      {"ACK without SDP", [&] { return BuildAck(*dialog, invite, ok).text; }, ""},
      {"NOTIFY sipfrag", [&] { return BuildNotify(*dialog, 180, "Ringing").text; }, sipfrag},
      {"OPTIONS answer in a dialog",
       [&] {
         HandleInDialogRequest(*dialog, Received(options), [&] { return offer; });
         return LastSent();
       },
       offer},
      {"OPTIONS answer outside dialogs",
       [&] { return BuildResponse(Received(options), 200, "OK", {}, {}, true, "application/sdp", offer); }, offer},
      {"OPTIONS", [&] { return BuildOptions(*dialog).text; }, ""},
      {"CANCEL", [&] { return BuildCancel(*dialog, invite).text; }, ""},
      {"486", [&] { return BuildResponse(peerInvite, 486, "Busy Here"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.build();
    const size_t blank = text.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(text.substr(blank + 4), c.body) << text;
    std::optional<SipMessage> parsed = Parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::string(Header(*parsed, "Content-Length", "l")), std::to_string(c.body.size())) << text;
  }
}

}  // namespace
}  // namespace telvano::sip::test
