#include "sip/engine/registration.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/activity_log.h"
#include "sip/auth/digest.h"
#include "sip/message/sip_uri.h"

namespace telvano::sip {

namespace {

constexpr size_t kMaxText = 259;

std::string Cut(std::string_view text) { return std::string(text.substr(0, kMaxText)); }

// The decimal value of `text` as a whole; nullopt when it is no number.
std::optional<long> DecimalOf(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The number of a CSeq value ("3 REGISTER"); -1 when it has none.
long CseqNumberOf(std::string_view cseq) {
  while (!cseq.empty() && (cseq.front() == ' ' || cseq.front() == '\t')) cseq.remove_prefix(1);
  return DecimalOf(cseq.substr(0, cseq.find_first_of(" \t"))).value_or(-1);
}

std::string Format(const char* format, std::string_view a, std::string_view b = {}) {
  char buf[600];
  std::snprintf(buf, sizeof buf, format, std::string(a).c_str(), std::string(b).c_str());
  return buf;
}

}  // namespace

RegistrationTable::RegistrationTable(RegistrationHost& host, SipIdentifiers& identifiers)
    : host_(host), identifiers_(identifiers) {}

void RegistrationTable::Add(const RegistrationAccount& account, int qPercent, int64_t now) {
  RegistrationAccount cut{Cut(account.domain), Cut(account.server), Cut(account.addressOfRecord),
                          Cut(account.user),   Cut(account.authId), Cut(account.password)};
  std::lock_guard<std::mutex> lock(mutex_);
  for (Registration& r : list_) {
    if (r.account == cut) {
      // One being unregistered keeps its Call-ID, so that its next REGISTER
      // cannot be overtaken at the registrar by the expires 0 still out.
      ++r.references;
      return;
    }
  }
  Registration r;
  r.account = std::move(cut);
  r.tag = identifiers_.NewTag();
  r.callId = identifiers_.NewCallId(host_.PublicAddress().address);
  r.qPercent = std::clamp(qPercent, 0, 99);
  r.lastSent = now - 3601000;
  r.nextDue = now;
  list_.push_front(std::move(r));
}

bool RegistrationTable::Remove(const RegistrationAccount& account, int64_t now) {
  RegistrationAccount cut{Cut(account.domain), Cut(account.server), Cut(account.addressOfRecord),
                          Cut(account.user),   Cut(account.authId), Cut(account.password)};
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->account != cut || it->references == 0) continue;
    if (--it->references > 0) return true;
    if (it->unregistered) {
      list_.erase(it);
    } else if (!it->unregistering && !StartUnregistering(*it, now)) {
      EndUnregistering(it, now);
    }
    return true;
  }
  return false;
}

bool RegistrationTable::StartUnregistering(Registration& r, int64_t now) {
  r.challengeAnswered = false;
  r.active = false;
  r.unregistering = true;
  r.unregisterUntil = now + kUnregisterLimitMs;
  return SendRegister(r, 0);
}

std::list<Registration>::iterator RegistrationTable::EndUnregistering(std::list<Registration>::iterator it,
                                                                      int64_t now) {
  it->unregistering = false;
  it->unregistered = true;
  unregistrationEnded_.Set();
  if (it->references == 0) return list_.erase(it);
  // Still in use (the engine stopped under its Lines): due at once when
  // the duties resume.
  it->nextDue = now;
  it->lastSent = now - kRepeatMs;
  return std::next(it);
}

void RegistrationTable::EndOverdue(int64_t now) {
  for (auto it = list_.begin(); it != list_.end();) {
    it = it->unregistering && now >= it->unregisterUntil ? EndUnregistering(it, now) : std::next(it);
  }
}

std::string RegistrationTable::BuildRegister(Registration& r, int expires) {
  ++r.cseq;
  const std::string branch = identifiers_.NewBranch();
  const RequestEnvironment::Local pub = host_.PublicAddress();
  const RegistrationAccount& a = r.account;
  std::string text;
  text.reserve(700);
  char head[2400];
  std::snprintf(head, sizeof head,
                "REGISTER sip:%s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;rport;branch=%s\r\nMax-Forwards: 20\r\n"
                "To: <%s>\r\nFrom: <%s>;tag=%s\r\nCall-ID: %s\r\nCSeq: %d REGISTER\r\n"
                "Contact: <sip:%s@%s:%d>;expires=%d;q=0.%.2d\r\n",
                a.domain.c_str(), pub.address.c_str(), pub.port, branch.c_str(), a.addressOfRecord.c_str(),
                a.addressOfRecord.c_str(), r.tag.c_str(), r.callId.c_str(), r.cseq, a.user.c_str(),
                pub.address.c_str(), pub.port, expires, r.qPercent);
  text = head;
  if (!r.credentials.empty()) {
    text += r.credentialsForServer ? "Authorization: " : "Proxy-Authorization: ";
    text += r.credentials;
    text += "\r\n";
  }
  text += "User-Agent: Telvano 2.02\r\nContent-Length: 0\r\n\r\n";
  return text;
}

