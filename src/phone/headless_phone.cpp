#include "phone/headless_phone.h"

#include "contacts/address_book.h"
#include "phone/phone_parts.h"


#include "foundation/activity_log.h"
#include "foundation/gui_thread_check.h"
#include "foundation/settings_store.h"
#include "media/device/sound_devices.h"
#include "media/device/sound_mixer.h"
#include "phone/headless_view.h"
#include "platform/thread/thread_priority.h"
#include "sip/dialog/dialog_closer.h"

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

CaptureMicrophone::CaptureMicrophone(AudioSystem& audio, Clock& clock, GuiLoop& loop)
    : WorkerThread(clock), MessageWindow(loop), audio_(audio), recorder_(audio, clock) {}

CaptureMicrophone::~CaptureMicrophone() {
  stopEvent().Set();
  recorder_.ReleaseInput();
  WorkerThread::Stop(kDestructorStopTimeoutMs);
}

void CaptureMicrophone::SetListener(PlayerListener* listener, int cookie) {
  listener_ = listener ? listener : &ignoring_;
  cookie_ = cookie;
}

bool CaptureMicrophone::Start(AudioSinkRef destination, const std::string& deviceName, int channel, int levelDb) {
  Stop();
  destination_ = std::move(destination);
  device_ = RecordDeviceIndexByName(audio_, deviceName);
  channel_ = channel;
  levelDb_.store(levelDb);
  opened_.Reset();
  openFailed_.store(false);
  WorkerThread::Start(platform::kPriorityHighest);
  // The controller starts the microphone on the GUI thread when a call
  // connects and needs to know whether the device opened (bounded).
  GuiWaitAllowed deviceOpening;
  if (!opened_.Wait(clock(), kOpenWaitMs) || openFailed_.load()) {
    Stop();
    return false;
  }
  capturing_ = true;
  return true;
}

void CaptureMicrophone::Stop() {
  // The capture thread may be recording a buffer: asked to stop first, it
  // is then let go of the device at once.
  stopEvent().Set();
  recorder_.ReleaseInput();
  WorkerThread::Stop(kStopTimeoutMs);
  if (!WorkerThread::IsRunning()) destination_ = AudioSinkRef();
  levelsPending_.store(false);
  if (capturing_) {
    capturing_ = false;
    listener_->Stopped(cookie_);
  }
}

void CaptureMicrophone::SetVolume(int db) {
  levelDb_.store(db);
  // The recorder's gains may be set from any thread; they apply from the
  // next buffer.
  if (capturing_) ApplyRecordVolume(audio_, recorder_, RecordMixerDevice(audio_, device_), RecordSource(), db);
}

void CaptureMicrophone::OnNotify() {
  if (capturing_ && levelsPending_.exchange(false)) listener_->Levels(recorder_.levels(), cookie_);
}

void CaptureMicrophone::Run() {
  if (!recorder_.OpenInput(destination_, device_)) {
    openFailed_.store(true);
    opened_.Set();
    return;
  }
  ApplyRecordVolume(audio_, recorder_, RecordMixerDevice(audio_, device_), RecordSource(), levelDb_.load());
  opened_.Set();
  recorder_.StartCapture();
  std::vector<int32_t> buffer;
  const size_t channels = static_cast<size_t>(std::max(1, recorder_.channels()));
  int64_t lastLevelsNotify = clock().NowMs() - kLevelsNotifyMs;
  while (!IsStopRequested() && recorder_.TakeBuffer(stopEvent(), buffer)) {
    destination_->Write(buffer.data(), buffer.size() / channels);
    // The meter is told at its own rate, not once per 20 ms buffer.
    const int64_t now = clock().NowMs();
    if (now - lastLevelsNotify >= kLevelsNotifyMs) {
      lastLevelsNotify = now;
      levelsPending_.store(true);
      Notify();
    }
  }
  recorder_.CloseInput();
}

// ------------------------------------------------------------ lines

std::unique_ptr<sip::LineInterface> SipLineFactory::CreateLine(int index) {
  return std::make_unique<sip::Line>(services_, sip::ReadLineAccount(settings_, index));
}

