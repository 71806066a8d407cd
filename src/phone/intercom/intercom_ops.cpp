// The controller's press-to-speak intercom and its system-wide hot keys.
// Kept apart from the rest of the controller: these operations only meet it
// at currentLine, the dial box and the slot's events.

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "contacts/auto_intercom_list.h"
#include "foundation/registry_item_list.h"
#include "foundation/settings_keys.h"
#include "media/dsp/agc_sink.h"
#include "media/stream/source_pump.h"
#include "media/stream/temp_file_buffer.h"
#include "phone/intercom/intercom_send_sink.h"
#include "phone/phone_controller.h"

namespace telvano {

namespace {

// An intercom call is dropped after this long without being the current line.
constexpr int64_t kIntercomIdleMs = 25000;
// No key repeat this long after the first press / after a repeat: the key
// is no longer held.
constexpr int64_t kHotKeyFirstRepeatMs = 800;
constexpr int64_t kHotKeyRepeatMs = 500;
constexpr int kIntercomSampleRate = 8000;
constexpr const char* kHotkeyList = "Hotkey";
constexpr const char* kHoldDownHint =
    "You must HOLD DOWN the button or PRESS the assigned Hot-Key while using intercom.";

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The number of a dial-box text: between "<" and ">" when there is a "<",
// else the whole text; spaces trimmed.
std::string TargetOf(const std::string& text) {
  std::string t = text;
  size_t open = t.find('<');
  if (open != std::string::npos) {
    size_t close = t.find('>', open + 1);
    t = t.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  size_t b = t.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return t.substr(b, t.find_last_not_of(' ') - b + 1);
}

}  // namespace

// ------------------------------------------------------ press and release

void PhoneController::IntercomPress(int n) {
  if (n < 0 || n >= kLineCount) return;
  std::optional<AutoIntercomItem> item = AutoIntercomList(env_.settings).At(n);
  if (!item) return;
  view_.SetDialText(item->number);
  if (StartSpeaking(item->number)) {
    intercomPressSecond_ = env_.clock.WallSeconds();
    intercomPressed_[static_cast<size_t>(n)] = true;
  }
  Refresh();
}

void PhoneController::IntercomAllPress() {
  if (StartSpeaking(view_.DialText())) {
    intercomPressSecond_ = env_.clock.WallSeconds();
    intercomPressed_[kLineCount] = true;
  }
  Refresh();
}

void PhoneController::IntercomRelease(int n) {
  if (n < 0 || n >= kLineCount) return;
  ReleaseIntercom(static_cast<size_t>(n), HintAnchor::kIntercomEntryButton, n);
}

void PhoneController::IntercomAllRelease() { ReleaseIntercom(kLineCount, HintAnchor::kIntercomButton, kNoLine); }

void PhoneController::ReleaseIntercom(size_t button, HintAnchor anchor, int n) {
  if (currentLine_ < kNoLine && slot(currentLine_).intercom) {
    audio_.microphone.Stop();
    currentLine_ = kNoLine;
  }
  intercomPressed_[button] = false;
  if (!view_.DialText().empty() && env_.clock.WallSeconds() == intercomPressSecond_)
    view_.ShowHint(anchor, n, kHoldDownHint, "", HintIcon::kNone);
  Refresh();
}

// Connects the microphone to an intercom call: an existing one (the first,
// or the one to the dial-box number) or a new one.
bool PhoneController::StartSpeaking(const std::string& dialText) {
  Park();
  audio_.microphone.Stop();
  const std::string target = TargetOf(dialText);
  AudioSinkRef destination;
  bool found = false;
  for (int i = 0; i < kLineCount && !found; ++i) {
    LineSlot& s = slot(i);
    if (!s.intercom || !s.Busy()) continue;
    if (!target.empty() && !EqualsIgnoringCase(s.line().remoteNumber(), target)) continue;
    destination = SpeakingPath(s);
    currentLine_ = i;
    found = true;
  }
  for (int i = 0; i < kLineCount && !found && !target.empty(); ++i) {
    LineSlot& s = slot(i);
    if (!s.line().Dial(target, true)) continue;
    EndIntercom(s);
    s.intercom = true;
    s.pendingDial.clear();
    s.intercomBuffer = CreateTempFileBuffer(kIntercomSampleRate, 1);
    StartIntercomIdleTimer(s);
    destination = s.intercomBuffer->sink;
    currentLine_ = i;
    SetMark(i, kMarkInCall);
    found = true;
  }
  if (!found) {
    audio_.tones.PlayTone("Busy", false, false);
    currentLine_ = kNoLine;
    return false;
  }
  const Settings& settings = env_.settings;
  if (settings.Read(setting::kUseAgc)) destination = CreateAgc(destination);
  audio_.microphone.Start(destination, settings.Read(setting::kRecordDeviceDevice),
                          settings.Read(setting::kRecordDeviceChannel),
                          std::clamp(settings.Read(setting::kRecordVolume), -127, 127));
  return true;
}

// Speech queues behind what the buffer still holds; once the buffer has
// been sent (or there is none) the microphone goes to the call directly.
// Before the far end answers everything goes to the buffer.
AudioSinkRef PhoneController::SpeakingPath(LineSlot& s) {
  if (s.intercomBuffer && (!s.connected || !IntercomBufferDrained(s))) return s.intercomBuffer->sink;
  // Letting go of the buffer ends its writer, so the pump, which has sent
  // everything, finishes by itself instead of waiting for more.
  s.intercomBuffer.reset();
  if (s.intercomSent) s.intercomSent->cancel.Set();
  if (s.intercomPump) s.intercomPump->Stop();
  return s.line().TakeSenderForMicrophone();
}

bool PhoneController::IntercomBufferDrained(const LineSlot& s) const {
  if (!s.intercomBuffer) return true;
  const int64_t sent = s.intercomSent ? s.intercomSent->sent.load() : 0;
  return sent >= s.intercomBuffer->source->End();
}

// -------------------------------------------------------- call life

void PhoneController::StartIntercomIdleTimer(LineSlot& s) {
  env_.gui.SetTimer(s.intercomIdleTimerId(), kIntercomIdleMs, [this, &s] {
    env_.gui.KillTimer(s.intercomIdleTimerId());
    if (s.intercom && s.Busy()) s.line().HangUp();
  });
}

void PhoneController::StartIntercomPump(LineSlot& s) {
  StartIntercomIdleTimer(s);
  if (!s.intercomBuffer) return;
  if (!s.intercomPump) s.intercomPump = std::make_unique<SourcePump>(env_.clock, env_.gui);
  s.intercomSent = std::make_shared<IntercomSendState>();
  AudioSinkRef sink(new IntercomSendSink(env_.clock, s.line().TakeSenderForMicrophone(), s.intercomSent));
  s.intercomPump->Start(s.intercomBuffer->source, sink);
}

// The slot's intercom state goes with its call (or with its change into a
// normal call).
void PhoneController::EndIntercom(LineSlot& s) {
  env_.gui.KillTimer(s.intercomIdleTimerId());
  // The buffer first: a pump waiting for more speech then wakes and stops.
  s.intercomBuffer.reset();
  if (s.intercomSent) s.intercomSent->cancel.Set();
  if (s.intercomPump) s.intercomPump->Stop();
  s.intercomSent.reset();
}

void PhoneController::OnLocalAudioLevel() {
  if (currentLine_ >= kNoLine) return;
  LineSlot& s = slot(currentLine_);
  if (s.intercom && s.Busy()) StartIntercomIdleTimer(s);
}

// ------------------------------------------------------------- hot keys

void PhoneController::RegisterHotKeys() {
  if (!hotKeys_) return;
  UnregisterHotKeys();
  const Settings& settings = env_.settings;
  auto add = [this](int id, uint32_t code) {
    // A combination the system refuses is left out; the registrar says why.
    if (hotKeys_->Register(id, code)) hotKeyIds_.push_back(id);
  };
  const RegistryItemList hotkeys(settings, kHotkeyList);
  std::vector<int> numbers = hotkeys.Numbers();
  for (size_t p = 0; p < numbers.size(); ++p)
    add(kLineCount + static_cast<int>(p),
        static_cast<uint32_t>(settings.Read(setting::kListEntryKey.In(hotkeys.ItemKey(numbers[p])))));
  std::vector<AutoIntercomItem> items = AutoIntercomList(settings).Items();
  for (size_t p = 0; p < items.size() && p < kLineCount; ++p)
    if (items[p].useKey) add(static_cast<int>(p), items[p].key);
}

void PhoneController::UnregisterHotKeys() {
  if (hotKeys_)
    for (int id : hotKeyIds_) hotKeys_->Unregister(id);
  hotKeyIds_.clear();
}

void PhoneController::OnHotKey(int id) {
  if (hotKeyHeld_) {
    env_.gui.SetTimer(kHotKeyIntercomTimer, kHotKeyRepeatMs, [this] { OnHotKeyTimer(); });
    return;
  }
  if (id >= 0 && id < kLineCount) {
    std::optional<AutoIntercomItem> item = AutoIntercomList(env_.settings).At(id);
    if (!item || !item->useKey) return;
    IntercomPress(id);
  } else if (id >= kLineCount) {
    const Settings& settings = env_.settings;
    const RegistryItemList hotkeys(settings, kHotkeyList);
    const int number = hotkeys.ItemAt(id - kLineCount);
    if (number < 0) return;
    const std::string key = hotkeys.ItemKey(number);
    switch (settings.Read(setting::kHotkeyCommand.In(key))) {
      case 0: Dial(false); return;
      case 1: DialNumber(settings.Read(setting::kHotkeyCommandTo.In(key))); return;
      case 2: IntercomAllPress(); break;
      case 3: AnswerRinging(); return;
      case 4: HangUp(); return;
      case 5: view_.Show(); return;
      case 6: view_.Hide(); return;
      default: return;
    }
  } else {
    return;
  }
  hotKeyHeld_ = true;
  env_.gui.SetTimer(kHotKeyIntercomTimer, kHotKeyFirstRepeatMs, [this] { OnHotKeyTimer(); });
}

void PhoneController::OnHotKeyReleased(int) {
  if (hotKeyHeld_) OnHotKeyTimer();
}

void PhoneController::OnHotKeyTimer() {
  env_.gui.KillTimer(kHotKeyIntercomTimer);
  hotKeyHeld_ = false;
  if (intercomPressed_[kLineCount]) {
    IntercomAllRelease();
    return;
  }
  for (int n = 0; n < kLineCount; ++n) {
    if (intercomPressed_[static_cast<size_t>(n)]) {
      IntercomRelease(n);
      return;
    }
  }
}

}  // namespace telvano
