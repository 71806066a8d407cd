#pragma once
// The SIP engine: the one UDP socket all lines send and receive SIP on, and
// the thread that binds it, keeps this computer's private and public
// addresses current, registers the accounts, sends the NAT keep-alives and
// receives every datagram. A datagram goes to the open dialog it belongs to,
// is answered again from the retransmission cache, or is answered here as a
// request outside any dialog (incoming INVITE and OPTIONS through the
// Lines). Created once by main and passed by reference; never a global.

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/settings.h"
#include "foundation/sip_trace.h"
#include "foundation/worker_thread.h"
#include "media/media_description.h"
#include "net/public_address.h"
#include "net/stun.h"
#include "platform/net/udp_socket.h"
#include "sip/engine/registration.h"
#include "sip/message/request_check.h"
#include "sip/message/sip_identifiers.h"
#include "sip/retransmission_cache.h"
#include "sip/transport.h"

namespace telvano::sip {

// What the engine is built from. Everything is owned by the caller and
// outlives the engine.
struct SipEngineServices {
  Clock& clock;
  const Settings& settings;
  ActivityLog& log;  // its folder also takes the SIP trace
  SessionIdCounter& sessionIds;
  StunClientState& stun;
  PortMapper& portMapper;
  // The local address to use instead of the detected one (empty: detect).
  // When given, the socket is bound to it rather than to all interfaces.
  std::string localAddress;
};

class SipEngine final : public WorkerThread, public SipTransport, public LineHost {
 public:
  static constexpr int64_t kBindRetryMs = 20000;
  static constexpr int64_t kDiscoveryIntervalMs = 600000;
  static constexpr int64_t kIdleWaitMs = 20000;
  static constexpr int64_t kStunKeepAliveMs = 49000;
  static constexpr int64_t kSliceMs = 200;
  static constexpr int64_t kUnregisterLimitMs = RegistrationTable::kUnregisterLimitMs;
  static constexpr int64_t kCloserIdleMs = 1500;
  static constexpr int64_t kReadyWaitMs = kTransportReadyWaitMs;
  static constexpr size_t kMaxDatagram = 4096;
  // The socket's receive buffer: room for a burst of a few thousand
  // datagrams while the loop is busy or descheduled (the system may cap it).
  static constexpr size_t kReceiveBuffer = 4u << 20;
  // Datagrams handled per pass before the duties get their turn again.
  static constexpr int kReceiveBatch = 256;

  explicit SipEngine(SipEngineServices services);
  ~SipEngine() override;

  // The dialog closer started with the loop and stopped at its end; set
  // before Start (may stay null).
  void SetDialogCloser(DialogCloserControl* closer) { closer_ = closer; }

  // Stop (5000 ms), forget the public port, reset readiness, Start.
  void Restart();
  // After a settings change: the loop re-binds and re-discovers.
  void RequestRebind() { rebindRequested_.store(true); }
  void SetDoNotDisturb(bool on) { doNotDisturb_.store(on); }
  bool DoNotDisturb() const { return doNotDisturb_.load(); }
  // The flag itself, for the phone controller that owns the setting.
  std::atomic<bool>& doNotDisturbFlag() { return doNotDisturb_; }
  // Set once the socket is bound and the first duties are done (or binding
  // proved impossible); reset while re-binding.
  Event& readyEvent() override { return readyEvent_; }
  // The bound port, 0 while unbound.
  uint16_t BoundPort();

  // LineHost
  void AddLine(LineEndpoint* line) override;
  void RemoveLine(LineEndpoint* line) override;
  void AddRegistration(std::string_view domain, std::string_view server, std::string_view addressOfRecord,
                       std::string_view user, std::string_view authId, std::string_view password,
                       int qPercent) override;
  void RemoveRegistration(std::string_view domain, std::string_view server, std::string_view addressOfRecord,
                          std::string_view user, std::string_view authId, std::string_view password) override;
  // Blocks the caller until every registration has its final answer to
  // expires 0, at most kUnregisterLimitMs; the loop reads the answers. From
  // here until the loop starts again it registers nothing.
  void UnregisterAccounts() override;

