/*
 * Keeps the state of one SIP dialog, whichever side began it, and builds, sends and answers the
 * messages that belong to it. The three factory functions fill a dialog and register it with the
 * transport. Messages enter through Enqueue and leave through NextMessage, which filters out
 * repeats before a caller sees them. Outgoing requests take a snapshot of the dialog from
 * ForRequests, and UpdateOnSuccess must have applied a successful answer before later requests can
 * follow the peer's route, target and tag.
 */
#include "sip/dialog/dialog.h"

#include <vector>

#include "foundation/clock.h"
#include "sip/message/sip_format.h"
#include "sip/message/sip_uri.h"

namespace telvano::sip {
namespace {

}  // namespace

// Splits at commas outside quotes and angle brackets: `"A, B" <sip:a@h>, <sip:b@h>` gives two
// entries. The index runs one past the end, so the last entry is flushed even inside an open quote
// or bracket. Blank entries are dropped. The results are views into `value`, which must outlive
// them.
std::vector<std::string_view> SplitHeaderEntries(std::string_view value) {
  std::vector<std::string_view> out;
  bool inQuotes = false;
  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    char c = i < value.size() ? value[i] : ',';
    if (i < value.size() && c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && c == '<') {
      ++depth;
    } else if (!inQuotes && c == '>' && depth > 0) {
      --depth;
    } else if ((!inQuotes && depth == 0 && c == ',') || i == value.size()) {
      std::string_view entry = value.substr(begin, i - begin);
      size_t b = entry.find_first_not_of(" \t");
      size_t e = entry.find_last_not_of(" \t");
      if (b != std::string_view::npos) out.push_back(entry.substr(b, e - b + 1));
      begin = i + 1;
    }
  }
  return out;
}

namespace {

// The parsed address dies on return, so the tag is copied into the caller's `storage` and the view
// points there; it is valid only while `storage` is unchanged.
std::string_view TagOf(std::string_view nameAddress, std::string& storage) {
  NameAddress parsed = ParseNameAddress(nameAddress);
  storage = std::string(parsed.params.Get("tag"));
  return storage;
}

bool HasGigaset(const SipMessage& message) {
  return HeaderFull(message, "User-Agent").find("Gigaset") != std::string_view::npos;
}

// Starts between 0 and 999, e.g. tick 123456 gives 456, which leaves ample room to count up.
uint32_t InitialCseq(SipTransport& transport) { return transport.clock().TickCount() % 1000; }

}  // namespace

std::string Cut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

Dialog::Dialog(SipTransport& transport) : transport_(transport) { cseq = InitialCseq(transport); }

// The transport was given a raw pointer to this dialog, so it has to be withdrawn before the
// object goes.
Dialog::~Dialog() {
  if (registered_) transport_.UnregisterDialog(this);
}

void Dialog::Register() {
  if (registered_) return;
  transport_.RegisterDialog(this);
  registered_ = true;
}

// This side's tag stands in To for a request from the peer, but in From for a response to our own
// request. A message without a tag is taken on the Call-ID alone, since a first INVITE and its
// CANCEL carry no To tag.
bool Dialog::TakesMessage(const SipMessage& message) const {
  if (Header(message, "Call-ID", "i") != callId) return false;
  std::string_view party = message.IsRequest() ? Header(message, "To", "t") : Header(message, "From", "f");
  std::string storage;
  std::string_view tag = TagOf(party, storage);
  return tag.empty() || tag == localTag;
}

// The event is set under the same lock as PopQueued resets it. Otherwise a reset decided on an
// empty queue could wipe out the signal for a message added just then, and the waiting thread
// would sleep on.
void Dialog::Enqueue(SipMessage message) {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.push_back(std::move(message));
  event.Set();
}

std::optional<SipMessage> Dialog::PopQueued() {
  std::lock_guard<std::mutex> guard(lock_);
  if (queue_.empty()) {
    event.Reset();
    return std::nullopt;
  }
  SipMessage front = std::move(queue_.front());
  queue_.pop_front();
  // The event stays set while messages remain, so the next wait returns at once.
  if (queue_.empty()) event.Reset();
  return front;
}

size_t Dialog::QueuedCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size();
}

// The To value is not part of the snapshot; callers pass it to BuildRequest separately, because an
// ACK may need the one from the response.
RequestDialog Dialog::ForRequests() const {
  RequestDialog r;
  r.routeSet = routeSet;
  r.routeIsPreloaded = routeIsPreloaded;
  r.remoteTarget = remoteTarget;
  r.localFrom = localFrom;
  r.callId = callId;
  r.localUser = localUser;
  return r;
}