// ------------------------------------------------------------ the phone


// ------------------------------------------------------------ start-up

void HeadlessStartup::DialNumber(const std::string& number) {
  log_.Log("Command line: dial " + number);
  controller_.commands().DialNumber(number);
}
void HeadlessStartup::HangUp() {
  log_.Log("Command line: hang up");
  controller_.commands().HangUp();
}
void HeadlessStartup::AnswerRinging() {
  log_.Log("Command line: answer");
  controller_.commands().AnswerRinging();
}
void HeadlessStartup::Hold() {
  log_.Log("Command line: hold");
  controller_.commands().Hold();
}
void HeadlessStartup::PickUpOffHold() {
  log_.Log("Command line: off hold");
  controller_.commands().PickUpOffHold();
}
void HeadlessStartup::SendDigits(const std::string& digits) {
  log_.Log("Command line: send digits " + digits);
  controller_.commands().SendDigits(digits);
}
void HeadlessStartup::Transfer(const std::string& target) {
  log_.Log(std::string("Command line: transfer ").append(target));
  controller_.commands().Transfer(target);
}
void HeadlessStartup::StartConsultation(const std::string& target) {
  log_.Log(std::string("Command line: consult ").append(target));
  controller_.commands().StartConsultation(target);
}
void HeadlessStartup::CompleteTransfer() {
  log_.Log("Command line: join");
  controller_.commands().CompleteTransfer();
}
void HeadlessStartup::ClosePhone() {
  log_.Log("Closing Telvano");
  controller_.commands().ClosePhone();
}

void HeadlessStartup::ShowInitially(bool) {}
void HeadlessStartup::ShowWindow() { log_.Log("Show window: headless, there is no window"); }
void HeadlessStartup::HideWindow() { log_.Log("Hide window: headless, there is no window"); }
void HeadlessStartup::BringToFront() { log_.Log("Bring to front: headless, there is no window"); }

void HeadlessStartup::StartEngine() {
  if (engineStarted_) return;
  engineStarted_ = true;
  engine_.Start();
}

void HeadlessStartup::RunSetupWizard() {
  log_.Log("First start: the setup wizard comes with the phone window; headless, it is skipped", kLogInformation);
}

bool HeadlessStartup::IsLineIdle(int index) { return !controller_.slot(index).Busy(); }
void HeadlessStartup::RequestRebind() { engine_.RequestRebind(); }
void HeadlessStartup::RecreateLine(int index) { controller_.RecreateLine(index); }

// ------------------------------------------------------------ the phone

HeadlessRun RunHeadlessPhone(ProcessContext& context, HeadlessGuiLoop& loop, ProgramStart& start) {
  Logger& log = context.log();
  PhoneParts parts(context, loop);
  sip::SipEngine& engine = parts.engine;
  HeadlessRun result = HeadlessRun::kDone;
  {
    HeadlessView view(log);
    PhoneController controller(PhoneEnvironment::From(context), view, parts.lines, parts.localAudio(),
                               engine.doNotDisturbFlag());
    controller.SetCloseHandler([&loop] { loop.Quit(); });
    controller.SetAddressBookPath(std::string(context.settings().UserDataFolder()).append("/").append(kContactsFileName));
    view.SetLineStates([&controller](int index) {
      const LineSlot& slot = controller.slot(index);
      return ShownLine{slot.line().state(), slot.callsEnded};
    });
    HeadlessStartup startup(log, controller, engine);
    LineRestarter restarter(loop, log, startup);
    // Listens for later starts, runs the first-start steps (they start the
    // engine) and this start's own command line.
    if (start.StartPhone(context, startup, startup, startup, restarter)) {
      loop.Run();
    } else {
      result = HeadlessRun::kOtherPhoneRunning;
    }
    // No more hand-overs; the socket file goes.
    start.StopPhone();
    // The controller hangs up, unregisters the accounts, deletes the Lines
    // and writes the do-not-disturb state as it goes.
  }
  parts.Stop();
  return result;
}

}  // namespace telvano