  // SipTransport
  void SendPacket(std::string_view bytes, Endpoint destination) override;
  void SendAnswer(std::string_view bytes, Endpoint destination, const SipMessage& received) override;
  bool AnswerRepeat(const SipMessage& message) override;
  void RegisterDialog(DialogEndpoint* dialog) override;
  void UnregisterDialog(DialogEndpoint* dialog) override;
  SipIdentifiers& identifiers() override { return identifiers_; }
  Clock& clock() override { return services_.clock; }
  Logger& log() override { return services_.log; }
  SipTrace& trace() override { return trace_; }

  // RequestEnvironment
  std::optional<Endpoint> ResolveHost(std::string_view host, uint16_t port) override;
  std::optional<Endpoint> ResolveSipHost(std::string_view host, uint16_t defaultPort) override;
  bool IsPrivateAddress(uint32_t address) override;
  Local PrivateAddress() override;
  Local PublicAddress() override;
  void LogError(std::string_view text) override;

  // One trace line (RTP sessions write theirs through this).
  void Trace(std::string_view text) { trace_.Line(text); }

  RegistrationTable& registrations() { return registrations_; }

  // The receive path for one datagram, as the loop runs it (tests feed
  // datagrams through it directly).
  void HandleDatagram(const char* bytes, size_t length, Endpoint source);

 protected:
  void Run() override;

 private:
  class RegistrationLink;

  bool Rebind(const std::string& localAddress);
  void Discover(const std::string& localAddress, int64_t now);
  void LogSipNumbers();
  void SendStunKeepAlive();
  // SendPacket that says whether the datagram went out.
  bool SendDatagram(std::string_view bytes, Endpoint destination);
  void Unregister();
  void HandleRequest(SipMessage& request);
  void RefuseMalformed(const SipMessage& request, const RequestVerdict& verdict);
  void IncomingCall(SipMessage& invite);
  void CapabilitiesQuery(SipMessage& options);
  // Builds and sends an answer to a request outside any dialog and keeps
  // it for the request's repeats.
  void Answer(const SipMessage& request, int status, std::string_view reason, bool withCapabilities = false,
              std::string_view bodyType = {}, std::string_view body = {});
  // The same for an answer that a repeat of the request gets built again
  // (the same answer, or with a fresh offer): not kept, so a flood of them
  // costs no memory.
  void AnswerUncached(const SipMessage& request, int status, std::string_view reason,
                      bool withCapabilities = false, std::string_view bodyType = {}, std::string_view body = {});
  std::string ParsedRequestUser(const SipMessage& request);

  SipEngineServices services_;
  SipIdentifiers identifiers_;
  SipTrace trace_;
  std::unique_ptr<RegistrationLink> registrationLink_;
  RegistrationTable registrations_;

  std::mutex cacheLock_;
  RetransmissionCache cache_;

  std::mutex linesLock_;
  std::vector<LineEndpoint*> lines_;

  std::mutex dialogsLock_;
  std::list<DialogEndpoint*> dialogs_;

  // Sends share the socket; the engine thread takes it alone to re-bind.
  std::shared_mutex socketLock_;
  platform::UdpSocket socket_;

  std::mutex addressLock_;
  std::string publicAddress_;
  uint16_t publicPort_ = 0;
  std::string privateAddress_;
  uint16_t privatePort_ = 0;

  Event readyEvent_{Event::Mode::kManualReset};
  // Ends the loop's wait early: a registration was added.
  Event wake_{Event::Mode::kAutoReset};
  std::atomic<bool> rebindRequested_{false};
  std::atomic<bool> doNotDisturb_{false};
  std::atomic<bool> keepAlivesNeeded_{true};
  DialogCloserControl* closer_ = nullptr;

  // Engine thread only.
  std::string loggedPrivateAddress_;
  int loggedPrivatePort_ = -1;
  int64_t lastDiscovery_ = 0;
  int64_t lastStunKeepAlive_ = 0;
};

}  // namespace telvano::sip