std::unique_ptr<Dialog> NewOutgoingDialog(SipTransport& transport, std::string_view target,
                                          const DialogAccount& account) {
  auto d = std::make_unique<Dialog>(transport);
  RequestEnvironment::Local pub = transport.PublicAddress();
  d->callId = Cut(transport.identifiers().NewCallId(pub.address));
  d->localTag = transport.identifiers().NewTag();
  std::string from = account.fromValue;
  // A Line without a domain writes "<sip:user@>": this computer stands in.
  if (from.size() >= 2 && from[from.size() - 2] == '@' && from.back() == '>') {
    // The closing bracket comes off so that the address lands inside it: "<sip:user@>" becomes
    // "<sip:user@host:5060>".
    from.pop_back();
    from += Format("%s:%d>", pub.address, pub.port);
  }
  // The address is cut first, so that a long one loses its own end and not the tag appended after
  // it, by which TakesMessage recognises the answers.
  d->localFrom = Cut(Cut(from, 228) + ";tag=" + d->localTag);
  d->remoteTo = Cut(target);
  d->remoteTarget = Cut(ParseNameAddress(target).uri);
  d->routeIsPreloaded = true;
  d->routeSet = account.outboundServer.empty() ? std::string() : Cut(Format("<sip:%s;lr>", account.outboundServer));
  d->localUser = Cut(account.localUser);
  d->authId = Cut(account.authId);
  d->password = Cut(account.password);
  // Registered last, when callId and localTag, which TakesMessage compares, are already in place.
  d->Register();
  return d;
}

std::unique_ptr<Dialog> NewIncomingDialog(SipTransport& transport, const SipMessage& invite,
                                          const DialogAccount& account) {
  auto d = std::make_unique<Dialog>(transport);
  d->localTag = transport.identifiers().NewTag();
  d->callId = Cut(Header(invite, "Call-ID", "i"));
  std::string cseq = Cut(HeaderFull(invite, "CSeq", "-"));
  // Not left empty here, because NextMessage reads an empty inviteCseq as a dialog that no
  // incoming INVITE made.
  d->inviteCseq = cseq.empty() ? std::string("-") : std::move(cseq);
  d->inviteVia = Cut(Header(invite, "Via", "v"));
  std::string to(Header(invite, "To", "t"));
  // The roles swap for an incoming call: the caller's To becomes our From, with our tag added if
  // it has none, and the caller's From becomes our To.
  d->localFrom = Cut(to.find(";tag=") == std::string::npos ? to + ";tag=" + d->localTag : to);
  d->remoteTo = Cut(Header(invite, "From", "f"));
  // The called side keeps the Record-Route entries in the order received; UpdateOnSuccess reverses
  // them for the calling side.
  std::string routes;
  for (const SipHeader& h : invite.headers) {
    if (!EqualsNoCase(h.name, "Record-Route")) continue;
    if (!routes.empty()) routes += ',';
    routes += h.value;
  }
  d->routeSet = Cut(routes);
  d->routeIsPreloaded = false;
  // A caller without a Contact (RFC 2543 allows it) is reached at its From
  // address, so requests toward it still have a Request-URI.
  std::string_view contact = Header(invite, "Contact", "m");
  d->remoteTarget = Cut(ParseNameAddress(contact.empty() ? std::string_view(d->remoteTo) : contact).uri);
  if (HasGigaset(invite)) d->flags |= kDialogNoLivenessProbe;
  d->localUser = Cut(account.localUser);
  d->authId = Cut(account.authId);
  d->password = Cut(account.password);
  d->Register();
  return d;
}

// A redirected call is a new dialog with its own Call-ID, tag and CSeq start, but To, route, flags
// and credentials carry over. From is rebuilt from name and URI alone, which leaves the old tag
// behind.
std::unique_ptr<Dialog> NewRedirectDialog(const Dialog& old, std::string_view newTarget) {
  SipTransport& transport = old.transport();
  auto d = std::make_unique<Dialog>(transport);
  d->callId = Cut(transport.identifiers().NewCallId(transport.PublicAddress().address));
  d->localTag = transport.identifiers().NewTag();
  NameAddress from = ParseNameAddress(old.localFrom);
  std::string rebuilt = from.displayName.empty() ? Format("<%s>", from.uri)
                                                 : Format("%s <%s>", QuotedDisplayName(from.displayName), from.uri);
  d->localFrom = Cut(rebuilt + ";tag=" + d->localTag);
  d->remoteTo = old.remoteTo;
  // Taken as it stands, without parsing, so the caller must pass a bare URI and not a
  // name-address.
  d->remoteTarget = Cut(newTarget);
  d->routeSet = old.routeSet;
  d->routeIsPreloaded = old.routeIsPreloaded;
  d->flags = old.flags;
  d->localUser = old.localUser;
  d->authId = old.authId;
  d->password = old.password;
  d->Register();
  return d;
}

