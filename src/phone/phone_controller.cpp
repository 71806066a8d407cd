/*
 * Moves calls between dialling, ringing, talking, hold and end, and decides which one has the
 * loudspeaker and microphone. An operation that needs the local audio goes through Park first,
 * then tells a Line what to do. The sound is attached later, when that Line reports its connection
 * and OnCallConnected leads to MakeActive. OnCallEnded undoes what a call left in its slot and may
 * then place a dial that waited for the line. The steps share currentLine_, lastDialledLine_ and
 * transferLine_, which must be compared with kNoLine before they index slots_. Much of the order
 * below exists because clearing one of these, or a slot's flag, changes what the next call does.
 */
#include "phone/phone_controller.h"

#include <algorithm>

#include "foundation/process_context.h"
#include "foundation/settings_keys.h"
#include "media/dsp/agc_sink.h"
#include "media/dsp/audio_processor.h"
#include "media/file/wav_file.h"
#include "media/stream/source_pump.h"
#include "phone/intercom/intercom_send_sink.h"
#include "media/stream/adapters.h"
#include "phone/handset/handset_display.h"
#include "phone/hold/on_hold_server_link.h"
#include "phone/recording/recording_names.h"
#include "phone/recording/recording_output.h"

namespace telvano {

namespace {

// Strips blanks at both ends; tabs stay. Text of blanks alone gives an empty string, which
// PlaceCall takes as nothing to dial.
std::string TrimSpaces(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// The number of a dial-box text: between "<" and ">" (or the end) when the
// text has a "<", else the whole text; spaces trimmed.
std::string NumberOfDialText(const std::string& text) {
  // In "Bob <123>" the brackets are at 4 and 8, so three characters from 5 on give "123". "Bob
  // <123" without the closing bracket gives "123" as well.
  size_t open = text.find('<');
  if (open == std::string::npos) return TrimSpaces(text);
  size_t close = text.find('>', open + 1);
  return TrimSpaces(text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
}

// Compares whole strings: "911" matches, "9115" does not. The user's extra number counts only when
// it is set.
bool IsEmergencyNumber(const std::string& number, const std::string& other) {
  static const char* const kNumbers[] = {"911", "000", "999", "119", "112"};
  for (const char* n : kNumbers)
    if (number == n) return true;
  return !other.empty() && number == other;
}

// Keeps a stored level within the -127 to 127 that Speaker::Start accepts; a setting of 200
// becomes 127.
int ClampLevel(int db) { return std::clamp(db, -127, 127); }

std::string CutText(std::string text) {
  if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
  return text;
}

}  // namespace

// The folder function holds a reference to the store, as the environment does to its other
// objects, so the context must outlive whatever uses the result.
PhoneEnvironment PhoneEnvironment::From(ProcessContext& context) {
  SettingsStore& store = context.settings();
  return {context.clock(), context.gui(), store, context.log(), [&store] { return store.DocumentsFolder(); }};
}

// ---------------------------------------------------------------- LineSlot

LineSlot::LineSlot(PhoneController& c, int i, std::unique_ptr<sip::LineInterface> line)
    : controller(c), index(i), line_(std::move(line)) {
  // The Line is used without a null test, so the factory has to deliver one. The recorder already
  // exists here, because member initializers run before the constructor body.
  line_->SetEvents(this);
  InstallRecordingTaps();
}

LineSlot::~LineSlot() {
  // The pump writes into the Line's send path: it stops first (its buffer
  // let go, so that it is not waiting for more).
  intercomBuffer.reset();
  // A pump that has sent 100 ms of speech within 20 ms is 80 ms ahead and waits 20 ms in
  // IntercomSendSink::Write. The event ends such a wait, so that Stop need not sit it out.
  if (intercomSent) intercomSent->cancel.Set();
  if (intercomPump) intercomPump->Stop();
  recorder->Stop();
  if (line_) {
    // The Line is destroyed after this body has run. Detached, it cannot report into a slot that
    // is already being torn down.
    line_->SetEvents(nullptr);
    line_->SetRecordingTaps(AudioSinkRef(), AudioSinkRef());
  }
}

// The old Line is detached before the assignment destroys it. Nothing here looks for a call:
// RestartLines tests Busy beforehand, while RecreateLine leaves that to its caller. The slot's
// other fields keep their values.
void LineSlot::ReplaceLine(std::unique_ptr<sip::LineInterface> line) {
  line_->SetEvents(nullptr);
  line_->SetRecordingTaps(AudioSinkRef(), AudioSinkRef());
  line_ = std::move(line);
  line_->SetEvents(this);
  InstallRecordingTaps();
}

// Both directions feed the slot's one recorder, which belongs to the slot and so stays the same
// when the Line is replaced.
void LineSlot::InstallRecordingTaps() {
  line_->SetRecordingTaps(CallRecorder::ReceivedTap(recorder), CallRecorder::SentTap(recorder));
}

bool LineSlot::OnRing(int ringNumber) { return controller.OnRing(*this, ringNumber); }
void LineSlot::OnCallConnected() { controller.OnCallConnected(*this); }
void LineSlot::OnPlaybackFailed() { controller.OnPlaybackFailed(*this); }
void LineSlot::OnMonoRecordingStopped() { line_->HangUp(); }
void LineSlot::OnRecordingStopped() { line_->HangUp(); }
void LineSlot::OnCallEnded() { controller.OnCallEnded(*this); }

// ------------------------------------------------------ construction, end

PhoneController::PhoneController(PhoneEnvironment env, PhoneView& view, LineFactory& lines, LocalAudio audio,
                                 std::atomic<bool>& doNotDisturb)
    : env_(env),
      view_(view),
      lineFactory_(lines),
      audio_(audio),
      doNotDisturb_(doNotDisturb),
      echoStore_(env.settings),
      recent_(env.settings, env.clock) {
  // Loaded before the first Line is created, so that an INVITE arriving during start-up already
  // meets the stored choice.
  doNotDisturb_.store(env_.settings.Read(setting::kDoNotDisturb));
  for (int i = 0; i < kLineCount; ++i)
    slots_[static_cast<size_t>(i)] = std::make_unique<LineSlot>(*this, i, lineFactory_.CreateLine(i));
  Refresh();
}

PhoneController::~PhoneController() {
  // HangUp may take a call held for transfer back onto the loudspeaker and microphone, which is
  // why both are stopped again after it.
  HangUp();
  audio_.speaker.Stop();
  audio_.microphone.Stop();
  // The mixer holds the Lines' send paths and received audio.
  conference_.mixer.Clear();
  // From here on an event from a Line finds no current, dialled or transferred line to act on.
  currentLine_ = lastDialledLine_ = transferLine_ = kNoLine;
  env_.gui.KillTimer(kCallingToneTimer);
  env_.gui.KillTimer(kHotKeyIntercomTimer);
  for (auto& slot : slots_) EndIntercom(*slot);
  // While the Lines still hold their registrations: a registrar's challenge
  // to the unregistration can then still be answered.
  lineFactory_.UnregisterAccounts();
  for (auto& slot : slots_) slot.reset();
  // The flag is shared by reference, so its value at this moment is saved rather than the last one
  // passed to SetDoNotDisturb.
  env_.settings.Write(setting::kDoNotDisturb, doNotDisturb_.load());
  UnregisterHotKeys();
}

bool PhoneController::RestartLines() {
  // All lines are tested before the first is replaced, so a refusal leaves every Line as it was.
  for (auto& slot : slots_)
    if (slot->Busy()) return false;
  for (int i = 0; i < kLineCount; ++i) slots_[static_cast<size_t>(i)]->ReplaceLine(lineFactory_.CreateLine(i));
  Refresh();
  return true;
}

void PhoneController::RecreateLine(int index) {
  slots_[static_cast<size_t>(index)]->ReplaceLine(lineFactory_.CreateLine(index));
  Refresh();
}

bool PhoneController::HasNormalCurrentCall() const {
  // kNoLine equals the size of slots_, so indexing with it would read past the end.
  if (currentLine_ >= kNoLine) return false;
  const LineSlot& s = *slots_[static_cast<size_t>(currentLine_)];
  // Intercom calls are left out, and so Hold, HangUp and the keypad treat an intercom call on the
  // current line as if there were none.
  return s.Busy() && !s.intercom;
}

// ------------------------------------------------------------- dialling

void PhoneController::Dial(bool answerIfEmpty) {
  Park();
  const std::string text = view_.DialText();
  if (text.empty()) {
    if (answerIfEmpty) AnswerRinging();
    Refresh();
    return;
  }
  ShowEndedCalls();
  // The first pass takes the lowest line that accepts a call. Intercom calls are touched only when
  // this pass places nothing.
  for (int i = 0; i < kLineCount; ++i) {
    if (!slot(i).line().takesNewCall()) continue;
    // A line taken by an incoming call since the test is passed over; any
    // other outcome (placed, nothing to dial, an address the Line refused
    // and logged) ends the choice.
    if (PlaceCall(i, text) != DialOutcome::kLineBusy) {
      Refresh();
      return;
    }
  }
  // With no line free, the lowest slot marked as intercom gives up its call. What waits in
  // pendingDial is the dial-box text and not the extracted number, because PlaceCall later
  // extracts and maps it afresh.
  for (int i = 0; i < kLineCount; ++i) {
    LineSlot& s = slot(i);
    if (!s.intercom) continue;
    s.line().HangUp();
    // The Line refuses a new call until its hang-up has ended; the dial is
    // then placed when OnCallEnded arrives.
    if (PlaceCall(i, text) == DialOutcome::kLineBusy) s.pendingDial = text;
    Refresh();
    return;
  }
  audio_.tones.PlayTone("Busy", false, false);
  view_.ShowStatusMessage("No free lines to make call.", StatusIcon::kNone);
  Refresh();
}

void PhoneController::ShowEndedCalls() {
  // A call thread may have ended its call while the notification that
  // reports it is still queued; such a Line looks idle but refuses a new
  // call. Its end is reported first, so that the dial goes to it. The
  // dial box keeps the text being dialled (the end of a current call
  // clears it).
  const std::string text = view_.DialText();
  for (int i = 0; i < kLineCount; ++i) {
    if (slot(i).line().state() == sip::LineState::kIdle) slot(i).line().ShowEndedCall();
  }
  // Written back only when an ended call changed it, so an untouched dial box is not set again.
  if (view_.DialText() != text) view_.SetDialText(text);
}

void PhoneController::DialNumber(const std::string& text) {
  view_.SetDialText(text);
  Dial(false);
}

// Tries no other line when this one is busy, as the outcome is dropped. It does not free the local
// audio either; LineButton calls Park before coming here.
void PhoneController::DialOnLine(int index) {
  if (index < 0 || index >= kLineCount) return;
  const std::string text = view_.DialText();
  ShowEndedCalls();
  PlaceCall(index, text);
  Refresh();
}

PhoneController::DialOutcome PhoneController::PlaceCall(int index, const std::string& dialText) {
  std::string number = NumberOfDialText(dialText);
  if (number.empty()) return DialOutcome::kNotDialled;
  view_.CloseHint();
  env_.gui.KillTimer(kHandsetDialTimer);

  const Settings& settings = env_.settings;
  if (settings.Read(setting::kEnableEmergencyMap) &&
      IsEmergencyNumber(number, settings.Read(setting::kOtherEmergency))) {
    env_.log.Log("Emergency Number Mapped Dial!", kLogNormal);
    // An empty map keeps the number itself, so that the call is still
    // placed; a stored line outside 1-6 uses line 1.
    std::string mapped = TrimSpaces(settings.Read(setting::kEmergencyMap));
    if (!mapped.empty()) number = mapped;
    index = settings.Read(setting::kEmergencyLine);
    if (index < 0 || index >= kLineCount) index = 0;
  }

  // Fetched after the mapping, so that the flags and currentLine_ set below belong to the line
  // that really dials.
  LineSlot& s = slot(index);
  s.intercom = false;
  if (!s.line().Dial(number, false)) {
    // An idle Line that refuses has logged why (the address); otherwise
    // the line is busy.
    return s.line().takesNewCall() ? DialOutcome::kNotDialled : DialOutcome::kLineBusy;
  }
  // A text still waiting here would be dialled again when this call ends.
  s.pendingDial.clear();
  // The line becomes current while the call is still unanswered, so HangUp can end it. Its sound
  // is connected later by MakeActive.
  currentLine_ = lastDialledLine_ = index;

  audio_.tones.PlayTone("Calling", false, false);
  env_.gui.SetTimer(kCallingToneTimer, kCallingTonePeriodMs, [this] { OnCallingToneTimer(); });

  view_.ShowStatusMessage(" " + dialText, StatusIcon::kCalling);
  SetMark(index, kMarkInCall);
  // The list keeps the dial-box text with any name and brackets, not the extracted or mapped
  // number.
  if (!dialText.empty()) recent_.AddRecentCall(dialText, false);
  missed_.Clear();
  return DialOutcome::kPlaced;
}

// Works as a single shot that arms itself again. Connecting or ending the dialled call clears
// lastDialledLine_ through MakeActive or OnCallEnded, and the next tick, at most 5000 ms later,
// then stops without a tone.
void PhoneController::OnCallingToneTimer() {
  env_.gui.KillTimer(kCallingToneTimer);
  if (lastDialledLine_ >= kNoLine) return;
  audio_.tones.PlayTone("Calling", false, false);
  env_.gui.SetTimer(kCallingToneTimer, kCallingTonePeriodMs, [this] { OnCallingToneTimer(); });
}

// ---------------------------------------------- answering and hanging up

void PhoneController::Park() {
  // An unanswered current call does not survive parking, because Hold hangs up what PutOnHold
  // refuses. A current intercom call is left alone.
  if (conference_.mixing) PauseConference();
  if (HasNormalCurrentCall()) Hold();
}

bool PhoneController::AnswerRinging() {
  for (int i = 0; i < kLineCount; ++i) {
    if (slot(i).line().state() == sip::LineState::kRinging) {
      Answer(i);
      return true;
    }
  }
  Refresh();
  return false;
}

void PhoneController::Answer(int index) {
  // For the current line, Park would act on the very call that is to be answered.
  if (index < 0 || index >= kLineCount || index == currentLine_) return;
  Park();
  view_.CloseHint();
  LineSlot& s = slot(index);
  s.intercom = false;
  // Cleared before the Line is told to answer, so that CheckMissedCall does not count the call as
  // missed when it ends.
  s.rang = false;
  s.line().Answer();
  Refresh();
}

bool PhoneController::HangUp() {
  // Without a normal call of their own, a local user who is in the conference ends the conference
  // instead.
  if (!HasNormalCurrentCall()) {
    if (!conference_.mixing) return false;
    EndConference();
    Refresh();
    return true;
  }
  audio_.speaker.Stop();
  audio_.microphone.Stop();
  LineSlot& s = slot(currentLine_);
  if (s.inConference) LeaveConference(s);
  s.onHold = false;
  s.line().HangUp();
  view_.CloseHint();
  SetMark(currentLine_, kMarkIdle);
  // Must come before LineButton below, whose Park would otherwise try to hold the call just hung
  // up. It also keeps OnCallEnded from playing the busy tone for a call the user ended.
  currentLine_ = kNoLine;
  view_.SetDialText("");
  intercomPressed_[kLineCount] = false;
  if (transferLine_ < kNoLine) {
    int held = transferLine_;
    LineButton(held);
    transferLine_ = kNoLine;
  }
  Refresh();
  return true;
}

// The slot's rang flag stays set, so a refused call can still be shown as missed once its end is
// reported.
bool PhoneController::RejectRinging() {
  bool any = false;
  for (auto& s : slots_) {
    if (s->line().state() == sip::LineState::kRinging) {
      s->line().HangUp();
      any = true;
    }
  }
  Refresh();
  return any;
}

void PhoneController::HangUpOrReject() {
  // The order matters: RejectRinging runs only when HangUp ended nothing, so ending a conversation
  // does not also refuse a caller who is waiting.
  if (!HangUp() && !RejectRinging()) view_.SetDialText("");
  Refresh();
}

void PhoneController::LineButton(int index) {
  if (index < 0 || index >= kLineCount) return;
  // Pressing the button of the line held for transfer gives the transfer up.
  if (index == transferLine_) transferLine_ = kNoLine;
  LineSlot& s = slot(index);
  if (s.line().state() == sip::LineState::kRinging) {
    Answer(index);
  } else if (s.onHold) {
    if (index != currentLine_) {
      Park();
      // An attended transfer to this line is abandoned.
      for (auto& other : slots_) {
        if (other->partner == &s) {
          // Cleared before the hang-up, since OnCallEnded hangs up whatever partner still points
          // to, which here is the call about to be resumed.
          other->partner = nullptr;
          other->line().HangUp();
        }
      }
      Resume(s);
      MakeActive(index);
    }
  } else if (s.intercom && s.Busy()) {
    if (index != currentLine_) Park();
    EndIntercom(s);
    s.line().StopMedia();
    // Turns the intercom call into an ordinary one. It has to precede MakeActive, which connects
    // no microphone to an intercom call.
    s.intercom = false;
    MakeActive(index);
  } else if (s.inConference && s.Busy()) {
    // A private call with that party.
    Park();
    LeaveConference(s);
    MakeActive(index);
  } else {
    // Leaves early because the dial box should keep its text here, while the other branches clear
    // it. The button of the current line, with a plain connected call, also arrives here, and Park
    // then puts that call on hold.
    Park();
    DialOnLine(index);
    return;
  }
  view_.SetDialText("");
  Refresh();
}

// ---------------------------------------------------------- local audio

void PhoneController::MakeActive(int index) {
  if (index < 0 || index >= kLineCount) return;
  if (conference_.mixing) Park();
  if (conference_.setUp)
    view_.ShowHint(HintAnchor::kConferenceButton, index, "Click this button to add this person to the conference.",
                   "Invite to conference", HintIcon::kNone);
  // Parking is skipped for the line that is already current, as it would put this same call on
  // hold.
  if (index != currentLine_) {
    Park();
    currentLine_ = index;
  }
  LineSlot& s = slot(index);
  audio_.speaker.Stop();
  AudioSourceRef received = s.line().TakeReceivedAudio();
  // Runs before the speaker starts because it may replace `received` with a wrapped source that
  // feeds the echo suppressor. Started earlier, the speaker would play the far end without giving
  // the suppressor its reference.
  if (!s.intercom) ConnectMicrophone(s, received);
  const Settings& settings = env_.settings;
  audio_.speaker.Start(received, settings.Read(setting::kPlayDevice), ClampLevel(settings.Read(setting::kPlayVolume)));
  SetMark(index, kMarkInCall);
  // The dialled call has connected, so the calling tone's next tick finds nothing to repeat for.
  if (index == lastDialledLine_) lastDialledLine_ = kNoLine;
  Refresh();
}

// Microphone -> echo suppression -> gain control -> the line's send path;
// the far end goes to the speaker through the suppressor's reference.
void PhoneController::ConnectMicrophone(LineSlot& s, AudioSourceRef& received) {
  ConnectMicrophoneTo(s.line().TakeSenderForMicrophone(), received);
}

void PhoneController::ConnectMicrophoneTo(AudioSinkRef chain, AudioSourceRef& farEnd) {
  const Settings& settings = env_.settings;
  // The chain is built from its far end backwards. With both settings on, sound runs from the
  // microphone through the echo suppressor and the gain control to the destination, so the
  // suppressor works on the level as captured.
  if (settings.Read(setting::kUseAgc)) chain = CreateAgc(chain);
  if (settings.Read(setting::kUseEchoCancellation)) {
    AudioSinkRef processorRef = CreateAudioProcessor(env_.clock, echoStore_, audio_.speaker.timing());
    auto* processor = static_cast<AudioProcessor*>(processorRef.get());
    processor->SetDownstream(chain);
    farEnd = WrapReference(processor, farEnd);
    chain = processorRef;
  }
  audio_.microphone.Start(chain, settings.Read(setting::kRecordDeviceDevice), settings.Read(setting::kRecordDeviceChannel),
                          ClampLevel(settings.Read(setting::kRecordVolume)));
}

// ------------------------------------------------------------------ hold

bool PhoneController::Hold() {
  if (HasNormalCurrentCall()) {
    audio_.speaker.Stop();
    audio_.microphone.Stop();
    int index = currentLine_;
    // On failure currentLine_ must still be set, because HangUp finds its call through it. The
    // result is true in both cases, so HoldButton does not go on to pick up another held call.
    if (PutOnHold(slot(index))) {
      SetMark(index, kMarkOnHold);
      currentLine_ = kNoLine;
    } else {
      // A call that has not been answered yet is ended instead.
      HangUp();
    }
    Refresh();
    return true;
  }
  if (conference_.mixing) {
    TakeLocalUserOutOfConference();
    Refresh();
    return true;
  }
  return false;
}

void PhoneController::PickUpOffHold() {
  for (int i = 0; i < kLineCount; ++i) {
    if (slot(i).onHold) {
      Resume(slot(i));
      // Resume has cleared the hold but chosen no line; MakeActive parks any other current call
      // and connects the sound.
      MakeActive(i);
      view_.SetDialText("");
      break;
    }
  }
  Refresh();
}

void PhoneController::HoldButton() {
  if (!Hold()) PickUpOffHold();
}

// -------------------------------------------------------------- recording

void PhoneController::ToggleRecording() {
  if (currentLine_ >= kNoLine) {
    Refresh();  // the button springs back
    return;
  }
  LineSlot& s = slot(currentLine_);
  if (s.recorder->active()) {
    env_.log.Log("Recording Stopped", kLogNormal);
    StopRecording(s);
  } else {
    StartRecording(s);
  }
  Refresh();
}

void PhoneController::StartRecording(LineSlot& s) {
  if (s.recorder->active()) return;
  env_.log.Log("Recording Started", kLogNormal);
  // Built anew for each recording from the current environment. An active recorder was turned away
  // above, so automatic start and the Record button cannot open two outputs for one call.
  const RecordingContext context{env_.clock, env_.settings, env_.log, env_.documentsFolder};
  s.recorder->Start(OpenRecordingOutput(context, RecordingCallName(s.line().remoteName(), s.line().remoteNumber())));
}

void PhoneController::StopRecording(LineSlot& s) { s.recorder->Stop(); }

bool PhoneController::CurrentLineRecording() const {
  // The range test comes first and guards the index, since kNoLine lies just past the last slot.
  return currentLine_ < kNoLine && slots_[static_cast<size_t>(currentLine_)]->recorder->active();
}

std::string PhoneController::RecordingsFolder() {
  return EnsureRecordingsFolder({env_.clock, env_.settings, env_.log, env_.documentsFolder});
}

bool PhoneController::PutOnHold(LineSlot& s) {
  // Tells Hold that the call cannot wait and has to be hung up.
  if (!s.connected) return false;
  if (s.inConference) LeaveConference(s);
  env_.log.Log("Call put on hold", kLogNormal);
  // The source may be empty when the tone file is unusable; the call is put on hold all the same.
  s.line().PlayIntoCall(HoldSource());
  if (!s.line().holdRequested()) s.line().SetHoldRequested(true);
  s.onHold = true;
  return true;
}

AudioSourceRef PhoneController::HoldSource() {
  const Settings& settings = env_.settings;
  if (settings.Read(setting::kUsePelloraServer))
    return OnHoldServerLink::Open(env_.clock, settings.Read(setting::kPelloraServer));
  std::string path = CutText(settings.ReadFolder(kSystemTonesFolder) + "/Hold.wav");
  AudioSourceRef file = OpenWavFile(path);
  // A file that yields no sound is recognised by IsSilent, and the caller then gets an empty
  // source in place of a loop over nothing.
  if (file->IsSilent()) {
    env_.log.Log("Cannot file system file: " + path, kLogError);
    return AudioSourceRef();
  }
  // LoopRegion takes milliseconds while End counts frames: 80000 frames at 8000 per second loop
  // from 0 to 10000 ms.
  return LoopRegion(file, 0, FramesToMs(file->End(), file->sampleRate()));
}

void PhoneController::Resume(LineSlot& s) {
  env_.log.Log("Call picked up off hold", kLogNormal);
  s.onHold = false;
  // Ends the hold sound before the microphone is connected. Neither currentLine_ nor the button's
  // mark changes here, so a caller that wants the call at the loudspeaker follows with MakeActive.
  s.line().StopMedia();
  if (s.line().holdRequested()) s.line().SetHoldRequested(false);
}

// ------------------------------------------------------- keys, settings

void PhoneController::SetDoNotDisturb(bool on) {
  // The atomic flag takes effect for the next INVITE at once; the setting carries the choice to
  // the next start.
  doNotDisturb_.store(on);
  env_.settings.Write(setting::kDoNotDisturb, on);
  if (on)
    env_.log.Log("DO NOT DISTURB turned on. You will not receive incoming calls.", kLogWarning);
  else
    env_.log.Log("DO NOT DISTURB turned off.", kLogNormal);
  Refresh();
}

void PhoneController::SendKey(char c) {
  if (env_.settings.Read(setting::kEnableKeyTone)) audio_.tones.PlayKeyClick();
  // During an intercom call, or with no call, the key goes into the dial box, and the handset
  // shows the resulting text.
  if (HasNormalCurrentCall()) {
    slot(currentLine_).line().SendDigits(std::string(1, c));
  } else {
    view_.TypeIntoDialBox(c);
    if (handset_) handset_->ShowText(view_.DialText());
  }
  Refresh();
}

void PhoneController::SendDigits(const std::string& digits) {
  if (HasNormalCurrentCall() && !digits.empty()) slot(currentLine_).line().SendDigits(digits);
  Refresh();
}

// --------------------------------------------------------- line events

bool PhoneController::OnRing(LineSlot& s, int ringNumber) {
  // Set for calls that ask for automatic answer too. OnIncomingIntercom clears it when it accepts,
  // so a refused one can still count as missed.
  s.rang = true;
  if (s.line().autoAnswer()) {
    OnIncomingIntercom(s);
    Refresh();
    return false;
  }
  if (!HasNormalCurrentCall() && !conference_.mixing && !handsetPresent_) audio_.tones.PlayTone("Ringing", false, true);
  // The notices and the list entry belong to the first ring; the tone above and the handset's ring
  // below repeat with later ones.
  if (ringNumber == 1) {
    const std::string name = s.line().remoteName();
    const std::string number = s.line().remoteNumber();
    SetMark(s.index, kMarkRinging);
    view_.ShowHint(HintAnchor::kLineButton, s.index, name + "\r\n" + number, "", HintIcon::kNone);
    view_.ShowBalloon(name + "\r\n" + number);
    const std::string text = IncomingRecentText(name, number);
    view_.ShowStatusMessage(text, StatusIcon::kNone);
    recent_.AddRecentCall(text, true);
    if (handset_) handset_->ShowText(name);
  }
  if (handset_) handset_->Ring();
  Refresh();
  return false;
}

// An incoming call that asked for automatic answer: answered at once when
// the caller is allowed ("Intercom" "AllowAll", or a "Allow" item found in
// the caller's number), refused otherwise.
void PhoneController::OnIncomingIntercom(LineSlot& s) {
  const Settings& settings = env_.settings;
  bool allowed = settings.Read(setting::kIntercomAllowAll);
  if (!allowed) {
    const std::string list = settings.Read(setting::kIntercomAllow);
    const std::string number = s.line().remoteNumber();
    size_t pos = 0;
    // With the list "201", 305 and the number 3051, the quoted 201 is not found, the blank after
    // the comma is skipped, and 305 matches as part of 3051. A trailing comma puts pos at the
    // list's size, where substr still returns an empty item.
    while (pos <= list.size() && !allowed) {
      while (pos < list.size() && list[pos] == ' ') ++pos;
      size_t comma = list.find(',', pos);
      std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
      // An empty string is found in any number, so an empty item must not reach the search. It
      // ends the list: in 201,,305 the last item is not read.
      if (item.empty()) break;
      if (number.find(item) != std::string::npos) allowed = true;
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  if (!allowed) {
    env_.log.Log("Rejecting intercom call because not on the allow list", kLogInformation);
    s.line().HangUp();
    return;
  }
  EndIntercom(s);
  // Set before the answer, because OnCallConnected uses it to start the pump and MakeActive to
  // leave the microphone unconnected.
  s.intercom = true;
  s.rang = false;
  s.line().Answer();
  view_.ShowHint(HintAnchor::kIntercomButton, s.index, "Press and hold down this button to reply via Intercom", "",
                 HintIcon::kNone);
}

void PhoneController::OnCallConnected(LineSlot& s) {
  // Comes first because AddSlot mixes only connected calls and PutOnHold refuses others.
  s.connected = true;
  if (env_.settings.Read(setting::kRecorderAuto)) StartRecording(s);
  if (s.intercom) StartIntercomPump(s);
  s.connectTime = env_.clock.WallSeconds();
  // A call added to the conference before it connected is mixed now,
  // rather than taking the local audio for itself.
  if (s.inConference)
    AddSlot(s);
  else
    MakeActive(s.index);
  if (s.partner) {
    // The target of an attended transfer answered: the join completes, and
    // the local audio leaves the call it handed on.
    LineSlot& held = *s.partner;
    audio_.speaker.Stop();
    audio_.microphone.Stop();
    // Cleared before Join because the two parties now talk to each other and this phone's
    // loudspeaker and microphone are out of the call.
    if (currentLine_ == s.index) currentLine_ = kNoLine;
    Join(s, held);
  }
  Refresh();
}

void PhoneController::OnPlaybackFailed(LineSlot&) { env_.log.Log("Hold Connection Failed", kLogError); }

void PhoneController::OnCallEnded(LineSlot& s) {
  ++s.callsEnded;
  s.connectTime = 0;
  s.connected = false;
  s.onHold = false;

  view_.CloseHint();
  SetMark(s.index, kMarkIdle);
  // True when the far end hung up on the current call; after a local HangUp no line is current,
  // and this part is skipped.
  if (s.index == currentLine_) {
    audio_.speaker.Stop();
    audio_.microphone.Stop();
    currentLine_ = kNoLine;
    // The tone is left out for an intercom call whose buffered speech has all been sent.
    if (!s.intercom || !IntercomBufferDrained(s)) audio_.tones.PlayTone("Busy", false, false);
    view_.SetDialText("");
  }
  if (s.index == transferLine_) transferLine_ = kNoLine;
  if (s.index == lastDialledLine_) lastDialledLine_ = kNoLine;
  // Asked before LeaveConference takes the slot out below, while the slot still counts as a
  // member.
  if (ConferenceEndsWith(s)) {
    EndConference();
    audio_.tones.PlayTone("Busy", false, false);
  } else {
    view_.ShowStatusMessage("Call disconnected", StatusIcon::kDisconnected);
    // Must precede the clearing of rang further down, which it depends on.
    CheckMissedCall(s);
  }

  EndIntercom(s);
  s.intercom = false;
  s.rang = false;
  StopRecording(s);
  LeaveConference(s);
  ForgetEmptyConference();
  // A consultation call that ends while still waiting to be joined takes the held call with it.
  if (s.partner) {
    s.partner->line().HangUp();
    s.partner = nullptr;
  }
  // A held caller who hung up leaves the consultation call as a call of
  // its own.
  for (auto& other : slots_) {
    if (other->partner == &s) other->partner = nullptr;
  }
  if (!s.pendingDial.empty()) {
    // Moved into a local because PlaceCall clears pendingDial before it uses the text for the
    // status line and the recent list. The dial comes last, so that the clean-up above cannot wipe
    // the new call's state.
    std::string text = std::move(s.pendingDial);
    s.pendingDial.clear();
    PlaceCall(s.index, text);
  }
  Refresh();
}

void PhoneController::CheckMissedCall(LineSlot& s) {
  // Calls that were answered, and outgoing ones, have rang false here.
  if (!s.rang || !env_.settings.Read(setting::kShowMissedCalls)) return;
  view_.ShowBalloon(missed_.Add(s.line().remoteName(), s.line().remoteNumber(), env_.clock.LocalNow()));
}

}  // namespace telvano
