#include "sip/call/call_flows.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "foundation/logger.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/message/sip_format.h"
#include "sip/message/sip_uri.h"

namespace telvano::sip {
namespace {

constexpr std::string_view kSdp = "application/sdp";

// The events that end a transaction's wait early: the stop request, and
// the Line's command event while it carries no command or the hang-up (a
// pending command of another kind is left for the call loop, and waiting on
// its set event would only spin).
}  // namespace

std::vector<Event*> TransactionWakeEvents(const TransactionContext& c) {
  std::vector<Event*> events;
  if (c.stop) events.push_back(c.stop);
  if (c.line) {
    int command = c.line->Command();
    if (command == kCommandNone || command == kCommandHangUp) events.push_back(&c.line->CommandEvent());
  }
  return events;
}

bool TransactionStopped(const TransactionContext& c) {
  return (c.stop && c.stop->IsSet()) || (c.line && c.line->Command() == kCommandHangUp);
}

namespace {

OfferMaker OffersOf(const TransactionContext& c) {
  if (!c.line) return {};
  CallLine* line = c.line;
  return [line] { return line->OptionsOffer(); };
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// The answers to a request inside a dialog after which the dialog is gone
// (RFC 3261 section 12.2.1.2); any other refusal leaves it as it was.
bool EndsDialog(int status) { return status == 481 || status == 408; }

struct RedirectTarget {
  std::string uri;
  double q = 0.5;
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list) {
    if (s == item) return true;
  }
  return false;
}

// Adds the Contacts of a 3xx to the redirect list, highest q first; an
// entry goes after every entry whose q is not lower than its own. Targets
// already tried or listed are skipped.
void AddRedirects(const SipMessage& response, const std::vector<std::string>& tried,
                  std::vector<RedirectTarget>& redirects) {
  for (const SipHeader& h : response.headers) {
    if (!EqualsNoCase(h.name, "Contact") && !EqualsNoCase(h.name, "m")) continue;
    for (std::string_view entry : SplitHeaderEntries(h.value)) {
      RedirectTarget target;
      std::string q;
      if (entry.find('<') == std::string_view::npos) {
        // A bare URI: its parameters (q, expires) belong to the header.
        size_t semi = entry.find(';');
        NameAddress parsed = ParseNameAddress(entry.substr(0, semi));
        target.uri = Cut(parsed.uri);
        ParamList params;
        if (semi != std::string_view::npos) ParseParams(entry.substr(semi + 1), params);
        q = std::string(params.Get("q", "0.5"));
      } else {
        NameAddress parsed = ParseNameAddress(entry);
        target.uri = Cut(parsed.uri);
        q = std::string(parsed.params.Get("q", "0.5"));
      }
      target.q = std::strtod(q.c_str(), nullptr);
      if (target.uri.empty() || Contains(tried, target.uri)) continue;
      bool listed = false;
      for (const RedirectTarget& r : redirects) listed = listed || r.uri == target.uri;
      if (listed) continue;
      size_t at = 0;
      while (at < redirects.size() && redirects[at].q >= target.q) ++at;
      redirects.insert(redirects.begin() + static_cast<long>(at), target);
    }
  }
}

// Handles one message of an established call; false when the call is over.
bool HandleEstablishedMessage(CallLine& line, const SipMessage& message);

}  // namespace

bool ReplacesMatches(const Dialog& dialog, std::string_view replaces) {
  size_t semi = replaces.find(';');
  std::string_view callId = replaces.substr(0, std::min(semi, replaces.find(' ')));
  if (callId != dialog.callId) return false;
  ParamList params;
  if (semi != std::string_view::npos) ParseParams(replaces.substr(semi + 1), params);
  std::string remoteTag(ParseNameAddress(dialog.remoteTo).params.Get("tag"));
  return params.Get("to-tag") == dialog.localTag && params.Get("from-tag") == remoteTag;
}

namespace {

bool HandleEstablishedMessage(CallLine& line, const SipMessage& message) {
  Dialog& dialog = *line.dialog();
  if (!message.IsRequest()) return true;
  if (message.method == "INVITE") {
    std::string_view replaces = HeaderFull(message, "Replaces");
    if (!replaces.empty()) {
      if (!ReplacesMatches(dialog, replaces)) {
        std::string text = BuildResponse(message, 481, "Call/Transaction Does Not Exist");
        line.transport().SendAnswer(text, message.source, message);
        return true;
      }
      std::unique_ptr<Dialog> fresh = NewIncomingDialog(line.transport(), message, line.Account());
      line.closer().CloseDialog(std::move(line.dialog()));
      line.dialog() = std::move(fresh);
      return AnswerInvite(line, message);
    }
    std::string_view contact = Header(message, "Contact", "m");
    if (!contact.empty()) dialog.remoteTarget = Cut(ParseNameAddress(contact).uri);
    return AnswerInvite(line, message);
  }
  if (message.method == "REFER" && line.transfers()) return line.transfers()->HandleRefer(line, message);
  return HandleInDialogRequest(dialog, message, [&line] { return line.OptionsOffer(); });
}

// An outgoing call may be dialled while the transport is still binding or
// discovering its public address: it waits here, on its own thread, up to
// the transport's limit, and not past a hang-up or a stop. False after a
// hang-up or stop.
bool AwaitTransport(CallLine& line) {
  SipTransport& transport = line.transport();
  Clock& clock = transport.clock();
  const int64_t until = clock.NowMs() + kTransportReadyWaitMs;
  while (!transport.readyEvent().IsSet() && !line.HangUpRequested()) {
    const int64_t left = until - clock.NowMs();
    if (left <= 0) break;
    // Other commands mean nothing before the call is placed.
    const int command = line.Command();
    if (command != kCommandNone && command != kCommandHangUp) line.ClearCommand();
    WaitAny(clock, {&transport.readyEvent(), &line.StopEvent(), &line.CommandEvent()}, left);
  }
  return !line.HangUpRequested();
}

}  // namespace

LineState InitialState(CallKind kind) {
  switch (kind) {
    case CallKind::kIncoming: return LineState::kRinging;
    case CallKind::kOutgoing: return LineState::kCalling;
    case CallKind::kOutgoingIntercom: return LineState::kIntercomCalling;
  }
  return LineState::kCalling;
}

TransactionContext ContextOf(CallLine& line) { return TransactionContext{&line.StopEvent(), &line}; }

bool RunCall(CallLine& line, CallKind kind) {
  SipTransport& transport = line.transport();
  Logger& log = transport.log();
  if (kind == CallKind::kIncoming) {
    if (line.PendingInvite() && line.dialog()) AnswerRequest(*line.dialog(), *line.PendingInvite(), 180, "Ringing");
  } else if (!line.dialog() && AwaitTransport(line)) {
    line.dialog() = NewOutgoingDialog(transport, line.DialTarget(), line.Account());
  }
  if (line.dialog()) line.OpenMedia();
  bool answered = false;
  if (kind == CallKind::kIncoming) {
    answered = RingAndAnswer(line);
    line.DropPendingInvite();
    if (answered) RunEstablishedCall(line);
  } else {
    answered = PlaceCall(line, kind == CallKind::kOutgoingIntercom, {}, true);
    if (answered) {
      log.Log("Call answered", kLogInformation);
      RunEstablishedCall(line);
    }
  }
  log.Log("Call has disconnected", kLogInformation);
  if (line.dialog()) line.closer().CloseDialog(std::move(line.dialog()));
  line.SetState(LineState::kIdle);
  return answered;
}

bool PlaceCall(CallLine& line, bool intercom, std::string_view replaces, bool reportRemoteRinging) {
  SipTransport& transport = line.transport();
  Clock& clock = transport.clock();
  Logger& log = transport.log();
  TransactionContext context = ContextOf(line);
  OfferMaker offers = OffersOf(context);
  if (!line.dialog()) return false;

  SdpSettings settings = line.ReadSdpSettings();
  std::string offer = MakeOffer(line.Media(), line.LocalMedia(), false, settings);
  std::vector<std::string> tried{line.dialog()->remoteTarget};
  std::vector<RedirectTarget> redirects;

  while (true) {
    Dialog& dialog = *line.dialog();
    OutgoingRequest invite = BuildInvite(dialog, offer, replaces, intercom);
    int64_t start = clock.NowMs();
    bool provisional = false;
    bool abandoned = false;
    bool timedOut = false;
    bool finished = false;
    while (!finished) {
      if (!provisional) SendRequest(dialog, invite);
      int command = line.Command();
      if (command != kCommandNone && command != kCommandHangUp) line.ClearCommand();
      std::vector<Event*> wakes = TransactionWakeEvents(context);
      std::optional<SipMessage> message = NextMessage(dialog, provisional ? kProvisionalWaitMs : kInviteResendMs, wakes);
      bool broughtProvisional = false;
      if (message && IsResponseTo(invite, *message)) {
        int status = message->statusCode;
        if (status >= 100 && status <= 199) {
          provisional = broughtProvisional = true;
          if (status >= 180 && status <= 189 && reportRemoteRinging) line.SetState(LineState::kRemoteRinging);
        } else if (status == 200) {
          UpdateOnSuccess(dialog, *message);
          std::string_view answer = Body(*message, kSdp);
          // A missing common codec does not stop the call.
          if (!answer.empty() && AcceptAnswer(line.Media(), line.LocalMedia(), answer, settings)) line.ApplyMedia();
          SendAck(dialog, invite, *message);
          return true;
        } else if (status >= 300) {
          SendAck(dialog, invite, *message);
          if (status <= 399) {
            AddRedirects(*message, tried, redirects);
            finished = true;
          } else if (status == 401 || status == 407) {
            if (AnswerDialogChallenge(dialog, *message, invite)) {
              invite = BuildInvite(dialog, offer, replaces, intercom, invite.credentials, invite.credentialsForServer);
              start = clock.NowMs();
              provisional = false;
              continue;
            }
            finished = true;
          } else {
            log.LogPair("Error returned: ", message->reason, kLogError, LogOrigin::kOutside);
            finished = true;
          }
        }
        // 201-299 and anything below 100 are ignored.
      } else if (message && message->IsRequest()) {
        if (!HandleInDialogRequest(dialog, *message, offers)) {
          abandoned = true;
          finished = true;
        }
      } else if (!message && line.HangUpRequested()) {
        log.Log("Call initiate attempt abandoned", kLogInformation);
        abandoned = true;
        timedOut = true;
        finished = true;
      }
      if (!finished && !broughtProvisional) {
        int64_t limit = redirects.empty() ? (provisional ? kNoFinalLimitMs : kNoProvisionalLimitMs)
                                          : (provisional ? kRedirectNoFinalLimitMs : kRedirectNoProvisionalLimitMs);
        if (clock.NowMs() - start >= limit) {
          log.Log("Error call attempt timed-out.", kLogError);
          log.Log("The server is not replying.", kLogError);
          timedOut = true;
          finished = true;
        }
      }
    }

    std::unique_ptr<Dialog> old = std::move(line.dialog());
    bool another = !abandoned && !redirects.empty();
    if (another) {
      RedirectTarget next = redirects.front();
      redirects.erase(redirects.begin());
      tried.push_back(next.uri);
      line.dialog() = NewRedirectDialog(*old, next.uri);
    }
    if (timedOut) {
      line.closer().AbandonInvite(std::move(old), invite, provisional);
    } else {
      line.closer().CloseDialog(std::move(old));
    }
    if (!another) return false;
  }
}

bool RefuseOfferWithoutCommonCodec(SipTransport& transport, const SipMessage& invite) {
  const std::string_view offer = Body(invite, kSdp);
  if (offer.empty() || HasCommonCodec(offer)) return false;
  transport.log().Log("Incoming connection does not support proper SIP codecs", kLogError);
  const std::string text =
      BuildResponse(invite, 415, "Unsupported Media Type", transport.identifiers().NewTag());
  transport.SendAnswer(text, invite.source, invite);
  return true;
}

bool RingAndAnswer(CallLine& line) {
  SipTransport& transport = line.transport();
  Clock& clock = transport.clock();
  const SipMessage* invite = line.PendingInvite();
  if (!invite || !line.dialog()) return false;
  TransactionContext context = ContextOf(line);
  transport.log().Log("Incoming SIP call", kLogInformation);
  int64_t start = clock.NowMs();
  const int64_t limit = line.RingLimitMs();
  auto refuse = [&] {
    SendFinalAndAwaitAck(context, *line.dialog(), *invite, 487, "Request Terminated", {});
    return false;
  };
  while (true) {
    Dialog& dialog = *line.dialog();
    int64_t elapsed = clock.NowMs() - start;
    if (elapsed >= limit) {
      SendFinalAndAwaitAck(context, dialog, *invite, 480, "Temporarily Unavailable", {});
      transport.log().LogFormat("Unanswered call rejected after %d seconds", static_cast<int>(limit / 1000));
      return false;
    }
    AnswerRequest(dialog, *invite, 180, "Ringing");
    line.SetRingNumber(static_cast<int>(elapsed / kRingPeriodMs) + 1);
    int64_t phase = elapsed % kRingPeriodMs;
    int64_t wait = std::min(phase > 1500 ? 500 : kRingPeriodMs - phase, limit - elapsed);

    if (line.HangUpRequested()) return refuse();
    int command = line.Command();
    // A hang-up given since the check above is never cleared away.
    if (command == kCommandHangUp) return refuse();
    if (command == kCommandAnswer) {
      line.ClearCommand();
      return AnswerInvite(line, *invite);
    }
    if (command != kCommandNone) line.ClearCommand();

    Event* wakes[] = {&line.StopEvent(), &line.CommandEvent()};
    std::optional<SipMessage> message = NextMessage(dialog, wait, wakes);
    if (!message || !message->IsRequest()) continue;
    if (message->method == "CANCEL") {
      AnswerRequest(dialog, *message, 200, "OK");
      return refuse();
    }
    if (message->method == "INVITE" || message->method == "REFER") {
      AnswerRequest(dialog, *message, 500, "Server Internal Error");
    } else if (!HandleInDialogRequest(dialog, *message, OffersOf(context))) {
      return refuse();
    }
  }
}

bool AnswerInvite(CallLine& line, const SipMessage& invite) {
  Logger& log = line.transport().log();
  TransactionContext context = ContextOf(line);
  Dialog& dialog = *line.dialog();
  SdpSettings settings = line.ReadSdpSettings();
  std::string_view offer = Body(invite, kSdp);
  std::string body;
  bool sentOffer = false;
  if (!offer.empty()) {
    OfferResult result = AcceptOffer(line.Media(), line.LocalMedia(), offer, settings);
    if (!result.ok) {
      log.Log("Incoming connection does not support proper SIP codecs", kLogError);
      SendFinalAndAwaitAck(context, dialog, invite, 415, "Unsupported Media Type", {});
      return false;
    }
    line.ApplyMedia();
    body = std::move(result.answer);
  } else {
    body = MakeOffer(line.Media(), line.LocalMedia(), false, settings);
    sentOffer = true;
  }
  dialog.established = true;
  std::optional<SipMessage> ack;
  if (SendFinalAndAwaitAck(context, dialog, invite, 200, "OK", body, &ack) != 200) return false;
  if (!sentOffer) return true;
  std::string_view answer = ack ? Body(*ack, kSdp) : std::string_view();
  if (answer.empty()) return false;
  if (!AcceptAnswer(line.Media(), line.LocalMedia(), answer, settings)) {
    log.Log("Incoming connection does not support proper SIP codecs", kLogError);
    return false;
  }
  line.ApplyMedia();
  return true;
}

int SendFinalAndAwaitAck(const TransactionContext& context, Dialog& dialog, const SipMessage& invite, int status,
                         std::string_view reason, std::string_view body, std::optional<SipMessage>* ack) {
  Clock& clock = dialog.transport().clock();
  bool success = IsSuccess(status);
  std::string text = BuildResponse(invite, status, reason, dialog.localTag,
                                   success ? LocalContact(dialog, invite.source) : std::string(), success,
                                   body.empty() ? std::string_view() : kSdp, body);
  int64_t start = clock.NowMs();
  OfferMaker offers = OffersOf(context);
  while (true) {
    dialog.transport().SendAnswer(text, invite.source, invite);
    std::vector<Event*> wakes = TransactionWakeEvents(context);
    std::optional<SipMessage> message = NextMessage(dialog, kFinalResendMs, wakes);
    if (message && message->IsRequest()) {
      if (message->method == "ACK") {
        if (ack) *ack = std::move(message);
        return 200;
      }
      if (!HandleInDialogRequest(dialog, *message, offers)) return 487;
    } else if (!message && TransactionStopped(context)) {
      return 408;
    }
    if (clock.NowMs() - start > kAckLimitMs) return 408;
  }
}

int SendCancel(const TransactionContext& context, Dialog& dialog, const OutgoingRequest& invite,
               bool provisionalSeen) {
  Clock& clock = dialog.transport().clock();
  OutgoingRequest cancel = BuildCancel(dialog, invite);
  int64_t limit = provisionalSeen ? 2000 : 1000;
  int64_t start = clock.NowMs();
  bool answered = false;
  bool sentOnce = false;
  int64_t lastSent = 0;
  OfferMaker offers = OffersOf(context);
  while (true) {
    int64_t now = clock.NowMs();
    if (!answered && provisionalSeen && (!sentOnce || now - lastSent >= kFinalResendMs)) {
      SendRequest(dialog, cancel);
      sentOnce = true;
      lastSent = now;
    }
    int64_t left = start + limit - now;
    if (left <= 0) return 408;
    int64_t wait = left;
    if (!answered && provisionalSeen) wait = std::min(wait, lastSent + kFinalResendMs - now);
    std::optional<SipMessage> message = NextMessage(dialog, wait);
    if (!message) continue;
    if (IsResponseTo(cancel, *message)) {
      answered = true;
    } else if (IsResponseTo(invite, *message)) {
      int status = message->statusCode;
      if (status >= 100 && status <= 199) {
        if (!provisionalSeen) {
          provisionalSeen = true;
          limit = 2000;
        }
      } else if (status >= 200) {
        SendAck(dialog, invite, *message);
        return status;
      }
    } else if (message->IsRequest() && !HandleInDialogRequest(dialog, *message, offers)) {
      return 487;
    }
  }
}

TransactionResult SendReInviteOnce(const TransactionContext& context, Dialog& dialog, std::string_view offer) {
  Clock& clock = dialog.transport().clock();
  TransactionResult result;
  result.request = BuildInvite(dialog, offer, {}, false);
  OutgoingRequest& invite = result.request;
  int64_t start = clock.NowMs();
  bool provisional = false;
  OfferMaker offers = OffersOf(context);
  while (true) {
    if (!provisional) SendRequest(dialog, invite);
    std::vector<Event*> wakes = TransactionWakeEvents(context);
    std::optional<SipMessage> message = NextMessage(dialog, provisional ? kProvisionalWaitMs : kInviteResendMs, wakes);
    if (message && IsResponseTo(invite, *message)) {
      int status = message->statusCode;
      if (status >= 100 && status <= 199) {
        provisional = true;
      } else if (status == 401 || status == 407) {
        SendAck(dialog, invite, *message);
        if (AnswerDialogChallenge(dialog, *message, invite)) {
          invite = BuildInvite(dialog, offer, {}, false, invite.credentials, invite.credentialsForServer);
          provisional = false;
          start = clock.NowMs();
          continue;
        }
        result.status = status;
        result.response = std::move(message);
        return result;
      } else if (status >= 200) {
        if (!IsSuccess(status)) SendAck(dialog, invite, *message);
        result.status = status;
        result.response = std::move(message);
        return result;
      }
    } else if (message && message->IsRequest()) {
      // The peer's own INVITE or REFER meanwhile gets 491 here.
      if (!HandleInDialogRequest(dialog, *message, offers)) {
        SendCancel(context, dialog, invite, provisional);
        result.status = 487;
        return result;
      }
    }
    if (!message && TransactionStopped(context)) {
      // The call is ending; its BYE ends this INVITE too.
      result.status = 408;
      return result;
    }
    if (clock.NowMs() - start >= (provisional ? kReInviteFinalLimitMs : kNoProvisionalLimitMs)) {
      SendCancel(context, dialog, invite, provisional);
      result.status = 408;
      return result;
    }
  }
}

int64_t RequestPendingBackoffMs(const Dialog& dialog, uint32_t startTick) {
  return (dialog.CreatedByPeer() ? 550 : 50) + static_cast<int64_t>(startTick % 250);
}

TransactionResult SendReInvite(CallLine& line, std::string_view offer) {
  Clock& clock = line.transport().clock();
  TransactionContext context = ContextOf(line);
  while (true) {
    uint32_t startTick = clock.TickCount();
    TransactionResult result = SendReInviteOnce(context, *line.dialog(), offer);
    if (result.status != 491) return result;
    int64_t deadline = clock.NowMs() + RequestPendingBackoffMs(*line.dialog(), startTick);
    while (clock.NowMs() < deadline) {
      // No 491 leaves here: the caller would take it for the peer's refusal
      // and carry on with a call that is over.
      if (TransactionStopped(context)) return TransactionResult{408, std::nullopt, std::move(result.request)};
      std::vector<Event*> wakes = TransactionWakeEvents(context);
      std::optional<SipMessage> message = NextMessage(*line.dialog(), deadline - clock.NowMs(), wakes);
      if (message && !HandleEstablishedMessage(line, *message)) {
        return TransactionResult{487, std::nullopt, std::move(result.request)};
      }
    }
  }
}

TransactionResult SendNonInvite(const TransactionContext& context, Dialog& dialog, OutgoingRequest request) {
  Clock& clock = dialog.transport().clock();
  TransactionResult result;
  result.request = std::move(request);
  int64_t start = clock.NowMs();
  bool provisional = false;
  OfferMaker offers = OffersOf(context);
  while (true) {
    if (!provisional) SendRequest(dialog, result.request);
    std::vector<Event*> wakes = TransactionWakeEvents(context);
    std::optional<SipMessage> message = NextMessage(dialog, kInviteResendMs, wakes);
    if (message && IsResponseTo(result.request, *message)) {
      if (message->statusCode >= 100 && message->statusCode <= 199) {
        provisional = true;
      } else {
        result.status = message->statusCode;
        result.response = std::move(message);
        return result;
      }
    } else if (message && message->IsRequest() && !HandleInDialogRequest(dialog, *message, offers)) {
      result.status = 487;
      return result;
    }
    if ((!message && TransactionStopped(context)) || clock.NowMs() - start >= kNonInviteLimitMs) {
      result.status = 408;
      return result;
    }
  }
}

OutgoingRequest BuildOptions(Dialog& dialog) {
  OutgoingRequest r = StartRequest(dialog, "OPTIONS", false);
  r.text += "Accept: application/sdp\r\n";
  AppendBody(r.text, {}, {});
  return r;
}

OutgoingRequest BuildNotify(Dialog& dialog, int status, std::string_view reason) {
  OutgoingRequest r = StartRequest(dialog, "NOTIFY", false);
  r.text += "Event: refer\r\nSubscription-State: active;expires=60\r\n";
  AppendBody(r.text, "message/sipfrag", Format("SIP/2.0 %d %s\r\n", status, reason));
  return r;
}

void RunEstablishedCall(CallLine& line) {
  SipTransport& transport = line.transport();
  line.StartMedia();
  line.SetState(LineState::kConnected);
  bool signalledHold = false;
  while (line.dialog()) {
    if (line.HangUpRequested()) return;
    if (line.HoldRequested() != signalledHold) {
      bool hold = !signalledHold;
      SdpSettings settings = line.ReadSdpSettings();
      std::string offer = MakeOffer(line.Media(), line.LocalMedia(), hold, settings);
      TransactionResult result = SendReInvite(line, offer);
      if (!line.dialog() || !result.response || EndsDialog(result.status)) return;
      if (!IsSuccess(result.status)) {
        // Refused (and acknowledged): the session stays as it was before
        // the request, so the call goes on and the hold state goes back.
        transport.log().Log(Format(hold ? "Hold request refused: %d %s" : "Resume request refused: %d %s",
                                   result.status, result.response->reason),
                            kLogError);
        line.HoldRefused(hold);
        continue;
      }
      std::string_view answer = Body(*result.response, kSdp);
      if (!answer.empty() && AcceptAnswer(line.Media(), line.LocalMedia(), answer, settings)) line.ApplyMedia();
      SendAck(*line.dialog(), result.request, *result.response);
      signalledHold = hold;
      continue;
    }
    if (line.HandOverRequested()) {
      line.HandOverDialog(std::move(line.dialog()));
      return;
    }
    int command = line.Command();
    if (command == kCommandJoin || command == kCommandBlindTransfer) {
      line.ClearCommand();
      if (TransferFeatures* features = line.transfers()) {
        if (command == kCommandJoin) {
          features->JoinLines(line);
        } else {
          features->BlindTransfer(line);
        }
      }
      return;
    }
    // A hang-up given since the check at the top is never cleared away.
    if (command == kCommandHangUp) return;
    if (command != kCommandNone) line.ClearCommand();
    Event* wakes[] = {&line.StopEvent(), &line.CommandEvent()};
    std::optional<SipMessage> message = NextMessage(*line.dialog(), kEstablishedWaitMs, wakes);
    if (message && !HandleEstablishedMessage(line, *message)) return;
  }
}

}  // namespace telvano::sip
