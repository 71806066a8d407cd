#pragma once
// What the phone controller sees of a Line (one of the six SIP user agents)
// and the sink through which a Line reports to the controller.
//
// The Line itself lives in sip/ on top of the engine, the dialogs and the
// RTP session; the phone layer only includes this header, so the Line can
// implement it without reaching up into phone/.
//
// Threads: every operation below is called on the GUI thread, and every
// LineEvents call arrives there (from the Line's reporter or from its call
// media). The readers (state, remoteNumber, ...) may be called at any
// time on the GUI thread; the Line makes what its call thread writes safe
// to read there.

#include <cstdint>
#include <string>

#include "media/call/call_media_events.h"
#include "media/stream/audio_stream.h"

namespace telvano::sip {

// The call state of a Line.
enum class LineState : int32_t {
  kIdle = 0,
  kRinging = 1,          // incoming call ringing
  kCalling = 2,          // outgoing call being set up
  kIntercomCalling = 3,  // outgoing intercom call being set up
  kRemoteRinging = 4,    // the far end is ringing
  kConnected = 5,
};

// The sink a Line calls, on the GUI thread: the events of its calls, and
// (from CallMediaEvents) those of the call's media side. The defaults do
// nothing (OnRing answers false).
class LineEvents : public CallMediaEvents {
 public:
  // Once per ring while an incoming call rings and has not been answered;
  // `ringNumber` counts from 1. Returning true answers the call at once.
  virtual bool OnRing(int ringNumber) {
    (void)ringNumber;
    return false;
  }
  // The call reached the connected state.
  virtual void OnCallConnected() {}
  // The DTMF queue filled by SendDigits has been sent.
  virtual void OnDigitsSent() {}
  // The Line went back to idle (the call ended, was refused or failed).
  virtual void OnCallEnded() {}
};

// The operations of a Line, in the order of its operation table, then the
// fields the controller reads.
class LineInterface {
 public:
  virtual ~LineInterface() = default;

  // Answers an incoming call that has been shown on the GUI thread
  // (logs "Answering call..."); false otherwise.
  virtual bool Answer() = 0;
  // Places a call to `address` (a number, number@host or a name-address);
  // false when the address is refused or the Line is not idle. `intercom`
  // asks the far end to answer by itself.
  virtual bool Dial(const std::string& address, bool intercom) = 0;
  bool Dial(const std::string& address) { return Dial(address, false); }
  // Queues DTMF digits to be sent into the call.
  virtual void SendDigits(const std::string& digits) = 0;
  // Blind transfer of the current call to `address`.
  virtual void Transfer(const std::string& address) = 0;
  // Ends a call, cancels a call being set up, refuses a ringing call.
  virtual void HangUp() = 0;
  // Plays `source` into the call instead of the microphone; when that fails
  // the Line calls OnPlaybackFailed.
  virtual void PlayIntoCall(AudioSourceRef source) = 0;
  // Moves the stream being played forward.
  virtual void SeekPlayback(int64_t ms) = 0;
  // Records the far end into `sink` through the gated recorder (call
  // recording); `lengthMs` is the silence limit.
  virtual void StartGatedRecording(AudioSinkRef sink, int format, int flags, int64_t lengthMs) = 0;
  // The same for an 8000 Hz mono recording on `channel`.
  virtual void StartMonoRecording(AudioSinkRef sink, int channel, int flags, int64_t lengthMs) = 0;
  // Stops whatever is played into or recorded from the call; normal
  // sending resumes.
  virtual void StopMedia() = 0;
  // Stops playback and returns a new send path into the call.
  virtual AudioSinkRef TakeSender() = 0;
  // Stops the gated recording and returns a new stream of the far end.
  virtual AudioSourceRef TakeReceivedAudio() = 0;
  virtual bool IsGatedRecording() = 0;
  // Joins this Line's call with `other`'s (transfer by joining).
  virtual void JoinWith(LineInterface& other) = 0;

  // Stops playback and returns the send path for the local microphone.
  virtual AudioSinkRef TakeSenderForMicrophone() = 0;
  // Installs the sink the Line reports to (nullptr: the Line's default).
  virtual void SetEvents(LineEvents* events) = 0;
  // The sinks that get a copy of every block of received and of sent audio
  // of this Line's calls (call recording); empty holders tap nothing.
  virtual void SetRecordingTaps(AudioSinkRef received, AudioSinkRef sent) {
    (void)received;
    (void)sent;
  }

  // The fields the controller reads.
  virtual LineState state() const = 0;
  // Dial would take a call now: the Line is idle and the end of its last
  // call has been reported through OnCallEnded (until then an idle Line
  // still refuses a new call).
  virtual bool takesNewCall() const { return state() == LineState::kIdle; }
  // Reports now a call end that the call thread has signalled but whose
  // notification has not run yet (OnCallEnded is called from here), so
  // that the Line takes a new call at once. Nothing otherwise.
  virtual void ShowEndedCall() {}
  virtual std::string remoteNumber() const = 0;
  virtual std::string remoteName() const = 0;
  virtual std::string calledUser() const = 0;
  // The incoming INVITE asked for automatic answer.
  virtual bool autoAnswer() const = 0;
  virtual bool holdRequested() const = 0;
  // Writes holdRequested and wakes the call thread with the hold-changed
  // command; it sends the re-INVITE that holds or resumes the far end.
  virtual void SetHoldRequested(bool requested) = 0;
};

}  // namespace telvano::sip
