// What a peer sends inside a call: the INVITE that opens it (its
// Record-Route set and Contact become the route set and the remote target
// of every request this side builds), the requests that follow (re-INVITE,
// INVITE with Replaces, REFER, NOTIFY with its body, BYE, anything), and
// the responses to this side's INVITE (a 2xx with its reversed route set, a
// 3xx whose Contacts fill the redirect list, challenges). The flows run
// against a transport without a socket whose waits never block.
//
// Input: messages separated by lines of "====". The first request opens an
// incoming call; "$TAG" in later messages stands for that dialog's local
// tag (so a Replaces can name it). Later requests are queued into the
// established call. Responses answer, in turn, the INVITEs of an outgoing
// call (their Call-ID, CSeq and From are set to match).
//
// Checks: every response this side sends reads back with a status it
// sends; every request it builds on a dialog reads back with its method and
// the dialog's Call-ID, unless the remote target itself holds white space.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sip_transport.h"
#include "sip/call/call_flows.h"
#include "sip/call/call_line.h"
#include "sip/dialog/dialog.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/message/sip_format.h"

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
    account_.authId = "alice";
    account_.password = "secret";
    account_.outboundServer = "127.0.0.1:5070";
    local_ = LocalMediaAddress{"127.0.0.1", 8000, "203.0.113.5", 8000};
  }

  SipTransport& transport() override { return transport_; }
  DialogCloser& closer() override { return closer_; }
  std::unique_ptr<Dialog>& dialog() override { return dialog_; }
  DialogAccount Account() override { return account_; }
  const SipMessage* PendingInvite() override { return nullptr; }
  void SetState(int) override {}
  void SetRingNumber(int) override {}
  // In an established call the user hangs up once the peer's messages are
  // all taken; a call being placed ends by its own time-outs.
  int Command() override {
    if (!hangUpWhenDrained || (dialog_ && dialog_->QueuedCount() > 0)) return kCommandNone;
    return kCommandHangUp;
  }
  void ClearCommand() override { commandEvent_.Reset(); }
  Event& CommandEvent() override { return commandEvent_; }
  Event& StopEvent() override { return stop_; }
  bool HoldRequested() override { return false; }
  void HoldRefused(bool) override {}
  bool HandOverRequested() override { return false; }
  void HandOverDialog(std::unique_ptr<Dialog> dialog) override { closer_.CloseDialog(std::move(dialog)); }
  MediaDescription& Media() override { return media_; }
  LocalMediaAddress LocalMedia() override { return local_; }
  SdpSettings ReadSdpSettings() override { return SdpSettings{}; }
  void ApplyMedia() override {}
  void StartMedia() override {}
  std::string OptionsOffer() override { return "v=0\r\n"; }

  DialogAccount account_;
  bool hangUpWhenDrained = true;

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
  while (out.size() < 24) {
    const size_t at = input.find(kSeparator);
    out.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) break;
    input.remove_prefix(at + kSeparator.size());
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool HasWhiteSpace(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20) return true;
  }
  return false;
}

std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The statuses this side answers with inside a call.
bool IsOwnStatus(int status) {
  switch (status) {
    case 180: case 200: case 202: case 405: case 408: case 415: case 480: case 481: case 482: case 486: case 487:
    case 491: case 500: case 501:
      return true;
    default:
      return false;
  }
}

void CheckAnswers(const std::vector<std::string>& sent) {
  for (const std::string& text : sent) {
    if (text.rfind("SIP/2.0 ", 0) != 0) continue;
    std::optional<SipMessage> m = Parse(text);
    Check(m && m->IsResponse() && IsOwnStatus(m->statusCode));
  }
}

void CheckBuilt(const Dialog& dialog, const OutgoingRequest& r) {
  // A peer that gave no usable target gets what it gave.
  if (r.requestUri.empty() || HasWhiteSpace(r.requestUri)) return;
  std::optional<SipMessage> m = Parse(r.text);
  Check(m && m->IsRequest() && m->method == r.method);
  // White space around a folded value is not kept by the parse.
  Check(Trimmed(Header(*m, "Call-ID", "i")) == Trimmed(std::string_view(dialog.callId).substr(0, kMaxHeaderValue)));
}

