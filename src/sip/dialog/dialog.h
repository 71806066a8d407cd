#pragma once
// One SIP dialog of a call: its identifiers, CSeq counter, route set and
// credentials, and the queue of messages the engine's receive path routes to
// it.
//
// Ownership: exactly one holder at a time (a Line's call thread, a bridge or
// the dialog closer); it moves by handing the unique_ptr over. The engine
// thread only calls TakesMessage and Enqueue (under its dialogs lock); every
// other member is touched by the holder alone. callId and localTag never
// change once the dialog is registered.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/event.h"
#include "sip/message/sip_builder.h"
#include "sip/message/sip_message.h"
#include "sip/transport.h"

namespace telvano::sip {

// Flag bits of a dialog.
inline constexpr uint32_t kDialogNoLivenessProbe = 1;  // the peer must not be probed

// What a new dialog takes from the Line's account.
struct DialogAccount {
  std::string fromValue;       // "\"name\" <sip:user@domain>" or "<sip:user@domain>"
  std::string localUser;       // Contact user
  std::string authId;
  std::string password;
  std::string outboundServer;  // host or host:port; empty for none
};

class Dialog final : public DialogEndpoint {
 public:
  explicit Dialog(SipTransport& transport);
  // Unregisters from the transport (when registered) and frees the queue.
  ~Dialog() override;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Puts the dialog into the engine's list of open dialogs; call once the
  // identifiers are set.
  void Register();

  // DialogEndpoint (engine thread).
  bool TakesMessage(const SipMessage& message) const override;
  void Enqueue(SipMessage message) override;
  std::string CallId() const override { return callId; }

  // The CSeq number of the next INVITE, BYE, OPTIONS, INFO, REFER or NOTIFY.
  int32_t NextCseq() { return static_cast<int32_t>(++cseq); }
  // What the request builder reads of this dialog.
  RequestDialog ForRequests() const;
  // True when the peer sent the INVITE that made this dialog.
  bool CreatedByPeer() const { return !inviteCseq.empty(); }
  // The queue's front, or none; resets `event` when the queue runs empty.
  std::optional<SipMessage> PopQueued();
  size_t QueuedCount();

  SipTransport& transport() const { return transport_; }

  Event event{Event::Mode::kManualReset};  // set while messages are queued
  std::string callId;
  std::string localTag;
  uint32_t cseq = 0;
  std::string inviteCseq;  // CSeq of the peer's INVITE; empty when this side sent it
  std::string inviteVia;   // first Via of that INVITE
  std::string localUser;
  std::string authId;
  std::string password;
  std::string localFrom;   // From value with ";tag=" localTag
  std::string remoteTo;    // To value, with the remote tag once known
  std::string remoteTarget;
  bool routeIsPreloaded = false;
  std::string routeSet;
  bool established = false;
  uint32_t flags = 0;

 private:
  SipTransport& transport_;
  std::mutex lock_;  // guards queue_
  std::deque<SipMessage> queue_;
  bool registered_ = false;
};

// A dialog for a call this side places to `target` (a name-address).
std::unique_ptr<Dialog> NewOutgoingDialog(SipTransport& transport, std::string_view target,
                                          const DialogAccount& account);
// A dialog for a received INVITE.
std::unique_ptr<Dialog> NewIncomingDialog(SipTransport& transport, const SipMessage& invite,
                                          const DialogAccount& account);
// A dialog that retries `old`'s call at a redirect target (a URI): new
// Call-ID and tag, the same remote To and route set.
std::unique_ptr<Dialog> NewRedirectDialog(const Dialog& old, std::string_view newTarget);

// Takes a 2xx to this side's INVITE: reversed Record-Route set, remote
// target from Contact, To and From values, the "Gigaset" flag; established.
void UpdateOnSuccess(Dialog& dialog, const SipMessage& response);

// The next message for the holder, waiting at most timeoutMs on the
// dialog's event. Repeats of messages already answered are answered from
// the retransmission cache and dropped; a copy of the dialog's own INVITE
// is dropped (answered 482 "Loop Detected" when it came by another Via).
// Also returns none as soon as one of `alsoWake` is set.
std::optional<SipMessage> NextMessage(Dialog& dialog, int64_t timeoutMs, std::span<Event* const> alsoWake = {});

// A fresh SDP offer for answers to OPTIONS.
using OfferMaker = std::function<std::string()>;

// Answers an in-dialog request no flow handles (BYE, OPTIONS, ACK, NOTIFY,
// CANCEL, INFO, INVITE, REFER, others). False when it ended the dialog (a
// BYE). A response passed here is ignored (true).
bool HandleInDialogRequest(Dialog& dialog, const SipMessage& request, const OfferMaker& optionsOffer = {});

// Sends a response to `request` with the dialog's local tag (recorded for
// retransmission).
void AnswerRequest(Dialog& dialog, const SipMessage& request, int status, std::string_view reason,
                   std::string_view contact = {}, bool withCapabilities = false, std::string_view body = {});

// "<sip:user@address:port>" with the address this side has toward `peer`.
std::string LocalContact(Dialog& dialog, Endpoint peer);

// A request of the dialog with a new branch; `cseq` < 0 takes the next
// CSeq. The common part is built; the caller appends its headers and body.
OutgoingRequest StartRequest(Dialog& dialog, std::string_view method, bool withContact, int32_t cseq = -1);
// An INVITE with its offer (or none), the Replaces value and the intercom
// header. Carries `credentials` when given.
OutgoingRequest BuildInvite(Dialog& dialog, std::string_view offer, std::string_view replaces, bool intercom,
                            std::string_view credentials = {}, bool credentialsForServer = true);
// The ACK for `response` to `invite`: the INVITE's branch for a non-2xx, a
// new one for a 2xx; To from the response; `body` is an SDP answer or empty.
OutgoingRequest BuildAck(Dialog& dialog, const OutgoingRequest& invite, const SipMessage& response,
                         std::string_view body = {});
// CANCEL for `invite`: same CSeq number, branch and credentials.
OutgoingRequest BuildCancel(Dialog& dialog, const OutgoingRequest& invite);
// Builds and sends the ACK (recorded against the response for repeats).
void SendAck(Dialog& dialog, const OutgoingRequest& invite, const SipMessage& response, std::string_view body = {});
void SendRequest(Dialog& dialog, const OutgoingRequest& request);

// Answers a 401/407 to a request of the dialog with its credentials. True
// when the request now carries new credentials (the caller rebuilds it with
// a new CSeq and branch); false, after logging why, when it cannot be
// answered.
bool AnswerDialogChallenge(Dialog& dialog, const SipMessage& response, OutgoingRequest& request);

// Splits a header value at the commas outside quotes and angle brackets;
// entries are trimmed, empty ones dropped.
std::vector<std::string_view> SplitHeaderEntries(std::string_view value);

// Cuts `text` to `limit` characters.
std::string Cut(std::string_view text, size_t limit = kMaxText);

}  // namespace telvano::sip
