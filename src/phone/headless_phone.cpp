#include "phone/headless_phone.h"

#include <cstdlib>
#include <span>

#include "foundation/activity_log.h"
#include "foundation/settings_store.h"
#include "media/device/sound_devices.h"
#include "media/device/sound_mixer.h"
#include "net/public_address.h"
#include "net/stun.h"
#include "phone/headless_view.h"
#include "phone/startup/command_line.h"
#include "phone/store_net_settings.h"
#include "platform/net/ipv4.h"
#include "platform/net/udp_socket.h"
#include "platform/thread/thread_priority.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/engine/sip_engine.h"

namespace telvano {

// ------------------------------------------------------------ speaker

bool PlayerSpeaker::Start(AudioSourceRef source, const std::string& deviceName, int volumeDb) {
  player_.SetDeviceIndex(PlayDeviceIndexByName(audio_, deviceName));
  rate_.store(source->sampleRate());
  const bool ok = player_.Start(source);
  if (ok) player_.SetVolume(volumeDb);
  playing_.store(ok);
  return ok;
}

void PlayerSpeaker::Stop() {
  playing_.store(false);
  player_.Stop();
}

bool PlayerSpeaker::CurrentPlayback(PlaybackStart* out) {
  if (!playing_.load()) return false;
  out->sampleRate = rate_.load();
  out->startPosition = player_.startPosition();
  out->startTickMs = player_.startTick();
  return true;
}

// ------------------------------------------------------------ microphone

CaptureMicrophone::CaptureMicrophone(AudioSystem& audio, Clock& clock)
    : WorkerThread(clock), audio_(audio), recorder_(audio, clock) {}

CaptureMicrophone::~CaptureMicrophone() { WorkerThread::Stop(kDestructorStopTimeoutMs); }

bool CaptureMicrophone::Start(AudioSinkRef destination, const std::string& deviceName, int channel, int levelDb) {
  Stop();
  destination_ = std::move(destination);
  device_ = RecordDeviceIndexByName(audio_, deviceName);
  channel_ = channel;
  levelDb_ = levelDb;
  opened_.Reset();
  openFailed_.store(false);
  WorkerThread::Start(platform::kPriorityHighest);
  if (!opened_.Wait(clock(), kOpenWaitMs) || openFailed_.load()) {
    Stop();
    return false;
  }
  return true;
}

void CaptureMicrophone::Stop() {
  WorkerThread::Stop(kStopTimeoutMs);
  if (!WorkerThread::IsRunning()) destination_ = AudioSinkRef();
}

void CaptureMicrophone::Run() {
  if (!recorder_.OpenInput(destination_, device_)) {
    openFailed_.store(true);
    opened_.Set();
    return;
  }
  ApplyRecordVolume(audio_, recorder_, RecordMixerDevice(audio_, device_), channel_, levelDb_);
  opened_.Set();
  recorder_.StartCapture();
  std::vector<int32_t> buffer;
  const size_t channels = static_cast<size_t>(std::max(1, recorder_.channels()));
  while (!IsStopRequested() && recorder_.TakeBuffer(stopEvent(), buffer)) {
    destination_->Write(buffer.data(), buffer.size() / channels);
  }
  recorder_.CloseInput();
}

// ------------------------------------------------------------ lines

std::unique_ptr<sip::LineInterface> SipLineFactory::CreateLine(int index) {
  return std::make_unique<sip::Line>(services_, sip::ReadLineAccount(settings_, index));
}

// ------------------------------------------------------------ the phone

namespace {

// Test control: switches sent as one datagram to a port on 127.0.0.1 (one
// switch or argument per line) run on the GUI thread as a hand-over from a
// second start would. Each datagram is answered with "OK" and the six line
// states. Only used when TELVANO_TEST_CONTROL_PORT names the port. Its own
// thread receives, since the loop already watches the signal descriptor.
class TestControl final : public WorkerThread {
 public:
  TestControl(Clock& clock, GuiLoop& loop, PhoneController& controller, int port)
      : WorkerThread(clock), loop_(loop), controller_(controller) {
    if (socket_.Bind(platform::Ipv4Address::Of(127, 0, 0, 1), static_cast<uint16_t>(port)) ==
        platform::UdpSocket::BindResult::kOk) {
      Start();
    }
  }
  ~TestControl() override { WorkerThread::Stop(kDestructorStopTimeoutMs); }
  bool ok() const { return socket_.IsOpen(); }

