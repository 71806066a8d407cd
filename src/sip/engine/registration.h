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
  virtual void Send(std::string_view bytes, const Endpoint& to) = 0;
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
  int references = 1;
  int64_t lastSent = 0;
  int64_t nextDue = 0;
  bool active = false;
  bool attemptLogged = false;
  bool registeredLogged = false;
  // Set while the engine unregisters at shut-down: a challenge is answered
  // with expires 0, a 2xx ends the unregistration.
  bool unregistering = false;
};

class RegistrationTable {
 public:
  static constexpr int64_t kRepeatMs = 7000;
  static constexpr int64_t kAbandonAfterMs = 39999;
  static constexpr int64_t kPauseMs = 600000;
  static constexpr int64_t kKeepAliveAfterMs = 49000;
  static constexpr int64_t kKeepAliveWaitMs = 51000;
  static constexpr int kRegisterExpires = 3600;

  RegistrationTable(RegistrationHost& host, SipIdentifiers& identifiers);

  void Add(const RegistrationAccount& account, int qPercent, int64_t now);
  // Drops one reference; the last one sends REGISTER with expires 0 and
  // deletes the registration. False when no such registration exists.
  bool Remove(const RegistrationAccount& account, int64_t now);

  void RunDuties(int64_t now);
  // True when a registration's Call-ID matched (it took the response).
  bool ApplyResponse(const SipMessage& response, int64_t now);
  // After a change of the public address: every registration due at once.
  void MakeAllDue(int64_t now);
  // Step 7 of the loop: the wait, starting from `wait`, cut by the
  // registrations' due times and keep-alive times.
  int64_t CutWait(int64_t wait, int64_t now, bool keepAlivesNeeded);

  // Shut-down: resets every registration and sends REGISTER with expires 0,
  // stopping once `deadline` has passed on `clock`. Returns the number sent.
  int UnregisterAll(Clock& clock, int64_t deadline);
  // True while some registration sent expires 0 and has no final answer.
  bool Unregistering();

  size_t size();
  // A copy of the registration with those texts (tests and diagnostics).
  std::optional<Registration> Find(const RegistrationAccount& account);

  // The REGISTER text for `r` with a new branch and the next CSeq.
  std::string BuildRegister(Registration& r, int expires);

 private:
  void SendRegister(Registration& r, int expires);
  void SendKeepAlive(Registration& r);
  int ExpiryOf(const SipMessage& response);
  void Pause(Registration& r, int64_t now);

  RegistrationHost& host_;
  SipIdentifiers& identifiers_;
  std::mutex mutex_;
  std::list<Registration> list_;  // newest first
};

}  // namespace telvano::sip