bool RegistrationTable::SendRegister(Registration& r, int expires) {
  const std::optional<Endpoint> to = host_.ResolveServer(r.account.server);
  if (!to) {
    host_.Log("Unable to find address of server: " + r.account.server, kLogError);
    return false;
  }
  if (expires != 0) r.unregistered = false;
  host_.Send(BuildRegister(r, expires), *to);
  return true;
}

void RegistrationTable::SendKeepAlive(Registration& r) {
  const std::optional<Endpoint> to = host_.ResolveServer(r.account.server);
  if (!to || host_.IsPrivate(*to)) return;
  static constexpr char kZeros[4] = {0, 0, 0, 0};
  if (host_.Send(std::string_view(kZeros, 4), *to)) {
    host_.TraceLine("NAT Keep Alive Packet Sent to " + r.account.server + "\r\n");
  }
}

void RegistrationTable::Pause(Registration& r, int64_t now) {
  r.nextDue = now + kPauseMs;
  r.active = false;
  r.registeredLogged = false;
}

void RegistrationTable::RunDuties(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  EndOverdue(now);
  if (dutiesSuspended_) return;
  const bool keepAlives = host_.KeepAlivesNeeded();
  for (Registration& r : list_) {
    if (host_.StopRequested()) break;
    if (r.unregistering) continue;
    if (now >= r.nextDue && now - r.lastSent >= kRepeatMs) {
      r.challengeAnswered = false;
      if (!r.attemptLogged) {
        r.attemptLogged = true;
        host_.Log(Format("Attempting to register %s", r.account.addressOfRecord), kLogNormal);
      }
      SendRegister(r, kRegisterExpires);
      r.active = true;
      r.lastSent = now;
      if (now - r.nextDue > kAbandonAfterMs) {
        host_.Log(Format("Server %s did not respond to register (%s)", r.account.server, r.account.addressOfRecord),
                  kLogError);
        host_.Log("Check server details for that line", kLogError);
        Pause(r, now);
      }
    } else if (keepAlives && now - r.lastSent > kKeepAliveAfterMs) {
      if (r.active) SendKeepAlive(r);
      r.lastSent = now;
    }
  }
}

int RegistrationTable::ExpiryOf(const SipMessage& response) {
  const RequestEnvironment::Local pub = host_.PublicAddress();
  long expiry = DecimalOf(HeaderFull(response, "Expires", "3600")).value_or(0);
  if (expiry == 0) expiry = 3600;
  for (const SipHeader& h : response.headers) {
    if (!EqualsNoCase(h.name, "Contact") && !EqualsNoCase(h.name, "m")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view entry = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const NameAddress na = ParseNameAddress(entry);
      const SipUri uri = ParseUri(na.uri);
      if (uri.host != pub.address || uri.port != pub.port) continue;
      const long entryExpiry = DecimalOf(na.params.Get("expires", "3600")).value_or(0);
      if (entryExpiry > 0 && entryExpiry < expiry) expiry = entryExpiry;
    }
  }
  return static_cast<int>(std::max<long>(expiry, 20));
}