 protected:
  void Run() override {
    while (!IsStopRequested()) {
      if (WaitAny(clock(), {&stopEvent()}, 1000, socket_.fd()) != 1) continue;
      uint8_t buffer[2048];
      platform::SocketAddress from;
      const int n = socket_.ReceiveFrom(std::span<uint8_t>(buffer, sizeof buffer), &from);
      if (n < 0) continue;
      std::string text(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
      Event done{Event::Mode::kManualReset};
      std::string reply;
      loop_.Post([&] {
        reply = Handle(text);
        done.Set();
      });
      if (!WaitEventOrStop(done, 5000) || !done.IsSet()) {
        // The GUI thread still holds references to this frame's values.
        done.Wait(clock(), kStopTimeoutMs);
        if (!done.IsSet()) return;
      }
      socket_.SendTo(from, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
    }
  }

 private:
  std::string Handle(const std::string& text) {
    std::vector<std::string> args{"telvano"};
    std::string current;
    for (char c : text) {
      if (c == '\n') {
        if (!current.empty()) args.push_back(current);
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    if (!current.empty()) args.push_back(current);
    if (args.size() > 1) HandleCommandLine(args, controller_.commands());
    std::string reply = "OK";
    for (int i = 0; i < kLineCount; ++i) reply += " " + std::to_string(controller_.slot(i).line().state());
    return reply;
  }

  GuiLoop& loop_;
  PhoneController& controller_;
  platform::UdpSocket socket_;
};

}  // namespace

int RunHeadlessPhone(ProcessContext& context, HeadlessGuiLoop& loop) {
  Clock& clock = context.clock();
  SettingsStore& settings = context.settings();
  ActivityLog& log = context.log();
  const ProcessOptions& options = context.options();

  // Sound devices.
  AudioOptions audioOptions;
  audioOptions.backend = options.audio;
  audioOptions.micFile = options.micFile;
  audioOptions.speakerFile = options.speakerFile;
  AudioSystem audio(audioOptions, clock);
  if (!audio.notice().empty()) log.Log(audio.notice(), kLogWarning);
  SoundPlayer speakerPlayer(audio, clock, loop);
  SoundPlayer clickPlayer(audio, clock, loop);
  StoreToneSettings toneSettings(settings);
  ActivityToneLog toneLog(log);
  SystemTones tones(audio, speakerPlayer, clickPlayer, toneSettings, toneLog);
  PlayerSpeaker speaker(audio, speakerPlayer);
  CaptureMicrophone microphone(audio, clock);
  SystemPhoneTones phoneTones(tones);

  // Signalling.
  SessionIdCounter sessionIds;
  StunClientState stun;
  NoGatewayPortMapper portMapper;
  StoreNetSettings netSettings(settings);
  ActivityNetLog netLog(log);
  DiscoveryServices discovery{netSettings, netLog, stun, portMapper, options.localAddress};
  DiscoveryRtpPublicMapper rtpMapper(discovery);
  sip::SipEngine engine(sip::SipEngineServices{clock, settings, log, sessionIds, stun, portMapper,
                                               options.localAddress});
  sip::DialogCloser closer(engine);
  engine.SetDialogCloser(&closer);
  engine.Start();

  SipLineFactory lines(settings, sip::LineServices{engine, engine, closer, loop, netSettings, netLog, sessionIds,
                                                   rtpMapper, &engine.trace(), options.localAddress});
  {
    HeadlessView view(log);
    PhoneController controller(PhoneEnvironment::From(context), view, lines,
                               LocalAudio{speaker, microphone, phoneTones}, engine.doNotDisturbFlag());
    controller.SetCloseHandler([&loop] { loop.Quit(); });
    std::unique_ptr<TestControl> control;
    if (const char* port = std::getenv("TELVANO_TEST_CONTROL_PORT")) {
      control = std::make_unique<TestControl>(clock, loop, controller, std::atoi(port));
      if (!control->ok()) log.Log("Test control port cannot be bound", kLogError);
    }
    loop.Run();
    // The controller hangs up, deletes the Lines and writes the
    // do-not-disturb state as it goes.
  }
  // Unregisters every account (at most 2000 ms) and lets the closer send
  // its last BYEs and CANCELs.
  engine.Stop(kStopTimeoutMs);
  microphone.Stop();
  speakerPlayer.Stop();
  clickPlayer.Stop();
  return 0;
}

}  // namespace telvano
