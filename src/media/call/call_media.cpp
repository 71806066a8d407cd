#include "media/call/call_media.h"

#include <algorithm>

#include "media/stream/adapters.h"

namespace telvano {

namespace {

// A silence limit from this length on counts as long: the pump then cuts
// its silences at kLongQuietMs and the rest of the limit is measured here
// from the last voice.
constexpr int64_t kLongLimitMs = 6400;
constexpr int64_t kLongQuietMs = 6000;
// Below this length the pump cuts silences at kShortQuietMs; between the
// two, kShortQuietMs before the limit.
constexpr int64_t kShortLimitMs = 800;
constexpr int64_t kShortQuietMs = 400;
// A recording counts as having voice for this long after it starts.
constexpr int64_t kStartVoiceGraceMs = 5000;

int64_t PumpQuietMs(int64_t lengthMs) {
  if (lengthMs >= kLongLimitMs) return kLongQuietMs;
  if (lengthMs < kShortLimitMs) return kShortQuietMs;
  return lengthMs - kShortQuietMs;
}

int64_t RecordingGapMs(int64_t lengthMs) { return lengthMs >= kLongLimitMs ? lengthMs - kLongQuietMs : kShortQuietMs; }

}  // namespace

CallMedia::CallMedia(Clock& clock, GuiLoop& gui, RtpSession& rtp)
    : clock_(clock), rtp_(rtp), playbackPump_(clock, gui), recorderPump_(clock, gui) {
  playbackPump_.SetListener(this, kPlaybackCookie);
  recorderPump_.SetListener(this, kRecorderCookie);
}

CallMedia::~CallMedia() {
  Stop();
  playbackPump_.SetListener(nullptr, 0);
  recorderPump_.SetListener(nullptr, 0);
}

void CallMedia::SetEvents(CallMediaEvents* events) { events_ = events ? events : &ignoring_; }

void CallMedia::StopPlayback() {
  playing_ = false;
  playbackPump_.Stop();
  playbackSource_ = AudioSourceRef();
}

void CallMedia::Stop() {
  // Cleared first, so that the pumps' Stopped reports find nothing to say.
  playing_ = false;
  recording_ = CallRecording::kNone;
  playbackPump_.Stop();
  recorderPump_.Stop();
  playbackSource_ = AudioSourceRef();
}

void CallMedia::PlayIntoCall(AudioSourceRef source) {
  Stop();
  playing_ = true;
  playbackSource_ = source;
  if (!playbackPump_.Start(source, rtp_.CreateSender(false))) {
    playing_ = false;
    playbackSource_ = AudioSourceRef();
    events_->OnPlaybackFailed();
  }
}

void CallMedia::SeekPlayback(int64_t ms) {
  if (!playing_ || !playbackPump_.IsActive()) return;
  AudioSourceRef& source = playbackSource_;
  const int rate = source->sampleRate();
  int64_t target = source->Position() + MsToFrames(ms, rate);
  target = std::min(target, source->End() - MsToFrames(kSeekEndMarginMs, rate));
  playbackPump_.Seek(std::max<int64_t>(target, 0));
}

bool CallMedia::StartRecorder(AudioSinkRef sink, int flags, int64_t lengthMs) {
  lastVoiceTime_ = clock_.NowMs() + kStartVoiceGraceMs;
  recordingGap_ = RecordingGapMs(lengthMs);
  recorderResumed_ = false;
  recorderPaused_ = false;
  AudioSourceRef received = rtp_.ReceivedAudio();
  AudioSourceRef adapted = AdaptSource(received, sink->sampleRate(), sink->channels());
  return recorderPump_.Start(adapted, sink, 0, StartThresholdOf(flags), PumpQuietMs(lengthMs));
}

bool CallMedia::StartGatedRecording(AudioSinkRef sink, int flags, int64_t lengthMs) {
  Stop();
  recording_ = CallRecording::kFarEnd;
  if (StartRecorder(sink, flags, lengthMs)) return true;
  recording_ = CallRecording::kNone;
  return false;
}

bool CallMedia::StartMonoRecording(AudioSinkRef sink, int channel, int flags, int64_t lengthMs) {
  Stop();
  if (lengthMs <= 0) {
    lengthMs = kMonoDefaultLengthMs;
    flags = kMonoDefaultFlags;
  }
  if (channel <= 0) {
    events_->OnMonoRecordingStopped();
    return true;
  }
  recording_ = CallRecording::kMono;
  if (StartRecorder(sink, flags, lengthMs)) return true;
  recording_ = CallRecording::kNone;
  return false;
}

AudioSinkRef CallMedia::TakeSender() {
  StopPlayback();
  return rtp_.CreateSender(false);
}

AudioSinkRef CallMedia::TakeSenderForMicrophone() {
  StopPlayback();
  return rtp_.CreateSender(true);
}

AudioSourceRef CallMedia::TakeReceivedAudio() {
  recording_ = CallRecording::kNone;
  recorderPump_.Stop();
  return rtp_.ReceivedAudio();
}

void CallMedia::SetRecordingTaps(AudioSinkRef received, AudioSinkRef sent) {
  rtp_.SetReceivedTap(std::move(received));
  rtp_.SetSentTap(std::move(sent));
}

bool CallMedia::IsGatedRecording() const { return recording_ == CallRecording::kFarEnd && recorderPump_.IsActive(); }

// ------------------------------------------------------------ pump reports

void CallMedia::Stopped(int cookie) {
  if (cookie == kPlaybackCookie) {
    if (!playing_) return;
    playing_ = false;
    playbackSource_ = AudioSourceRef();
    events_->OnPlaybackFailed();
    return;
  }
  const CallRecording was = recording_;
  recording_ = CallRecording::kNone;
  if (was == CallRecording::kFarEnd) events_->OnRecordingStopped();
  if (was == CallRecording::kMono) events_->OnMonoRecordingStopped();
}

// The recorder recording again after a pause: a Recording report that
// follows a Paused one.
void CallMedia::Recording(int cookie) {
  if (cookie == kRecorderCookie && recorderPaused_) recorderResumed_ = true;
}

void CallMedia::Paused(int cookie) {
  if (cookie != kRecorderCookie) return;
  recorderPaused_ = true;
  recorderResumed_ = false;
}

void CallMedia::Position(int64_t ms, int cookie) {
  if (cookie == kPlaybackCookie) {
    events_->OnPlaybackPosition(ms);
  } else if (recording_ == CallRecording::kFarEnd) {
    events_->OnRecordingPosition(ms);
  }
}

void CallMedia::Levels(const AudioLevels& levels, int cookie) {
  if (cookie == kPlaybackCookie) {
    events_->OnPlaybackLevels(levels);
    return;
  }
  if (recording_ == CallRecording::kNone) return;
  const int64_t now = clock_.NowMs();
  if (recorderResumed_ && !recorderPump_.IsPaused()) {
    lastVoiceTime_ = now;
  } else if (now - lastVoiceTime_ > recordingGap_) {
    recorderPump_.Stop();
    return;
  }
  if (recording_ == CallRecording::kFarEnd) events_->OnRecordingLevel(levels.level[0]);
}

}  // namespace telvano
