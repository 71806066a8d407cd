#include "sip/engine/sip_engine.h"

#include <algorithm>
#include <cstdio>

#include "foundation/settings_keys.h"
#include "net/address.h"
#include "platform/process/process_info.h"
#include "sip/message/request_check.h"
#include "sip/message/sip_uri.h"
#include "sip/sdp/sdp_settings.h"
#include "sip/sdp/session_description.h"

namespace telvano::sip {

namespace {

Endpoint ToEndpoint(const platform::SocketAddress& a) {
  const auto& o = a.address.octets;
  return Endpoint{(uint32_t{o[0]} << 24) | (uint32_t{o[1]} << 16) | (uint32_t{o[2]} << 8) | uint32_t{o[3]}, a.port};
}

platform::Ipv4Address ToIpv4(uint32_t address) {
  return platform::Ipv4Address::Of(static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                                   static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address));
}

platform::SocketAddress ToSocketAddress(const Endpoint& e) { return {ToIpv4(e.address), e.port}; }

std::string Cut(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace

// The registrations' view of the engine.
class SipEngine::RegistrationLink final : public RegistrationHost {
 public:
  explicit RegistrationLink(SipEngine& engine) : engine_(engine) {}
  std::optional<Endpoint> ResolveServer(std::string_view server) override {
    return engine_.ResolveSipHost(server, kDefaultSipPort);
  }
  bool IsPrivate(const Endpoint& address) override { return engine_.IsPrivateAddress(address.address); }
  bool Send(std::string_view bytes, const Endpoint& to) override { return engine_.SendDatagram(bytes, to); }
  void TraceLine(std::string_view text) override { engine_.trace_.Line(text); }
  void Log(std::string_view text, int level) override { engine_.services_.log.Log(text, level); }
  void LogOutside(std::string_view text, int level) override {
    engine_.services_.log.Log(text, level, LogOrigin::kOutside);
  }
  RequestEnvironment::Local PublicAddress() override { return engine_.PublicAddress(); }
  bool KeepAlivesNeeded() override { return engine_.keepAlivesNeeded_.load(); }
  bool StopRequested() override { return engine_.IsStopRequested(); }

 private:
  SipEngine& engine_;
};

SipEngine::SipEngine(SipEngineServices services)
    : WorkerThread(services.clock),
      services_(std::move(services)),
      identifiers_(services_.clock.WallSeconds(), services_.clock.TickCount(), platform::ProcessId(),
                   platform::ComputerName()),
      trace_(services_.clock, services_.log.folder()),
      registrationLink_(std::make_unique<RegistrationLink>(*this)),
      registrations_(*registrationLink_, identifiers_),
      cache_(platform::RandomSeed(), platform::RandomSeed()) {
  publicAddress_ = Cut(LocalAddress(services_.localAddress));
  privateAddress_ = Cut(LanAddress(services_.localAddress));
  // The trace switches are read once, at start-up.
  const bool traceOn = services_.settings.Read(setting::kSipTraceOn);
  trace_.SetEnabled(traceOn);
  if (traceOn) trace_.SetAudioEnabled(services_.settings.Read(setting::kSipTraceAudioOn));
}

SipEngine::~SipEngine() { Stop(kStopTimeoutMs); }

void SipEngine::Restart() {
  Stop(kStopTimeoutMs);
  {
    std::lock_guard<std::mutex> lock(addressLock_);
    publicPort_ = 0;
  }
  readyEvent_.Reset();
  Start(platform::kPriorityNormal);
}

uint16_t SipEngine::BoundPort() {
  std::lock_guard<std::mutex> lock(addressLock_);
  return privatePort_;
}

// ---- Lines and registrations ----

void SipEngine::AddLine(LineEndpoint* line) {
  std::lock_guard<std::mutex> lock(linesLock_);
  lines_.push_back(line);
}

void SipEngine::RemoveLine(LineEndpoint* line) {
  std::lock_guard<std::mutex> lock(linesLock_);
  lines_.erase(std::remove(lines_.begin(), lines_.end(), line), lines_.end());
}

void SipEngine::AddRegistration(std::string_view domain, std::string_view server, std::string_view addressOfRecord,
                                std::string_view user, std::string_view authId, std::string_view password,
                                int qPercent) {
  registrations_.Add({std::string(domain), std::string(server), std::string(addressOfRecord), std::string(user),
                      std::string(authId), std::string(password)},
                     qPercent, services_.clock.NowMs());
  // The loop may be in a long wait computed before this registration.
  wake_.Set();
}

void SipEngine::RemoveRegistration(std::string_view domain, std::string_view server,
                                   std::string_view addressOfRecord, std::string_view user, std::string_view authId,
                                   std::string_view password) {
  registrations_.Remove({std::string(domain), std::string(server), std::string(addressOfRecord), std::string(user),
                         std::string(authId), std::string(password)},
                        services_.clock.NowMs());
  // The loop's wait must end when that unregistration's time is up.
  wake_.Set();
}

void SipEngine::UnregisterAccounts() {
  // Without a running loop on a bound socket nobody would read the answers.
  if (!IsRunning() || BoundPort() == 0) return;
  Clock& clock = services_.clock;
  const int64_t deadline = clock.NowMs() + kUnregisterLimitMs;
  if (registrations_.UnregisterAll(clock, deadline) == 0) return;
  wake_.Set();
  registrations_.WaitUnregistered(clock, deadline);
}

// ---- Sending ----

void SipEngine::SendPacket(std::string_view bytes, Endpoint destination) { SendDatagram(bytes, destination); }

bool SipEngine::SendDatagram(std::string_view bytes, Endpoint destination) {
  bool sent;
  {
    std::shared_lock<std::shared_mutex> lock(socketLock_);
    sent = socket_.SendTo(ToSocketAddress(destination),
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  if (trace_.IsOn()) trace_.Sent(FormatEndpoint(destination), bytes);
  return sent;
}

void SipEngine::SendAnswer(std::string_view bytes, Endpoint destination, const SipMessage& received) {
  SendPacket(bytes, destination);
  std::lock_guard<std::mutex> lock(cacheLock_);
  cache_.Store(received, bytes, destination, services_.clock.NowMs());
}

bool SipEngine::AnswerRepeat(const SipMessage& message) {
  std::string packet;
  Endpoint destination;
  {
    std::lock_guard<std::mutex> lock(cacheLock_);
    const CacheLookup found = cache_.Check(message, services_.clock.NowMs());
    if (found.result == CacheLookup::kMiss) return false;
    if (found.result == CacheLookup::kExhausted) return true;
    packet.assign(found.packet);
    destination = found.destination;
  }
  SendPacket(packet, destination);
  return true;
}

// ---- Dialogs ----

void SipEngine::RegisterDialog(DialogEndpoint* dialog) {
  readyEvent_.Wait(services_.clock, kReadyWaitMs);
  std::lock_guard<std::mutex> lock(dialogsLock_);
  dialogs_.push_front(dialog);
}

void SipEngine::UnregisterDialog(DialogEndpoint* dialog) {
  std::lock_guard<std::mutex> lock(dialogsLock_);
  dialogs_.remove(dialog);
}

// ---- Addresses ----

std::optional<Endpoint> SipEngine::ResolveHost(std::string_view host, uint16_t port) {
  const platform::Ipv4Address a = telvano::ResolveHost(host);
  if (a.IsZero()) return std::nullopt;
  return ToEndpoint({a, port});
}

std::optional<Endpoint> SipEngine::ResolveSipHost(std::string_view host, uint16_t defaultPort) {
  if (host.empty()) return std::nullopt;
  const platform::SocketAddress a = telvano::ResolveSipHost(host, defaultPort);
  if (!a.IsValid()) return std::nullopt;
  return ToEndpoint(a);
}

bool SipEngine::IsPrivateAddress(uint32_t address) { return telvano::IsPrivateAddress(ToIpv4(address)); }

RequestEnvironment::Local SipEngine::PrivateAddress() {
  std::lock_guard<std::mutex> lock(addressLock_);
  return {privateAddress_, privatePort_};
}

RequestEnvironment::Local SipEngine::PublicAddress() {
  std::lock_guard<std::mutex> lock(addressLock_);
  return {publicAddress_, publicPort_};
}

// The builder's messages name hosts that may come from the far end (its
// Contact, a route set).
void SipEngine::LogError(std::string_view text) { services_.log.Log(text, kLogError, LogOrigin::kOutside); }

// ---- The loop ----

bool SipEngine::Rebind(const std::string& localAddress) {
  readyEvent_.Reset();
  const int configured = services_.settings.Read(setting::kSipPort);
  const platform::Ipv4Address bindAddress =
      services_.localAddress.empty() ? platform::Ipv4Address{} : ParseDottedAddress(services_.localAddress);
  int bound = 0;
  {
    std::unique_lock<std::shared_mutex> lock(socketLock_);
    socket_.Close();
    // A port in use moves on to the next one; any other failure ends the search.
    for (int port = configured; port >= 1 && port <= 65534; ++port) {
      const platform::UdpSocket::BindResult result = socket_.Bind(bindAddress, static_cast<uint16_t>(port));
      if (result == platform::UdpSocket::BindResult::kOk) {
        socket_.SetReceiveBuffer(kReceiveBuffer);
        bound = port;
        break;
      }
      if (result != platform::UdpSocket::BindResult::kAddressInUse) break;
    }
    if (bound == 0) socket_.Close();
  }
  (void)localAddress;
  if (bound == 0) {
    std::lock_guard<std::mutex> lock(addressLock_);
    privatePort_ = 0;
    return false;
  }
  const std::string lan = Cut(LanAddress(services_.localAddress));
  {
    std::lock_guard<std::mutex> lock(addressLock_);
    privatePort_ = static_cast<uint16_t>(bound);
    privateAddress_ = lan;
  }
  if (lan != loggedPrivateAddress_ || bound != loggedPrivatePort_) {
    loggedPrivateAddress_ = lan;
    loggedPrivatePort_ = bound;
    services_.log.LogFormat("SIP Private IP is: %s:%d", lan.c_str(), bound);
  }
  return true;
}

void SipEngine::Discover(const std::string& localAddress, int64_t now) {
  DiscoveryServices discovery{services_.settings, services_.log, services_.stun, services_.portMapper,
                              LanAddress(services_.localAddress)};
  const StopContext stop{services_.clock, &stopEvent()};
  const uint16_t port = BoundPort();
  const telvano::PublicAddress found =
      DiscoverPublicAddress(stop, discovery, localAddress, port, socket_, 1,
                            services_.settings.Read(setting::kStaticSipPort),
                            services_.settings.Read(setting::kSipPort));
  keepAlivesNeeded_.store(found.keepAlivesNeeded);
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(addressLock_);
    if (found.address != publicAddress_ || found.port != publicPort_) {
      publicAddress_ = Cut(found.address);
      publicPort_ = found.port;
      changed = true;
    }
  }
  if (changed) {
    services_.log.LogFormat("SIP Public IP is: %s:%d", found.address.c_str(), found.port);
    LogSipNumbers();
    registrations_.MakeAllDue(now);
  }
  lastDiscovery_ = now;
  lastStunKeepAlive_ = now;
}

void SipEngine::LogSipNumbers() {
  const Local pub = PublicAddress();
  std::lock_guard<std::mutex> lock(linesLock_);
  std::vector<std::string> seen;
  for (LineEndpoint* line : lines_) {
    const std::string user = line->UserName();
    if (std::any_of(seen.begin(), seen.end(), [&](const std::string& s) { return EqualsNoCase(s, user); })) continue;
    seen.push_back(user);
    services_.log.LogFormat("SIP Number: %s@%s:%d", user.c_str(), pub.address.c_str(), pub.port);
  }
}

void SipEngine::SendStunKeepAlive() {
  const std::string server = CurrentStunServer(services_.settings, services_.stun);
  const platform::SocketAddress to = ResolveHostPort(server, 3478);
  static constexpr char kZeros[4] = {0, 0, 0, 0};
  // No server, one that does not resolve, or a failed send: nothing went out.
  if (to.IsValid() && SendDatagram(std::string_view(kZeros, 4), ToEndpoint(to))) {
    trace_.Line("NAT Keep Alive Packet Sent to " + server + "\r\n");
  }
}

void SipEngine::Run() {
  Clock& clock = services_.clock;
  if (closer_) closer_->StartCloser();
  registrations_.ResumeDuties();
  bool rebindNeeded = true;
  lastDiscovery_ = clock.NowMs() - 3600000;
  lastStunKeepAlive_ = lastDiscovery_;
  keepAlivesNeeded_.store(true);
  std::string lastLocal;
  std::vector<uint8_t> buffer(kMaxDatagram);

  while (!IsStopRequested()) {
    // A new local address or a settings change asks for a re-bind.
    const std::string local = Cut(LocalAddress(services_.localAddress));
    if (local != lastLocal) {
      lastLocal = local;
      rebindNeeded = true;
    }
    if (rebindRequested_.exchange(false)) rebindNeeded = true;

    // Re-bind.
    bool justBound = false;
    if (rebindNeeded) {
      if (!Rebind(local)) {
        readyEvent_.Set();
        if (WaitEventOrStop(stopEvent(), kBindRetryMs)) break;
        continue;
      }
      rebindNeeded = false;
      justBound = true;
    }

    // Public address: after each bind, then every ten minutes.
    int64_t now = clock.NowMs();
    if (justBound || now - lastDiscovery_ >= kDiscoveryIntervalMs) {
      Discover(local, now);
      if (IsStopRequested()) break;
    }

    // Registration duties, then readiness.
    now = clock.NowMs();
    registrations_.RunDuties(now);
    if (justBound) readyEvent_.Set();

    // How long to wait; the STUN keep-alive.
    const bool keepAlives = keepAlivesNeeded_.load();
    int64_t wait = registrations_.CutWait(kIdleWaitMs, now, keepAlives);
    if (keepAlives) {
      const int64_t untilKeepAlive = lastStunKeepAlive_ + kStunKeepAliveMs - now;
      if (untilKeepAlive <= 1000) {
        if (services_.settings.Read(setting::kStun) != 0) SendStunKeepAlive();
        lastStunKeepAlive_ = now;
      } else {
        wait = std::min(wait, untilKeepAlive);
      }
    }

    // Wait for a datagram or the next duty. The stop and wake events are
    // part of the wait, so a stop is seen at once and an idle engine sleeps
    // until something is due, with no periodic wake.
    if (wait > 0) {
      WaitAny(clock, {&stopEvent(), &wake_}, wait, socket_.fd());
      if (IsStopRequested()) break;
    }

    // Every waiting datagram (a bounded batch per pass).
    for (int i = 0; i < kReceiveBatch && !IsStopRequested(); ++i) {
      platform::SocketAddress from;
      const int n = socket_.ReceiveFrom(buffer, &from);
      if (n < 0) break;
      HandleDatagram(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n), ToEndpoint(from));
    }
  }

  Unregister();
  if (closer_) {
    closer_->WaitCloserIdle(kCloserIdleMs);
    closer_->StopCloser();
  }
  std::unique_lock<std::shared_mutex> lock(socketLock_);
  socket_.Close();
  std::lock_guard<std::mutex> addressLock(addressLock_);
  privatePort_ = 0;
}

// Sends expires 0 for every registration not yet unregistered and, within
// the same 2000 ms, reads the answers so that a registrar's challenge can
// still be met.
void SipEngine::Unregister() {
  Clock& clock = services_.clock;
  const int64_t deadline = clock.NowMs() + kUnregisterLimitMs;
  if (!socket_.IsOpen()) return;
  if (registrations_.UnregisterAll(clock, deadline) == 0) return;
  std::vector<uint8_t> buffer(kMaxDatagram);
  while (registrations_.Unregistering()) {
    const int64_t left = deadline - clock.NowMs();
    if (left <= 0) break;
    WaitAny(clock, std::span<Event* const>(), std::min(left, kSliceMs), socket_.fd());
    registrations_.EndOverdueUnregistrations(clock.NowMs());
    for (;;) {
      platform::SocketAddress from;
      const int n = socket_.ReceiveFrom(buffer, &from);
      if (n < 0) break;
      if (trace_.IsOn()) trace_.Received(FormatEndpoint(ToEndpoint(from)), std::string_view(
          reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n)));
      std::optional<SipMessage> m = Parse(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
      if (m && m->IsResponse()) registrations_.ApplyResponse(*m, clock.NowMs());
    }
  }
}

// ---- The receive path ----

void SipEngine::HandleDatagram(const char* bytes, size_t length, Endpoint source) {
  if (trace_.IsOn()) trace_.Received(FormatEndpoint(source), std::string_view(bytes, length));
  std::optional<SipMessage> message = Parse(bytes, length);
  if (!message) return;
  message->source = source;
  // A request without what every request must carry is refused before any
  // dialog or Line sees it; a malformed response is dropped.
  if (message->IsRequest()) {
    const RequestVerdict verdict = CheckRequest(*message, std::string_view(bytes, length));
    if (!verdict.ok()) {
      RefuseMalformed(*message, verdict);
      return;
    }
  } else if (!IsWellFormedResponse(*message)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(dialogsLock_);
    for (DialogEndpoint* dialog : dialogs_) {
      if (dialog->TakesMessage(*message)) {
        dialog->Enqueue(std::move(*message));
        return;
      }
    }
  }
  if (AnswerRepeat(*message)) return;
  if (message->IsRequest()) {
    HandleRequest(*message);
  } else {
    registrations_.ApplyResponse(*message, services_.clock.NowMs());
  }
}

// Answered statelessly, once per datagram: the cache keys on the very
// headers such a request may lack, and an ACK gets no answer at all.
void SipEngine::RefuseMalformed(const SipMessage& request, const RequestVerdict& verdict) {
  if (request.method == "ACK") return;
  SendPacket(BuildResponse(request, verdict.status, verdict.reason), request.source);
}

void SipEngine::Answer(const SipMessage& request, int status, std::string_view reason, bool withCapabilities,
                       std::string_view bodyType, std::string_view body) {
  const std::string text = BuildResponse(request, status, reason, {}, {}, withCapabilities, bodyType, body);
  SendPacket(text, request.source);
  std::lock_guard<std::mutex> lock(cacheLock_);
  cache_.Store(request, text, request.source, services_.clock.NowMs(), RetransmissionCache::kOutsideDialog);
}

void SipEngine::AnswerUncached(const SipMessage& request, int status, std::string_view reason,
                               bool withCapabilities, std::string_view bodyType, std::string_view body) {
  SendPacket(BuildResponse(request, status, reason, {}, {}, withCapabilities, bodyType, body), request.source);
}

void SipEngine::HandleRequest(SipMessage& request) {
  const std::string_view method = request.method;
  if (method == "INVITE") {
    bool hasReplaces = false;
    std::string_view replaces;
    for (const SipHeader& h : request.headers) {
      if (EqualsNoCase(h.name, "Replaces")) {
        hasReplaces = true;
        replaces = h.value;
        break;
      }
    }
    if (!hasReplaces) {
      IncomingCall(request);
      return;
    }
    const std::string_view callId = replaces.substr(0, replaces.find_first_of(" ;"));
    {
      std::lock_guard<std::mutex> lock(dialogsLock_);
      for (DialogEndpoint* dialog : dialogs_) {
        if (dialog->CallId() == callId) {
          dialog->Enqueue(std::move(request));
          return;
        }
      }
    }
    Answer(request, 481, "Call/Transaction Does Not Exist");
  } else if (method == "OPTIONS") {
    CapabilitiesQuery(request);
  } else if (method == "ACK") {
    // Dropped: an ACK outside a dialog ends nothing here.
  } else if (method == "BYE" || method == "CANCEL") {
    Answer(request, 200, "OK");
  } else if (method == "NOTIFY" || method == "REFER" || method == "INFO") {
    AnswerUncached(request, 481, "Call/Transaction Does Not Exist");
  } else {
    // REGISTER and every method this phone does not know.
    AnswerUncached(request, 501, "Not Implemented");
  }
}

std::string SipEngine::ParsedRequestUser(const SipMessage& request) {
  return ParseUri(request.requestUri).user;
}

void SipEngine::IncomingCall(SipMessage& invite) {
  // Shown without its tag, which differs from call to call.
  const std::string from(AddressPartOf(Header(invite, "From", "f")));
  if (doNotDisturb_.load()) {
    Answer(invite, 480, "Temporarily Unavailable");
    services_.log.LogPair("DND is on - reject incoming call from: ", from, kLogInformation, LogOrigin::kOutside);
    return;
  }
  const std::string user = ParsedRequestUser(invite);
  bool matched = false;
  {
    std::lock_guard<std::mutex> lock(linesLock_);
    for (LineEndpoint* line : lines_) {
      if (!user.empty() && !EqualsNoCase(line->UserName(), user)) continue;
      matched = true;
      // The Line that accepts takes the message; it must not be read after.
      if (line->OfferIncomingCall(invite)) return;
    }
  }
  if (matched) {
    Answer(invite, 486, "Busy Here");
    services_.log.LogPair("Busy - reject incoming call from: ", from, kLogInformation, LogOrigin::kOutside);
  } else {
    Answer(invite, 404, "Not Found");
  }
}

void SipEngine::CapabilitiesQuery(SipMessage& options) {
  const std::string user = ParsedRequestUser(options);
  bool matched = false, idle = false;
  {
    std::lock_guard<std::mutex> lock(linesLock_);
    for (LineEndpoint* line : lines_) {
      if (!user.empty() && !EqualsNoCase(line->UserName(), user)) continue;
      matched = true;
      if (line->IsIdle()) {
        idle = true;
        break;
      }
    }
  }
  if (!matched) {
    AnswerUncached(options, 404, "Not Found");
    return;
  }
  const std::string offer = MakeOptionsOffer(services_.sessionIds, ReadSdpSettings(services_.settings));
  AnswerUncached(options, idle ? 200 : 486, idle ? "OK" : "Busy Here", true, "application/sdp", offer);
}

}  // namespace telvano::sip
