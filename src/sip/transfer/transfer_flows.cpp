#include "sip/transfer/transfer_flows.h"

#include <algorithm>

#include "foundation/logger.h"
#include "foundation/text_case.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/message/sip_format.h"
#include "sip/message/sip_uri.h"
#include "sip/sdp/session_description.h"
#include "sip/transfer/bridge.h"
#include "sip/transfer/refer_text.h"

namespace telvano::sip {
namespace {

constexpr std::string_view kSdp = "application/sdp";

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

OfferMaker OffersOf(CallLine& line) {
  return [&line] { return line.OptionsOffer(); };
}

// The outcome of one message during an outgoing REFER.
enum class ReferStep { kWait, kDone, kFailed };

// A request from the peer while this side's REFER runs.
ReferStep AnswerDuringRefer(Dialog& dialog, const SipMessage& request, bool& accepted) {
  const std::string_view method = request.method;
  if (method == "ACK") return ReferStep::kWait;
  if (method == "INVITE" || method == "REFER") {
    if (accepted) {
      AnswerRequest(dialog, request, 500, "Server Internal Error");
    } else {
      AnswerRequest(dialog, request, 491, "Request Pending");
    }
    return ReferStep::kWait;
  }
  if (method == "BYE") {
    AnswerRequest(dialog, request, 200, "OK");
    dialog.established = false;
    return ReferStep::kDone;
  }
  if (method == "NOTIFY") {
    AnswerRequest(dialog, request, 200, "OK");
    std::string_view body = Body(request, "message/sipfrag");
    if (body.empty()) return ReferStep::kWait;
    std::optional<int> status = SipfragStatus(body);
    if (status && *status >= 100 && *status <= 199) {
      // The peer reports progress, so it took the REFER even if its 202 was lost.
      accepted = true;
      return ReferStep::kWait;
    }
    return status && IsSuccess(*status) ? ReferStep::kDone : ReferStep::kFailed;
  }
  AnswerRequest(dialog, request, 405, "Method Not Allowed");
  return ReferStep::kWait;
}

// Waits out the back-off after a 491; false when the call ended meanwhile.
bool WaitRequestPendingBackoff(CallLine& line, Dialog& dialog, uint32_t startTick) {
  Clock& clock = line.transport().clock();
  TransactionContext context = ContextOf(line);
  const int64_t deadline = clock.NowMs() + RequestPendingBackoffMs(dialog, startTick);
  while (clock.NowMs() < deadline) {
    if (TransactionStopped(context)) return false;
    std::vector<Event*> wakes = TransactionWakeEvents(context);
    std::optional<SipMessage> message = NextMessage(dialog, deadline - clock.NowMs(), wakes);
    if (message && message->IsRequest() && !HandleInDialogRequest(dialog, *message, OffersOf(line))) return false;
  }
  return true;
}

}  // namespace

OutgoingRequest BuildRefer(Dialog& dialog, std::string_view referTo, std::string_view credentials,
                           bool credentialsForServer) {
  OutgoingRequest r;
  r.method = "REFER";
  r.cseq = dialog.NextCseq();
  r.branch = dialog.transport().identifiers().NewBranch();
  r.credentials = std::string(credentials);
  r.credentialsForServer = credentialsForServer;
  BuildRequest(r, dialog.ForRequests(), true, dialog.remoteTo, dialog.transport());
  AppendFormat(r.text, "Refer-To: %s\r\n", referTo);
  AppendFormat(r.text, "Referred-By: <%s>\r\n", ParseNameAddress(dialog.localFrom).uri);
  AppendBody(r.text, {}, {});
  return r;
}

OutgoingRequest BuildInfo(Dialog& dialog) {
  OutgoingRequest r = StartRequest(dialog, "INFO", false);
  AppendBody(r.text, {}, {});
  return r;
}

// ------------------------------------------------------------ incoming REFER

bool HandleRefer(CallLine& line, const SipMessage& refer) {
  SipTransport& transport = line.transport();
  Logger& log = transport.log();
  TransactionContext context = ContextOf(line);
  const ReferTarget target = ParseReferTo(Header(refer, "Refer-To", "r"));
  if (target.target.empty()) {
    // Nothing to call: the REFER is refused and the call goes on.
    AnswerRequest(*line.dialog(), refer, 400, "Bad Request");
    return true;
  }
  AnswerRequest(*line.dialog(), refer, 202, "Accepted");
  log.LogPair("Call transfer requested to: ", target.target, kLogInformation, LogOrigin::kOutside);

  std::unique_ptr<Dialog> referrer = std::move(line.dialog());
  line.dialog() = NewOutgoingDialog(transport, target.target, line.Account());
  // The Line stays connected while the target rings: reporting remote
  // ringing would have the call leave the connected state and enter it
  // again, and the controller would take that for a new connection.
  const bool answered = PlaceCall(line, false, target.replaces, false);
  if (answered) {
    log.Log("Call transferred", kLogInformation);
    line.SetRemoteParty(line.dialog()->remoteTo);
    SendNonInvite(context, *referrer, BuildNotify(*referrer, 200, "OK"));
    line.closer().CloseDialog(std::move(referrer));
    return true;
  }
  if (line.dialog()) line.closer().CloseDialog(std::move(line.dialog()));
  line.dialog() = std::move(referrer);
  TransactionResult notify = SendNonInvite(context, *line.dialog(), BuildNotify(*line.dialog(), 503, "Service Unavailable"));
  return notify.status != 487;
}

// ------------------------------------------------------------ outgoing REFER

bool SendRefer(CallLine& line, std::string_view referTo) {
  if (!line.dialog()) return false;
  Dialog& dialog = *line.dialog();
  Clock& clock = line.transport().clock();
  Logger& log = line.transport().log();
  TransactionContext context = ContextOf(line);
  OutgoingRequest refer = BuildRefer(dialog, referTo);
  uint32_t startTick = clock.TickCount();
  int64_t start = clock.NowMs();
  bool accepted = false;
  while (true) {
    if (TransactionStopped(context)) return true;
    if (!accepted) SendRequest(dialog, refer);
    std::vector<Event*> wakes = TransactionWakeEvents(context);
    const int64_t left = (accepted ? kReferNotifyLimitMs : kReferAcceptLimitMs) - (clock.NowMs() - start);
    std::optional<SipMessage> message =
        NextMessage(dialog, std::max<int64_t>(1, std::min(left, accepted ? kReferAcceptedWaitMs : kReferResendMs)), wakes);
    if (message && IsResponseTo(refer, *message)) {
      const int status = message->statusCode;
      if (status < 300) {
        accepted = true;
      } else if (status == 491) {
        if (!WaitRequestPendingBackoff(line, dialog, startTick)) return true;
        refer = BuildRefer(dialog, referTo);
        startTick = clock.TickCount();
        start = clock.NowMs();
        continue;
      } else if ((status == 401 || status == 407) && AnswerDialogChallenge(dialog, *message, refer)) {
        refer = BuildRefer(dialog, referTo, refer.credentials, refer.credentialsForServer);
        startTick = clock.TickCount();
        start = clock.NowMs();
        continue;
      } else {
        log.LogPair("Transfer refused: ", message->reason, kLogInformation, LogOrigin::kOutside);
        return false;
      }
    } else if (message && message->IsRequest()) {
      switch (AnswerDuringRefer(dialog, *message, accepted)) {
        case ReferStep::kDone: return true;
        case ReferStep::kFailed:
          log.Log("Transfer failed: the transfer target did not answer", kLogInformation);
          return false;
        case ReferStep::kWait: break;
      }
    }
    if (clock.NowMs() - start >= (accepted ? kReferNotifyLimitMs : kReferAcceptLimitMs)) {
      log.Log("Transfer timed out", kLogInformation);
      return false;
    }
  }
}

// ------------------------------------------------------------ blind transfer

void BlindTransfer(CallLine& line, std::string_view target, const TransferServices& services) {
  if (!line.dialog()) return;
  if (SendRefer(line, target)) return;
  if (line.HangUpRequested() || !line.dialog()) return;
  // The peer would not go: this side calls the target and joins the two.
  std::unique_ptr<Dialog> peer = std::move(line.dialog());
  line.dialog() = NewOutgoingDialog(line.transport(), target, line.Account());
  if (PlaceCall(line, false, {}, false)) {
    BridgeDialogs(line, std::move(peer), services);
  } else {
    if (line.dialog()) line.closer().CloseDialog(std::move(line.dialog()));
    line.dialog() = std::move(peer);
  }
}

// ------------------------------------------------------------ joining two Lines

void JoinLines(CallLine& line, JoinPartner* partner, std::string_view domain, std::string_view user,
               const TransferServices& services) {
  if (!partner || partner->IsIdle() || !line.dialog()) return;
  const bool sameAccount = EqualsNoCase(partner->AccountDomain(), domain) && EqualsNoCase(partner->AccountUser(), user);
  std::unique_ptr<Dialog> other = partner->RequestHandOver(kHandOverWaitMs, line.StopEvent());
  if (!other) return;
  if (sameAccount && SendRefer(line, ReferToReplacing(*other))) {
    line.closer().CloseDialog(std::move(other));
    return;
  }
  if (line.HangUpRequested() || !line.dialog()) {
    line.closer().CloseDialog(std::move(other));
    return;
  }
  BridgeDialogs(line, std::move(other), services);
}

// ------------------------------------------------------------ bridging

TransactionResult SendReInviteRetrying(const TransactionContext& context, Dialog& dialog, std::string_view offer) {
  Clock& clock = dialog.transport().clock();
  while (true) {
    const uint32_t startTick = clock.TickCount();
    TransactionResult result = SendReInviteOnce(context, dialog, offer);
    if (result.status != 491) return result;
    const int64_t deadline = clock.NowMs() + RequestPendingBackoffMs(dialog, startTick);
    while (clock.NowMs() < deadline) {
      if (TransactionStopped(context)) return TransactionResult{408, std::nullopt, std::move(result.request)};
      std::vector<Event*> wakes = TransactionWakeEvents(context);
      std::optional<SipMessage> message = NextMessage(dialog, deadline - clock.NowMs(), wakes);
      if (message && message->IsRequest() && !HandleInDialogRequest(dialog, *message)) {
        return TransactionResult{487, std::nullopt, std::move(result.request)};
      }
    }
  }
}

bool BridgeDialogs(CallLine& line, std::unique_ptr<Dialog> other, const TransferServices& services) {
  DialogCloser& closer = line.closer();
  if (!other) return false;
  if (!line.dialog()) {
    closer.CloseDialog(std::move(other));
    return false;
  }
  TransactionContext context = ContextOf(line);
  Dialog& first = *line.dialog();
  // The first party offers its session afresh...
  TransactionResult offered = SendReInviteRetrying(context, first, {});
  if (!IsSuccess(offered.status) || !offered.response) {
    closer.CloseDialog(std::move(other));
    return false;
  }
  const std::string offer(Body(*offered.response, kSdp));
  if (offer.empty()) {
    SendAck(first, offered.request, *offered.response);
    closer.CloseDialog(std::move(other));
    return false;
  }
  // ...which goes to the second party as its offer.
  TransactionResult answered = SendReInviteRetrying(context, *other, offer);
  if (!IsSuccess(answered.status) || !answered.response) {
    // Every 2xx is acknowledged, even one whose dialog ends now.
    SendAck(first, offered.request, *offered.response);
    closer.CloseDialog(std::move(line.dialog()));
    line.dialog() = std::move(other);
    return false;
  }
  const std::string answer(Body(*answered.response, kSdp));
  if (answer.empty()) {
    // The second party took the offer without answering it: this side's own
    // media answers the first party, and the second is let go.
    OfferResult own = AcceptOffer(line.Media(), line.LocalMedia(), offer, line.ReadSdpSettings());
    SendAck(first, offered.request, *offered.response, own.ok ? std::string_view(own.answer) : std::string_view());
    if (own.ok) line.ApplyMedia();
    SendAck(*other, answered.request, *answered.response);
    closer.CloseDialog(std::move(other));
    return false;
  }
  SendAck(*other, answered.request, *answered.response);
  SendAck(first, offered.request, *offered.response, answer);
  if (!services.workers) {
    closer.CloseDialog(std::move(line.dialog()));
    closer.CloseDialog(std::move(other));
    return false;
  }
  line.transport().log().Log("Calls joined", kLogInformation);
  services.workers->Spawn(
      std::make_unique<Bridge>(line.transport().clock(), closer, std::move(line.dialog()), std::move(other)));
  return true;
}

}  // namespace telvano::sip