// Expects a 2xx answer to our INVITE; the status is not checked here.
void UpdateOnSuccess(Dialog& dialog, const SipMessage& response) {
  std::string routes;
  for (const SipHeader& h : response.headers) {
    if (!EqualsNoCase(h.name, "Record-Route")) continue;
    for (std::string_view entry : SplitHeaderEntries(h.value)) {
      // Each entry goes in front of the earlier ones: a, b, c becomes "c,b,a", so the proxy
      // nearest to this side comes first.
      routes = routes.empty() ? std::string(entry) : std::string(entry) + "," + routes;
    }
  }
  // Replaced even when the answer has no Record-Route, so a preloaded outbound server is not used
  // beyond this point.
  dialog.routeSet = Cut(routes);
  dialog.routeIsPreloaded = false;
  std::string_view contact = Header(response, "Contact", "m");
  if (!contact.empty()) dialog.remoteTarget = Cut(ParseNameAddress(contact).uri);
  std::string_view to = Header(response, "To", "t");
  // This To carries the peer's tag, which later requests in the dialog need.
  if (!to.empty()) dialog.remoteTo = Cut(to);
  std::string_view from = Header(response, "From", "f");
  if (!from.empty()) dialog.localFrom = Cut(from);
  if (HasGigaset(response)) dialog.flags |= kDialogNoLivenessProbe;
  dialog.established = true;
}

// Nothing is returned both on time-out and when one of `alsoWake` is set, so callers must look at
// their events to tell which. A negative time-out counts as 0 and still delivers what is queued.
std::optional<SipMessage> NextMessage(Dialog& dialog, int64_t timeoutMs, std::span<Event* const> alsoWake) {
  Clock& clock = dialog.transport().clock();
  const int64_t deadline = clock.NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  std::vector<Event*> events;
  events.reserve(alsoWake.size() + 1);
  events.push_back(&dialog.event);
  for (Event* e : alsoWake) {
    if (e) events.push_back(e);
  }
  while (true) {
    // The queue comes before the wake events and the deadline, so a message already here is
    // delivered even when a stop is pending. Dropped repeats do not extend the deadline.
    std::optional<SipMessage> message = dialog.PopQueued();
    if (message) {
      if (dialog.transport().AnswerRepeat(*message)) continue;
      // A copy of the INVITE that made this dialog: the same Call-ID and
      // CSeq. By another Via it went round a loop.
      if (message->IsRequest() && message->method == "INVITE" && !dialog.inviteCseq.empty() &&
          HeaderFull(*message, "CSeq") == dialog.inviteCseq && Header(*message, "Call-ID", "i") == dialog.callId) {
        if (Header(*message, "Via", "v") != dialog.inviteVia) AnswerRequest(dialog, *message, 482, "Loop Detected");
        continue;
      }
      return message;
    }
    for (size_t i = 1; i < events.size(); ++i) {
      if (events[i]->IsSet()) return std::nullopt;
    }
    int64_t remaining = deadline - clock.NowMs();
    if (remaining <= 0) return std::nullopt;
    int which = WaitAny(clock, std::span<Event* const>(events.data(), events.size()), remaining);
    // Index 0 is the dialog's own event, and the others are the wake events. After a time-out the
    // loop pops once more, which catches a message that came at the last moment.
    if (which > 0) return std::nullopt;
  }
}

void AnswerRequest(Dialog& dialog, const SipMessage& request, int status, std::string_view reason,
                   std::string_view contact, bool withCapabilities, std::string_view body) {
  std::string text = BuildResponse(request, status, reason, dialog.localTag, contact, withCapabilities,
                                   body.empty() ? std::string_view() : std::string_view("application/sdp"), body);
  dialog.transport().SendAnswer(text, request.source, request);
}

// The Contact must be reachable for the peer: a private peer gets the private address, others the
// public one.
std::string LocalContact(Dialog& dialog, Endpoint peer) {
  SipTransport& t = dialog.transport();
  RequestEnvironment::Local local = t.IsPrivateAddress(peer.address) ? t.PrivateAddress() : t.PublicAddress();
  return Format("<sip:%s@%s:%d>", dialog.localUser, local.address, local.port);
}

