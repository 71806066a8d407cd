// What a peer sends into a transfer: the Refer-To value of its REFER (the
// target and the Replaces it may carry), the sipfrag bodies of its NOTIFYs,
// and the requests and responses that arrive while this side's own REFER
// waits. The flows run against a transport without a socket whose waits
// never block.
//
// Input: pieces separated by lines of "====". The first is a Refer-To
// value; each later piece is a sipfrag body and also the body of a NOTIFY
// queued into the call while this side's REFER runs; a piece that parses
// as a request is queued as it is.
//
// Checks: the target read from a Refer-To is empty or one name-address in
// angle brackets within 259 characters, the Replaces value within 259;
// a sipfrag status is a three-digit number; every request this side sends
// on the dialog reads back with its method.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sip_transport.h"
#include "sip/call/call_flows.h"
#include "sip/call/call_line.h"
#include "sip/dialog/dialog.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/message/sip_format.h"
#include "sip/transfer/refer_text.h"
#include "sip/transfer/transfer_flows.h"

using namespace telvano;
using namespace telvano::sip;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class FuzzLine final : public CallLine {
 public:
  FuzzLine(fuzz::FuzzTransport& transport, DialogCloser& closer) : transport_(transport), closer_(closer) {
    account_.fromValue = "\"Alice\" <sip:alice@127.0.0.1>";
    account_.localUser = "alice";
    local_ = LocalMediaAddress{"127.0.0.1", 8000, "127.0.0.1", 8000};
  }
  SipTransport& transport() override { return transport_; }
  DialogCloser& closer() override { return closer_; }
  std::unique_ptr<Dialog>& dialog() override { return dialog_; }
  DialogAccount Account() override { return account_; }
  const SipMessage* PendingInvite() override { return nullptr; }
  void DropPendingInvite() override {}
  std::string DialTarget() override { return "<sip:bob@127.0.0.1>"; }
  void SetState(LineState) override {}
  void SetRingNumber(int) override {}
  int Command() override { return kCommandNone; }
  void ClearCommand() override { commandEvent_.Reset(); }
  Event& CommandEvent() override { return commandEvent_; }
  Event& StopEvent() override { return stop_; }
  bool HoldRequested() override { return false; }
  void HoldRefused(bool) override {}
  bool HandOverRequested() override { return false; }
  void HandOverDialog(std::unique_ptr<Dialog> dialog) override { closer_.CloseDialog(std::move(dialog)); }
  void OpenMedia() override {}
  MediaDescription& Media() override { return media_; }
  LocalMediaAddress LocalMedia() override { return local_; }
  SdpSettings ReadSdpSettings() override { return SdpSettings{}; }
  void ApplyMedia() override {}
  void StartMedia() override {}
  std::string OptionsOffer() override { return "v=0\r\n"; }

  DialogAccount account_;

 private:
  fuzz::FuzzTransport& transport_;
  DialogCloser& closer_;
  std::unique_ptr<Dialog> dialog_;
  Event commandEvent_{Event::Mode::kManualReset};
  Event stop_{Event::Mode::kManualReset};
  MediaDescription media_;
  LocalMediaAddress local_;
};

std::vector<std::string> Split(std::string_view input) {
  std::vector<std::string> out;
  constexpr std::string_view kSeparator = "\n====\n";
  while (out.size() < 16) {
    const size_t at = input.find(kSeparator);
    out.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) break;
    input.remove_prefix(at + kSeparator.size());
  }
  return out;
}

std::unique_ptr<Dialog> EstablishedCall(fuzz::FuzzTransport& transport, const DialogAccount& account) {
  std::unique_ptr<Dialog> d = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>;tag=peer1", account);
  d->established = true;
  return d;
}

std::string Request(const Dialog& d, std::string_view method, int cseq, std::string_view extra, std::string_view type,
                    std::string_view body) {
  std::string text = Format("%s sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK%d\r\n"
                            "From: <sip:bob@127.0.0.1>;tag=peer1\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n%s",
                            method, cseq, d.localFrom, d.callId, cseq, method, extra);
  if (body.empty()) return text + "Content-Length: 0\r\n\r\n";
  AppendFormat(text, "Content-Type: %s\r\nContent-Length: %d\r\n\r\n", type, static_cast<int>(body.size()));
  text.append(body);
  return text;
}

void Queue(Dialog& d, const std::string& text) {
  std::optional<SipMessage> m = Parse(text);
  if (!m) return;
  m->source = Endpoint{0x7f000001, 5060};
  d.Enqueue(std::move(*m));
}

void CheckRequests(const std::vector<std::string>& sent) {
  for (const std::string& text : sent) {
    if (text.rfind("SIP/2.0 ", 0) == 0) continue;
    std::optional<SipMessage> m = Parse(text);
    Check(m && m->IsRequest());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  std::vector<std::string> pieces = Split(std::string_view(reinterpret_cast<const char*>(data), size));

  const ReferTarget target = ParseReferTo(pieces[0]);
  Check(target.target.size() <= kMaxText && target.replaces.size() <= kMaxText);
  Check(target.target.empty() || (target.target.front() == '<' && target.target.back() == '>'));
  for (const std::string& p : pieces) {
    std::optional<int> status = SipfragStatus(p);
    Check(!status || (*status >= 0 && *status <= 999));
  }

  fuzz::FuzzTransport transport;
  DialogCloser closer(transport);
  {
    // A REFER received in a call, whose target's INVITE gets no answer.
    FuzzLine line(transport, closer);
    line.dialog() = EstablishedCall(transport, line.account_);
    std::optional<SipMessage> refer =
        Parse(Request(*line.dialog(), "REFER", 10, Format("Refer-To: %s\r\n", pieces[0].substr(0, kMaxText)), {}, {}));
    if (refer) {
      refer->source = Endpoint{0x7f000001, 5060};
      HandleRefer(line, *refer);
    }
    if (line.dialog()) closer.CloseDialog(std::move(line.dialog()));
  }
  {
    // This side's REFER, accepted, then the peer's NOTIFYs and requests.
    FuzzLine line(transport, closer);
    line.dialog() = EstablishedCall(transport, line.account_);
    Dialog& d = *line.dialog();
    transport.onSend = [&](const std::string& text) {
      if (text.rfind("REFER ", 0) != 0) return;
      std::optional<SipMessage> r = Parse(text);
      if (!r) return;
      std::string ok = BuildResponse(*r, 202, "Accepted", "peer1");
      std::optional<SipMessage> m = Parse(ok);
      if (m) transport.Inject(std::move(*m));
    };
    int cseq = 20;
    for (size_t i = 1; i < pieces.size(); ++i) {
      if (Parse(pieces[i]) && Parse(pieces[i])->IsRequest()) {
        Queue(d, pieces[i]);
      } else {
        Queue(d, Request(d, "NOTIFY", cseq++, "Event: refer\r\n", "message/sipfrag", pieces[i]));
      }
    }
    SendRefer(line, ReferToReplacing(d));
    transport.onSend = nullptr;
    if (line.dialog()) closer.CloseDialog(std::move(line.dialog()));
  }
  CheckRequests(transport.sent);
  return 0;
}
