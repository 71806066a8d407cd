#include "sip/transfer/bridge.h"

#include <algorithm>

#include "foundation/logger.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/message/sip_uri.h"
#include "sip/transfer/transfer_flows.h"

namespace telvano::sip {
namespace {

constexpr std::string_view kSdp = "application/sdp";

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

bool MeansGone(int status) { return status == 481 || status == 487 || status == 408; }

}  // namespace

bool ProbeDialog(const TransactionContext& context, Dialog& dialog) {
  if (dialog.flags & kDialogNoLivenessProbe) return true;
  Clock& clock = dialog.transport().clock();
  const int64_t start = clock.NowMs();
  OutgoingRequest info = BuildInfo(dialog);
  std::optional<OutgoingRequest> options;
  int64_t lastSent = 0;
  bool sentOnce = false;
  bool provisional = false;
  while (true) {
    const int64_t now = clock.NowMs();
    const int64_t elapsed = now - start;
    if (elapsed >= kProbeLimitMs || TransactionStopped(context)) return false;
    if (!options && elapsed >= kProbeInfoMs) {
      options = BuildOptions(dialog);
      sentOnce = false;
      provisional = false;
    }
    const OutgoingRequest& probe = options ? *options : info;
    if (!provisional && (!sentOnce || now - lastSent >= kProbeResendMs)) {
      SendRequest(dialog, probe);
      lastSent = now;
      sentOnce = true;
    }
    int64_t wait = (options ? kProbeLimitMs : kProbeInfoMs) - elapsed;
    if (!provisional) wait = std::min(wait, lastSent + kProbeResendMs - now);
    std::vector<Event*> wakes = TransactionWakeEvents(context);
    std::optional<SipMessage> message = NextMessage(dialog, std::max<int64_t>(wait, 1), wakes);
    if (!message) continue;
    if (message->IsRequest()) return HandleInDialogRequest(dialog, *message);
    if (!IsResponseTo(info, *message) && !(options && IsResponseTo(*options, *message))) continue;
    if (message->statusCode < 200) {
      // A proxy on the way took it; the peer's own answer is still to come.
      if (options && IsResponseTo(*options, *message)) provisional = true;
      continue;
    }
    return !MeansGone(message->statusCode);
  }
}

Bridge::Bridge(Clock& clock, DialogCloser& closer, std::unique_ptr<Dialog> first, std::unique_ptr<Dialog> second)
    : DetachedWorker(clock), closer_(closer) {
  dialogs_[0] = std::move(first);
  dialogs_[1] = std::move(second);
}

Bridge::~Bridge() { CloseBoth(); }

void Bridge::CloseBoth() {
  for (auto& d : dialogs_) {
    if (d) closer_.CloseDialog(std::move(d));
  }
}

void Bridge::Work() {
  Logger& log = dialogs_[0]->transport().log();
  TransactionContext context{&stopEvent(), nullptr};
  bool running = true;
  while (running && !IsStopRequested()) {
    for (int from = 0; from < 2 && running; ++from) {
      if (!dialogs_[from]->established) {
        running = false;
        break;
      }
      std::optional<SipMessage> message = NextMessage(*dialogs_[from], 0);
      if (message && !Relay(from, *message)) running = false;
    }
    if (!running) break;
    if (dialogs_[0]->QueuedCount() > 0 || dialogs_[1]->QueuedCount() > 0) continue;
    const int woke = WaitAny(clock(), {&stopEvent(), &dialogs_[0]->event, &dialogs_[1]->event}, kBridgeSilenceMs);
    if (woke == kWaitTimeout) {
      // A minute without a word from either party: are they still there?
      for (auto& d : dialogs_) {
        if (running && !ProbeDialog(context, *d)) running = false;
      }
    }
  }
  log.Log("Joined calls ended", kLogInformation);
  CloseBoth();
}

bool Bridge::Relay(int from, const SipMessage& message) {
  Dialog& source = *dialogs_[from];
  if (!message.IsRequest()) return true;
  if (message.method == "INVITE") return RelayInvite(from, message);
  if (message.method == "REFER") {
    AnswerRequest(source, message, 405, "Method Not Allowed");
    return true;
  }
  if (message.method == "OPTIONS") {
    RelayOptions(from, message);
    return true;
  }
  return HandleInDialogRequest(source, message);
}

bool Bridge::RelayInvite(int from, const SipMessage& invite) {
  TransactionContext context{&stopEvent(), nullptr};
  Dialog& to = *dialogs_[1 - from];
  std::string_view replaces = HeaderFull(invite, "Replaces");
  // A third party that takes this party's place; the party it replaces
  // is let go once the new one is answered and acknowledged.
  std::unique_ptr<Dialog> replaced;
  if (!replaces.empty()) {
    if (!ReplacesMatches(*dialogs_[from], replaces)) {
      AnswerRequest(*dialogs_[from], invite, 481, "Call/Transaction Does Not Exist");
      return true;
    }
    // Its dialog is made before the relay, so that repeats of its INVITE
    // already reach the new dialog.
    const Dialog& old = *dialogs_[from];
    DialogAccount account{old.localFrom, old.localUser, old.authId, old.password, {}};
    std::unique_ptr<Dialog> fresh = NewIncomingDialog(old.transport(), invite, account);
    replaced = std::move(dialogs_[from]);
    dialogs_[from] = std::move(fresh);
  } else {
    std::string_view contact = Header(invite, "Contact", "m");
    if (!contact.empty()) dialogs_[from]->remoteTarget = Cut(ParseNameAddress(contact).uri);
  }
  Dialog& source = *dialogs_[from];
  TransactionResult relayed = SendReInviteRetrying(context, to, Body(invite, kSdp));
  bool goesOn = false;
  if (!relayed.response) {
    SendFinalAndAwaitAck(context, source, invite, 408, "Request Timeout", {});
  } else {
    const SipMessage& response = *relayed.response;
    const bool success = IsSuccess(relayed.status);
    if (success) source.established = true;
    std::optional<SipMessage> ack;
    const int acked =
        SendFinalAndAwaitAck(context, source, invite, relayed.status, response.reason, Body(response, kSdp), &ack);
    if (success) SendAck(to, relayed.request, response, ack ? Body(*ack, kSdp) : std::string_view());
    goesOn = acked == 200;
    if (replaced && !(success && goesOn)) {
      // The replacement did not take: the party it named stays.
      closer_.CloseDialog(std::move(dialogs_[from]));
      dialogs_[from] = std::move(replaced);
      return goesOn || !success;
    }
  }
  if (replaced) closer_.CloseDialog(std::move(replaced));
  return goesOn;
}

void Bridge::RelayOptions(int from, const SipMessage& options) {
  TransactionContext context{&stopEvent(), nullptr};
  Dialog& source = *dialogs_[from];
  Dialog& to = *dialogs_[1 - from];
  TransactionResult relayed = SendNonInvite(context, to, BuildOptions(to));
  const std::string contact = LocalContact(source, options.source);
  if (relayed.status == 200 && relayed.response) {
    AnswerRequest(source, options, 200, "OK", contact, true, Body(*relayed.response, kSdp));
  } else if (relayed.status == 408 && !relayed.response) {
    AnswerRequest(source, options, 408, "Request Timeout", {}, true);
  } else if (relayed.status == 487 && !relayed.response) {
    AnswerRequest(source, options, 487, "Request Terminated", {}, true);
  } else if (relayed.response) {
    AnswerRequest(source, options, relayed.status, relayed.response->reason, {}, true);
  } else {
    AnswerRequest(source, options, relayed.status, "Request Timeout", {}, true);
  }
}

}  // namespace telvano::sip