// Requests this side may send in the dialog, each built on its route set.
void BuildEach(Dialog& dialog) {
  for (const char* method : {"BYE", "OPTIONS", "INFO", "REFER"}) {
    OutgoingRequest r = StartRequest(dialog, method, std::string_view(method) == "REFER");
    AppendBody(r.text, {}, {});
    CheckBuilt(dialog, r);
  }
  CheckBuilt(dialog, BuildNotify(dialog, 200, "OK"));
  CheckBuilt(dialog, BuildInvite(dialog, "v=0\r\n", "x@y;to-tag=1;from-tag=2", true));
}

// The response `templ` made into an answer to the INVITE `invite`.
std::optional<SipMessage> AnswerTo(const std::string& invite, const std::string& templ) {
  std::optional<SipMessage> request = Parse(invite);
  if (!request) return std::nullopt;
  const size_t lineEnd = templ.find_first_of("\r\n");
  // The template's headers and body follow the three put in front.
  std::string rest = lineEnd == std::string::npos ? std::string("\r\n") : templ.substr(lineEnd + 1);
  if (lineEnd != std::string::npos && templ[lineEnd] == '\r' && !rest.empty() && rest[0] == '\n') rest.erase(0, 1);
  std::string text = templ.substr(0, lineEnd) + "\r\nCall-ID: " + std::string(Header(*request, "Call-ID", "i")) +
                     "\r\nCSeq: " + std::string(HeaderFull(*request, "CSeq")) + "\r\nFrom: " +
                     std::string(Header(*request, "From", "f")) + "\r\n" + rest;
  std::optional<SipMessage> m = Parse(text);
  if (m) m->source = Endpoint{0x7f000001, 5070};
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  std::vector<std::string> pieces = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::FuzzTransport transport;
  DialogCloser closer(transport);

  // The incoming call and what the peer sends in it.
  std::optional<SipMessage> invite = Parse(pieces[0]);
  if (invite && invite->IsRequest()) {
    invite->source = Endpoint{0x7f000001, 5060};
    FuzzLine line(transport, closer);
    line.dialog() = NewIncomingDialog(transport, *invite, line.account_);
    line.dialog()->established = true;
    BuildEach(*line.dialog());
    const std::string tag = line.dialog()->localTag;
    for (size_t i = 1; i < pieces.size(); ++i) {
      std::string text = pieces[i];
      ReplaceAll(text, "$TAG", tag);
      std::optional<SipMessage> m = Parse(text);
      if (!m || !m->IsRequest()) continue;
      m->source = Endpoint{0x7f000001, 5060};
      line.dialog()->Enqueue(std::move(*m));
    }
    RunEstablishedCall(line);
    if (line.dialog()) {
      BuildEach(*line.dialog());
      closer.CloseDialog(std::move(line.dialog()));
    }
    CheckAnswers(transport.sent);
    transport.sent.clear();
  }

  // An outgoing call whose INVITEs get the responses in turn.
  std::vector<std::string> responses;
  for (const std::string& p : pieces) {
    if (p.rfind("SIP/", 0) == 0) responses.push_back(p);
  }
  if (responses.empty()) return 0;
  // Each INVITE sent gets the next responses up to and including a final one.
  size_t next = 0;
  transport.onSend = [&](const std::string& text) {
    if (text.rfind("INVITE ", 0) != 0) return;
    while (next < responses.size()) {
      std::optional<SipMessage> answer = AnswerTo(text, responses[next++]);
      if (!answer) continue;
      const bool final = answer->statusCode >= 200;
      transport.Inject(std::move(*answer));
      if (final) break;
    }
  };
  FuzzLine caller(transport, closer);
  caller.hangUpWhenDrained = false;
  caller.dialog() = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>", caller.account_);
  if (PlaceCall(caller, false, {}, true) && caller.dialog()) {
    BuildEach(*caller.dialog());
    closer.CloseDialog(std::move(caller.dialog()));
  }
  transport.onSend = nullptr;
  CheckAnswers(transport.sent);
  return 0;
}
