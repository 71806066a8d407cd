// The controller's conference rules: the user starts a conference on the
// current call, dials the next person (which pauses it: the local user
// leaves the mix while the others go on hearing each other), and adds that
// call with the Conference button, which also brings the local user back.
#include <algorithm>

#include "foundation/settings_keys.h"
#include "media/stream/ring_buffer.h"
#include "phone/phone_controller.h"

namespace telvano {

void PhoneController::StartOrAddToConference() {
  ConferenceState& c = conference_;
  if (c.mixing) {
    view_.ShowHint(HintAnchor::kHangupButton, 0,
                   "You are already in a conference..\r\n\r\n Click this button to end the conference.", "",
                   HintIcon::kNone);
    Refresh();
    return;
  }
  const bool call = HasNormalCurrentCall();
  if (call && !slot(currentLine_).connected) {
    view_.ShowHint(HintAnchor::kDialButton, 0,
                   "Please wait until the call has answered before you add the call to a conference.", "",
                   HintIcon::kNone);
    Refresh();
    return;
  }
  bool started = false;
  if (!c.setUp) {
    if (!call) {
      view_.ShowHint(HintAnchor::kDialButton, 0,
                     "You must have an active call to start a conference.\r\n\r\n Please type the number and click "
                     "here to make a call then click Conference later.",
                     "", HintIcon::kNone);
      Refresh();
      return;
    }
    c.setUp = true;
    c.startTime = env_.clock.WallSeconds();
    env_.log.Log("Conference started", kLogNormal);
    started = true;
  }
  audio_.speaker.Stop();
  audio_.microphone.Stop();
  if (call) {
    AddSlot(slot(currentLine_));
    currentLine_ = kNoLine;
    view_.SetDialText("");
  }
  view_.CloseHint();
  JoinLocalUserToConference();
  c.button = ConferenceButton::kLit;
  // The invitation comes after the persistent bubble was closed, so that
  // it stays up while the user types the next number.
  if (started) ShowConferenceInvitationHint();
  Refresh();
}

void PhoneController::ShowConferenceInvitationHint() {
  view_.ShowHint(HintAnchor::kDialBox, 0, "Type the number of the next person you want to invite to join the conference here.",
                 "Invite to Conference", HintIcon::kNone);
}

// The local user's member: the microphone chain writes into one ring that
// the mixer reads, the mixer writes the local mix into another that the
// speaker plays.
void PhoneController::JoinLocalUserToConference() {
  ConferenceState& c = conference_;
  if (c.mixing) c.mixer.RemoveMember(kLocalMemberId);
  StreamPair microphoneRing = CreateRingBuffer(env_.clock, kDevicePeak);
  StreamPair speakerRing = CreateRingBuffer(env_.clock, kDevicePeak);
  c.mixer.AddMember(kLocalMemberId, microphoneRing.source, speakerRing.sink);
  c.mixing = true;

  AudioSourceRef played = speakerRing.source;
  ConnectMicrophoneTo(microphoneRing.sink, played);
  const Settings& settings = env_.settings;
  audio_.speaker.Start(played, settings.Read(setting::kPlayDevice),
                       std::clamp(settings.Read(setting::kPlayVolume), -127, 127));
}

void PhoneController::TakeLocalUserOutOfConference() {
  audio_.speaker.Stop();
  audio_.microphone.Stop();
  conference_.mixer.RemoveMember(kLocalMemberId);
  conference_.mixing = false;
}

void PhoneController::AddSlot(LineSlot& s) {
  ConferenceState& c = conference_;
  if (s.inConference) c.mixer.RemoveMember(s.index);
  s.inConference = true;
  if (!s.connected) return;  // mixed once it connects
  AudioSourceRef received = s.line().TakeReceivedAudio();
  c.mixer.AddMember(s.index, received, s.line().TakeSenderForMicrophone());
}

void PhoneController::LeaveConference(LineSlot& s) {
  if (!s.inConference) return;
  s.inConference = false;
  conference_.mixer.RemoveMember(s.index);
}

void PhoneController::PauseConference() {
  ConferenceState& c = conference_;
  if (!c.mixing) return;
  TakeLocalUserOutOfConference();
  c.button = ConferenceButton::kBlinking;
  Refresh();
}

void PhoneController::EndConference() {
  ConferenceState& c = conference_;
  if (!c.mixing) return;
  TakeLocalUserOutOfConference();
  if (c.setUp) {
    c.mixer.Clear();
    c.setUp = false;
  }
  for (auto& s : slots_) {
    if (!s->inConference) continue;
    LeaveConference(*s);
    s->onHold = false;
    // A call that has ended already is not hung up again.
    if (s->Busy()) s->line().HangUp();
  }
  c.button = ConferenceButton::kPlain;
  Refresh();
}

void PhoneController::ForgetEmptyConference() {
  ConferenceState& c = conference_;
  if (!c.setUp || c.mixing) return;
  for (auto& s : slots_)
    if (s->inConference) return;
  c.mixer.Clear();
  c.setUp = false;
  c.button = ConferenceButton::kPlain;
}

bool PhoneController::ConferenceEndsWith(LineSlot& s) {
  const ConferenceState& c = conference_;
  return c.mixing && s.inConference && c.mixer.HasMember(s.index) && c.mixer.MemberCount() <= 2;
}

}  // namespace telvano
