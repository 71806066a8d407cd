#pragma once
// Registration of the line accounts with their registrars. There is no
// registration thread: the engine loop calls RunDuties once per pass and
// hands every response that belongs to no dialog to ApplyResponse.
//
// The table is the engine's registrations lock and list; every operation
// takes the lock. It talks to the network only through RegistrationHost, so
// the protocol runs against a fake host on a manual time line in tests.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "sip/message/endpoint.h"
#include "sip/message/sip_builder.h"
#include "sip/message/sip_identifiers.h"
#include "sip/message/sip_message.h"

namespace telvano::sip {

// The six texts that make a registration; two registrations with equal
// texts (case included) are the same one.
struct RegistrationAccount {
  std::string domain;           // registrar domain; Request-URI "sip:" + domain
  std::string server;           // where REGISTER goes (host or host:port)
  std::string addressOfRecord;  // "sip:user@domain", in To and From
  std::string user;             // Contact user
  std::string authId;           // digest user name
  std::string password;         // digest password; never logged or traced
  bool operator==(const RegistrationAccount&) const = default;
};

class RegistrationHost {
 public:
  virtual ~RegistrationHost() = default;
  // The SIP host rule with default port 5060; nullopt when it does not resolve.
  virtual std::optional<Endpoint> ResolveServer(std::string_view server) = 0;
  virtual bool IsPrivate(const Endpoint& address) = 0;
  // True when the datagram went out.
  virtual bool Send(std::string_view bytes, const Endpoint& to) = 0;
  virtual void TraceLine(std::string_view text) = 0;
  virtual void Log(std::string_view text, int level) = 0;
  // A message carrying text from the registrar's response (its reason
  // phrase), which the log folds and bounds as outside input.
  virtual void LogOutside(std::string_view text, int level) { Log(text, level); }
  // The engine's public address and port (Via and Contact).
  virtual RequestEnvironment::Local PublicAddress() = 0;
  // What the last public address discovery said.
  virtual bool KeepAlivesNeeded() = 0;
  virtual bool StopRequested() = 0;
};

struct Registration {
  RegistrationAccount account;
  std::string credentials;
  bool credentialsForServer = true;
  bool challengeAnswered = false;
  std::string tag;
  std::string callId;
  int32_t cseq = 1;
  int qPercent = 90;
  // Lines using it; 0 once the last one removed it (it then lives only
  // until its unregistration ends).
  int references = 1;
  int64_t lastSent = 0;
  int64_t nextDue = 0;
  bool active = false;
  bool attemptLogged = false;
  bool registeredLogged = false;
  // A REGISTER with expires 0 is out and its final answer awaited, until
  // unregisterUntil; one challenge to it is answered with expires 0.
  bool unregistering = false;
  int64_t unregisterUntil = 0;
  // The unregistration ended and no REGISTER has been sent since.
  bool unregistered = false;
};

class RegistrationTable {
 public:
  static constexpr int64_t kRepeatMs = 7000;
  static constexpr int64_t kAbandonAfterMs = 39999;
  static constexpr int64_t kPauseMs = 600000;
  static constexpr int64_t kKeepAliveAfterMs = 49000;
  static constexpr int64_t kKeepAliveWaitMs = 51000;
  static constexpr int kRegisterExpires = 3600;
  // How long an unregistration waits for its final answer.
  static constexpr int64_t kUnregisterLimitMs = 2000;

  RegistrationTable(RegistrationHost& host, SipIdentifiers& identifiers);

  // A registration still unregistering for these texts is taken back: it
  // registers again once its unregistration has ended.
  void Add(const RegistrationAccount& account, int qPercent, int64_t now);
  // Drops one reference. The last one unregisters: REGISTER with expires 0,
  // and the registration stays until its final answer (a challenge is
  // answered once) or kUnregisterLimitMs, then goes. One that was already
  // unregistered goes at once. False when no such registration exists.
  bool Remove(const RegistrationAccount& account, int64_t now);

  void RunDuties(int64_t now);
  // True when a registration's Call-ID matched (it took the response).
  bool ApplyResponse(const SipMessage& response, int64_t now);
  // After a change of the public address: every registration due at once.
  void MakeAllDue(int64_t now);
  // How long the engine loop may wait: `wait`, cut by the registrations'
  // due times and keep-alive times.
  int64_t CutWait(int64_t wait, int64_t now, bool keepAlivesNeeded);

  // Shut-down: the duties send nothing more until ResumeDuties, and every
  // registration not yet unregistered is unregistered (REGISTER with
  // expires 0), stopping once `deadline` has passed on `clock`. Returns the
  // number of unregistrations in progress. A registration that Lines still
  // use stays, due at once for when the duties resume.
  int UnregisterAll(Clock& clock, int64_t deadline);
  // The engine loop starts again: registrations are due as they stand.
  void ResumeDuties();
  // True while some registration sent expires 0 and has no final answer.
  bool Unregistering();
  // Waits until no unregistration is in progress or `deadline` has passed
  // on `clock`; true when none is left.
  bool WaitUnregistered(Clock& clock, int64_t deadline);
  // Ends the unregistrations whose time is up (the duties do this too).
  void EndOverdueUnregistrations(int64_t now);

  size_t size();
  // A copy of the registration with those texts (tests and diagnostics).
  std::optional<Registration> Find(const RegistrationAccount& account);

  // The REGISTER text for `r` with a new branch and the next CSeq.
  std::string BuildRegister(Registration& r, int expires);

 private:
  // False when the server has no address (nothing was sent).
  bool SendRegister(Registration& r, int expires);
  // Sends expires 0; false when nothing could be sent.
  bool StartUnregistering(Registration& r, int64_t now);
  // Ends `it`'s unregistration; a registration no Line uses goes. Returns
  // the next position.
  std::list<Registration>::iterator EndUnregistering(std::list<Registration>::iterator it, int64_t now);
  void EndOverdue(int64_t now);
  void SendKeepAlive(Registration& r);
  int ExpiryOf(const SipMessage& response);
  void Pause(Registration& r, int64_t now);

  RegistrationHost& host_;
  SipIdentifiers& identifiers_;
  std::mutex mutex_;
  std::list<Registration> list_;  // newest first
  // Set by UnregisterAll, cleared by ResumeDuties.
  bool dutiesSuspended_ = false;
  // Set whenever an unregistration ends.
  Event unregistrationEnded_{Event::Mode::kAutoReset};
};

}  // namespace telvano::sip