// False only after a BYE, which ends the call. INVITE and REFER get 491 here, so a caller that
// wants to act on them must take them out first.
bool HandleInDialogRequest(Dialog& dialog, const SipMessage& request, const OfferMaker& optionsOffer) {
  if (!request.IsRequest()) return true;
  std::string_view method = request.method;
  if (method == "BYE") {
    AnswerRequest(dialog, request, 200, "OK");
    dialog.established = false;
    return false;
  }
  if (method == "OPTIONS") {
    std::string offer = optionsOffer ? optionsOffer() : std::string();
    AnswerRequest(dialog, request, 200, "OK", LocalContact(dialog, request.source), true, offer);
  } else if (method == "ACK") {
    // nothing to answer
  } else if (method == "NOTIFY" || method == "CANCEL" || method == "INFO") {
    AnswerRequest(dialog, request, 200, "OK");
  } else if (method == "INVITE" || method == "REFER") {
    AnswerRequest(dialog, request, 491, "Request Pending");
  } else {
    AnswerRequest(dialog, request, 501, "Not Implemented");
  }
  return true;
}

void SendRequest(Dialog& dialog, const OutgoingRequest& request) {
  dialog.transport().SendPacket(request.text, request.destination);
}

// A negative `cseq` takes the dialog's next number. The header section is still open on return:
// callers may add headers and must finish with AppendBody.
OutgoingRequest StartRequest(Dialog& dialog, std::string_view method, bool withContact, int32_t cseq) {
  OutgoingRequest r;
  r.method = std::string(method);
  r.cseq = cseq < 0 ? dialog.NextCseq() : cseq;
  r.branch = dialog.transport().identifiers().NewBranch();
  BuildRequest(r, dialog.ForRequests(), withContact, dialog.remoteTo, dialog.transport());
  return r;
}

// Each call takes a new CSeq and branch, so a retry with credentials is a new transaction, while a
// plain resend must reuse the built request.
OutgoingRequest BuildInvite(Dialog& dialog, std::string_view offer, std::string_view replaces, bool intercom,
                            std::string_view credentials, bool credentialsForServer) {
  OutgoingRequest r;
  r.method = "INVITE";
  r.cseq = dialog.NextCseq();
  r.branch = dialog.transport().identifiers().NewBranch();
  r.credentials = std::string(credentials);
  r.credentialsForServer = credentialsForServer;
  BuildRequest(r, dialog.ForRequests(), true, dialog.remoteTo, dialog.transport());
  if (!replaces.empty()) AppendFormat(r.text, "Replaces: %s\r\n", replaces);
  r.text += "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, INFO, REFER, NOTIFY\r\nSupported: replaces\r\n";
  if (intercom) r.text += "Answer-Mode: Auto\r\n";
  AppendBody(r.text, offer.empty() ? std::string_view() : std::string_view("application/sdp"), offer);
  return r;
}

OutgoingRequest BuildAck(Dialog& dialog, const OutgoingRequest& invite, const SipMessage& response,
                         std::string_view body) {
  OutgoingRequest r;
  r.method = "ACK";
  r.cseq = invite.cseq;
  bool success = response.statusCode >= 200 && response.statusCode <= 299;
  // The ACK for a 2xx is a transaction of its own and needs a new branch; for a failure such as
  // 486 it belongs to the INVITE's and repeats its branch. The CSeq number is the INVITE's in both
  // cases.
  r.branch = success ? dialog.transport().identifiers().NewBranch() : invite.branch;
  r.credentials = invite.credentials;
  r.credentialsForServer = invite.credentialsForServer;
  std::string_view to = Header(response, "To", "t");
  BuildRequest(r, dialog.ForRequests(), false, to.empty() ? std::string_view(dialog.remoteTo) : to,
               dialog.transport());
  AppendBody(r.text, body.empty() ? std::string_view() : std::string_view("application/sdp"), body);
  return r;
}

// The peer matches a CANCEL to its INVITE by branch and CSeq number, so both are copied. The
// target comes from the dialog, which must not have changed since the INVITE was built.
OutgoingRequest BuildCancel(Dialog& dialog, const OutgoingRequest& invite) {
  OutgoingRequest r;
  r.method = "CANCEL";
  r.cseq = invite.cseq;
  r.branch = invite.branch;
  r.credentials = invite.credentials;
  r.credentialsForServer = invite.credentialsForServer;
  BuildRequest(r, dialog.ForRequests(), false, dialog.remoteTo, dialog.transport());
  AppendBody(r.text, {}, {});
  return r;
}

void SendAck(Dialog& dialog, const OutgoingRequest& invite, const SipMessage& response, std::string_view body) {
  OutgoingRequest ack = BuildAck(dialog, invite, response, body);
  // Sent as the answer to `response`, not as a plain packet, so that the transport can tie the ACK
  // to repeats of that response.
  dialog.transport().SendAnswer(ack.text, ack.destination, response);
}

}  // namespace telvano::sip
