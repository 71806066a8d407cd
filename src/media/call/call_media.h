#pragma once
// The media side of one call, on top of the call's RTP session: a stream
// played into the call instead of the microphone (hold music, tones), the
// gated recordings of the far end with their pump, silence limit and
// levels, the call recorder's taps on both directions, and the send paths
// and received audio handed to the local sound devices.
//
// Threads: every operation is called on the GUI thread, and every
// CallMediaEvents call arrives there (the pumps report through their own
// message windows). The RTP session outlives this object.

#include <cstdint>

#include "foundation/clock.h"
#include "foundation/gui_loop.h"
#include "media/call/call_media_events.h"
#include "media/rtp/rtp_session.h"
#include "media/stream/audio_stream.h"
#include "media/stream/levels.h"
#include "media/stream/player_listener.h"
#include "media/stream/source_pump.h"

namespace telvano {

// Which gated recording runs.
enum class CallRecording {
  kNone,
  kFarEnd,  // the far end, in the sink's own format
  kMono,    // the far end as 8000 Hz mono for a recording channel
};

// The low byte of a recording's flags is its start threshold in dB (a
// signed byte).
constexpr int RecordingFlagsWithThreshold(int8_t db) { return static_cast<uint8_t>(db); }
constexpr int StartThresholdOf(int flags) { return static_cast<int8_t>(static_cast<uint8_t>(flags & 0xff)); }

// A mono recording given no length takes these: 10 s of silence end it,
// and it starts at any level.
inline constexpr int64_t kMonoDefaultLengthMs = 10000;
inline constexpr int kMonoDefaultFlags = RecordingFlagsWithThreshold(kSilentLevel);

// SeekPlayback keeps this far from the end of what the stream has.
inline constexpr int64_t kSeekEndMarginMs = 1500;

class CallMedia final : private PlayerListener {
 public:
  CallMedia(Clock& clock, GuiLoop& gui, RtpSession& rtp);
  ~CallMedia() override;
  CallMedia(const CallMedia&) = delete;
  CallMedia& operator=(const CallMedia&) = delete;

  // Where the reports go; null reports nothing.
  void SetEvents(CallMediaEvents* events);

  // Stops whatever runs, then pumps `source` into a new sender of the
  // call; OnPlaybackFailed when it cannot start.
  void PlayIntoCall(AudioSourceRef source);
  // Moves the stream being played forward by `ms`, but not closer than
  // kSeekEndMarginMs to the end of what it has (and not before its start).
  void SeekPlayback(int64_t ms);
  // Stops whatever runs, then records the far end into `sink` until
  // `lengthMs` of silence. False when the recorder cannot start (the call
  // is then ended by the owner).
  bool StartGatedRecording(AudioSinkRef sink, int flags, int64_t lengthMs);
  // The same as an 8000 Hz mono recording on `channel` (lengthMs not
  // positive: kMonoDefaultLengthMs and kMonoDefaultFlags). A channel that
  // is not positive records nothing and reports OnMonoRecordingStopped.
  bool StartMonoRecording(AudioSinkRef sink, int channel, int flags, int64_t lengthMs);
  // Stops playback and recording; normal sending resumes.
  void Stop();

  // Stops playback and returns a new send path into the call; the
  // microphone's path first lets the send clock catch up.
  AudioSinkRef TakeSender();
  AudioSinkRef TakeSenderForMicrophone();
  // Stops the gated recording and returns a new stream of the far end.
  AudioSourceRef TakeReceivedAudio();

  bool IsGatedRecording() const;

  // The call recorder's taps on the two directions: every block of audio
  // received from the far end and every block sent to it is also written
  // to them, on the media threads. Replaceable at any time; empty holders
  // tap nothing.
  void SetRecordingTaps(AudioSinkRef received, AudioSinkRef sent);
  bool playing() const { return playing_; }
  CallRecording recording() const { return recording_; }

 private:
  static constexpr int kPlaybackCookie = 1;
  static constexpr int kRecorderCookie = 2;

  bool StartRecorder(AudioSinkRef sink, int flags, int64_t lengthMs);
  void StopPlayback();

  // PlayerListener (GUI thread).
  void Stopped(int cookie) override;
  void Recording(int cookie) override;
  void Paused(int cookie) override;
  void Position(int64_t ms, int cookie) override;
  void Levels(const AudioLevels& levels, int cookie) override;

  Clock& clock_;
  RtpSession& rtp_;
  CallMediaEvents ignoring_;
  CallMediaEvents* events_ = &ignoring_;
  SourcePump playbackPump_;
  GatedRecorderPump recorderPump_;
  AudioSourceRef playbackSource_;
  bool playing_ = false;
  CallRecording recording_ = CallRecording::kNone;
  bool recorderPaused_ = false;
  bool recorderResumed_ = false;
  // During a recording: when the far end last had voice, and the silence
  // after which the recording stops.
  int64_t lastVoiceTime_ = 0;
  int64_t recordingGap_ = 0;
};

}  // namespace telvano