bool RegistrationTable::ApplyResponse(const SipMessage& response, int64_t now) {
  const std::string_view callId = Header(response, "Call-ID", "i");
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(list_.begin(), list_.end(), [&](const Registration& r) { return r.callId == callId; });
  if (it == list_.end()) return false;
  Registration& r = *it;
  const int status = response.statusCode;
  const std::string& aor = r.account.addressOfRecord;

  if (r.unregistering) {
    // Only the answer to the expires 0 just sent counts (a late answer to an
    // earlier REGISTER must not end it). One challenge is answered; any
    // other final answer ends the unregistration.
    if (status < 200 || CseqNumberOf(HeaderFull(response, "CSeq")) != r.cseq) return true;
    if ((status == 401 || status == 407) && !r.account.password.empty() && !r.challengeAnswered) {
      const DigestAnswer answer =
          ComputeDigest(HeaderFull(response, status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate"), "REGISTER",
                        "sip:" + r.account.domain, r.account.authId, r.account.password);
      r.credentials = answer.header;
      r.credentialsForServer = status == 401;
      r.challengeAnswered = true;
      SendRegister(r, 0);
    } else {
      // A refusal leaves the contact bound at the registrar until it
      // expires: the user should know calls may still be routed here.
      if (status >= 300) {
        host_.Log(Format("Unregistration of %s refused: %s", aor,
                         std::to_string(status).append(" ").append(response.reason)),
                  kLogError);
      }
      EndUnregistering(it, now);
    }
    return true;
  }

  if (status >= 100 && status <= 199) {
    r.lastSent = now;
  } else if (status >= 200 && status <= 299) {
    r.nextDue = now + static_cast<int64_t>(ExpiryOf(response)) * 1000 - 10000;
    r.active = true;
    if (!r.registeredLogged) {
      r.registeredLogged = true;
      host_.Log(Format("Registered as: %s", aor), kLogNormal);
    }
  } else if (status == 401 || status == 407) {
    char errorLine[400];
    std::snprintf(errorLine, sizeof errorLine, "Error returned : %d %s", status, std::string(response.reason).c_str());
    if (!r.account.password.empty()) {
      const DigestAnswer answer =
          ComputeDigest(HeaderFull(response, status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate"), "REGISTER",
                        "sip:" + r.account.domain, r.account.authId, r.account.password);
      r.credentialsForServer = status == 401;
      if (!r.challengeAnswered || answer.stale) {
        r.credentials = answer.header;
        SendRegister(r, kRegisterExpires);
        r.lastSent = now;
        r.challengeAnswered = true;
      } else {
        host_.Log(Format("Register authorization failed for %s", aor), kLogError);
        host_.LogOutside(errorLine, kLogError);
        host_.Log("Check username or password for the proxy server.", kLogError);
        Pause(r, now);
      }
    } else {
      host_.Log(Format("Register authorization failed for %s", aor), kLogError);
      host_.LogOutside(errorLine, kLogError);
      host_.Log("Enter a password for this proxy server.", kLogError);
      r.registeredLogged = false;
    }
  } else {
    char statusLine[200];
    std::snprintf(statusLine, sizeof statusLine, "%d %s", status, std::string(response.reason).c_str());
    host_.Log(Format("Register attempt for %s failed", aor), kLogError);
    host_.LogOutside(statusLine, kLogError);
    Pause(r, now);
  }
  return true;
}

void RegistrationTable::MakeAllDue(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Registration& r : list_) r.nextDue = now;
}

int64_t RegistrationTable::CutWait(int64_t wait, int64_t now, bool keepAlivesNeeded) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Registration& r : list_) {
    if (r.unregistering) {
      wait = std::min(wait, std::max<int64_t>(r.unregisterUntil - now, 0));
      continue;
    }
    if (dutiesSuspended_) continue;
    const int64_t untilDue = r.nextDue - now;
    if (untilDue < wait) wait = std::max(untilDue, r.lastSent + kRepeatMs - now);
    if (keepAlivesNeeded) wait = std::min(wait, r.lastSent + kKeepAliveWaitMs - now);
  }
  return wait;
}

int RegistrationTable::UnregisterAll(Clock& clock, int64_t deadline) {
  std::lock_guard<std::mutex> lock(mutex_);
  dutiesSuspended_ = true;
  int inProgress = 0;
  for (auto it = list_.begin(); it != list_.end();) {
    if (!it->unregistering && !it->unregistered) {
      const int64_t now = clock.NowMs();
      if (now >= deadline) break;
      // Nothing went out (no address for the server): nothing to wait for.
      if (!StartUnregistering(*it, now)) {
        it = EndUnregistering(it, now);
        continue;
      }
    }
    inProgress += it->unregistering;
    ++it;
  }
  return inProgress;
}

void RegistrationTable::ResumeDuties() {
  std::lock_guard<std::mutex> lock(mutex_);
  dutiesSuspended_ = false;
}

bool RegistrationTable::Unregistering() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(list_.begin(), list_.end(), [](const Registration& r) { return r.unregistering; });
}

bool RegistrationTable::WaitUnregistered(Clock& clock, int64_t deadline) {
  for (;;) {
    if (!Unregistering()) return true;
    const int64_t left = deadline - clock.NowMs();
    if (left <= 0) return false;
    unregistrationEnded_.Wait(clock, left);
  }
}

void RegistrationTable::EndOverdueUnregistrations(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  EndOverdue(now);
}

size_t RegistrationTable::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_.size();
}

std::optional<Registration> RegistrationTable::Find(const RegistrationAccount& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Registration& r : list_) {
    if (r.account == account) return r;
  }
  return std::nullopt;
}

}  // namespace telvano::sip
