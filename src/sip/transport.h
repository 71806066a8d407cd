#pragma once
// The meeting points of the SIP engine and the code above it.
//
// SipEngine implements SipTransport; dialogs, the call flows and Lines talk
// to the network only through it. The engine's receive path sees an open
// dialog only as a DialogEndpoint and a Line only as a LineEndpoint, so the
// engine does not depend on the call code built on top of it.

#include <cstdint>
#include <string>
#include <string_view>

#include "sip/message/endpoint.h"
#include "sip/message/sip_builder.h"
#include "sip/message/sip_identifiers.h"
#include "sip/message/sip_message.h"

namespace telvano {
class Clock;
class Logger;
class SipTrace;
}  // namespace telvano

namespace telvano::sip {

// An open dialog as the receive path sees it.
class DialogEndpoint {
 public:
  virtual ~DialogEndpoint() = default;
  // The dialog takes a message whose Call-ID equals its Call-ID and whose
  // To tag (request) or From tag (response) equals its local tag; a message
  // without that tag matches on the Call-ID alone.
  virtual bool TakesMessage(const SipMessage& message) const = 0;
  // Called under the engine's dialogs lock: append to the queue, set the
  // event. Must not call back into the engine.
  virtual void Enqueue(SipMessage message) = 0;
  // The Call-ID, for Replaces look-ups.
  virtual std::string CallId() const = 0;
};

// A Line as the engine's out-of-dialog handling sees it.
class LineEndpoint {
 public:
  virtual ~LineEndpoint() = default;
  // The account's user name ("UserName"), compared without case.
  virtual std::string UserName() const = 0;
  // Offered an INVITE outside any dialog: an idle Line takes it (moving the
  // message out, or refusing the call itself when its offer cannot be
  // used) and returns true; a busy one returns false and leaves it.
  // Called under the engine's lines lock.
  virtual bool OfferIncomingCall(SipMessage& invite) = 0;
  virtual bool IsIdle() const = 0;
};

// The dialog closer's controls the engine uses at start and shut-down.
class DialogCloserControl {
 public:
  virtual ~DialogCloserControl() = default;
  virtual void StartCloser() = 0;
  // Raises the closer to normal priority and waits until it has no jobs left,
  // at most timeoutMs; then the engine stops it.
  virtual bool WaitCloserIdle(int64_t timeoutMs) = 0;
  virtual void StopCloser() = 0;
};

// What a Line does with the engine when it is constructed and destroyed:
// it joins the engine's list of Lines (offered incoming calls in that
// order) and adds its account's registration (qPercent 90); destruction
// undoes both. Two Lines with the same six account texts share one
// registration, which is unregistered when the last of them goes. At
// shut-down the owner of the Lines unregisters every account first
// (UnregisterAccounts waits at most 2000 ms for the registrars' answers).
class LineHost {
 public:
  virtual ~LineHost() = default;
  virtual void AddLine(LineEndpoint* line) = 0;
  virtual void RemoveLine(LineEndpoint* line) = 0;
  virtual void AddRegistration(std::string_view domain, std::string_view server, std::string_view addressOfRecord,
                               std::string_view user, std::string_view authId, std::string_view password,
                               int qPercent) = 0;
  virtual void RemoveRegistration(std::string_view domain, std::string_view server,
                                  std::string_view addressOfRecord, std::string_view user, std::string_view authId,
                                  std::string_view password) = 0;
  virtual void UnregisterAccounts() = 0;
};

class SipTransport : public RequestEnvironment {
 public:
  // Sends one datagram from the SIP socket (traced when tracing is on).
  virtual void SendPacket(std::string_view bytes, Endpoint destination) = 0;
  // SendPacket, then remembers the answer for `received` in the
  // retransmission cache (responses to requests, ACKs to final responses).
  virtual void SendAnswer(std::string_view bytes, Endpoint destination, const SipMessage& received) = 0;
  // For messages taken from a dialog's queue: true when `message` repeats
  // one already answered (the stored answer was sent again, or the repeat is
  // dropped after 16 resends) — the caller then drops it.
  virtual bool AnswerRepeat(const SipMessage& message) = 0;

  // RegisterDialog waits up to 10000 ms for the engine to be ready, then
  // puts the dialog at the front of the open dialogs.
  virtual void RegisterDialog(DialogEndpoint* dialog) = 0;
  virtual void UnregisterDialog(DialogEndpoint* dialog) = 0;

  virtual SipIdentifiers& identifiers() = 0;
  virtual Clock& clock() = 0;
  virtual Logger& log() = 0;
  virtual SipTrace& trace() = 0;
};

}  // namespace telvano::sip
