#include "phone/recording/call_recorder.h"

#include <algorithm>
#include <cstring>

namespace telvano {

// ---------------------------------------------------------------- ByteQueue

size_t ByteQueue::Push(const void* bytes, size_t count) {
  count = std::min(count, space());
  const auto* in = static_cast<const uint8_t*>(bytes);
  const size_t first = std::min(count, ring_.size() - write_);
  std::memcpy(ring_.data() + write_, in, first);
  std::memcpy(ring_.data(), in + first, count - first);
  write_ = (write_ + count) % ring_.size();
  return count;
}

size_t ByteQueue::PushZeros(size_t count) {
  count = std::min(count, space());
  const size_t first = std::min(count, ring_.size() - write_);
  std::memset(ring_.data() + write_, 0, first);
  std::memset(ring_.data(), 0, count - first);
  write_ = (write_ + count) % ring_.size();
  return count;
}

void ByteQueue::Pop(void* out, size_t count) {
  count = std::min(count, size());
  auto* o = static_cast<uint8_t*>(out);
  const size_t first = std::min(count, ring_.size() - read_);
  std::memcpy(o, ring_.data() + read_, first);
  std::memcpy(o + first, ring_.data(), count - first);
  read_ = (read_ + count) % ring_.size();
}

// ------------------------------------------------------------- the taps

namespace {

class RecorderTap final : public AudioSink {
 public:
  RecorderTap(std::shared_ptr<CallRecorder> recorder, bool received)
      : AudioSink(CallRecorder::kSampleRate, 1), recorder_(std::move(recorder)), received_(received) {}
  void Write(const int32_t* frames, size_t count) override {
    if (received_)
      recorder_->OnReceived(frames, count);
    else
      recorder_->OnSent(frames, count);
  }

 private:
  std::shared_ptr<CallRecorder> recorder_;
  const bool received_;
};

}  // namespace

AudioSinkRef CallRecorder::ReceivedTap(const std::shared_ptr<CallRecorder>& recorder) {
  return MakeSink<RecorderTap>(recorder, true);
}

AudioSinkRef CallRecorder::SentTap(const std::shared_ptr<CallRecorder>& recorder) {
  return MakeSink<RecorderTap>(recorder, false);
}

// -------------------------------------------------------------- recorder

CallRecorder::CallRecorder() = default;

void CallRecorder::Start(AudioSinkRef output) {
  std::lock_guard<std::mutex> guard(lock_);
  received_.queue.Clear();
  sent_.queue.Clear();
  received_.ahead = sent_.ahead = false;
  output_ = std::move(output);
  framesMixed_.store(0);
  active_.store(true);
}

void CallRecorder::Stop() {
  if (!active_.exchange(false)) return;
  AudioSinkRef finished;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const size_t r = received_.queue.size(), s = sent_.queue.size();
    if (r > s) Pad(sent_, r - s);
    if (s > r) Pad(received_, s - r);
    while (MixOnce()) {
    }
    received_.queue.Clear();
    sent_.queue.Clear();
    finished = std::move(output_);
    output_ = AudioSinkRef();
  }
  // The file is finished (or the link ended) outside the lock.
  finished = AudioSinkRef();
}

void CallRecorder::OnReceived(const int32_t* samples, size_t count) { OnSide(received_, sent_, samples, count); }
void CallRecorder::OnSent(const int32_t* samples, size_t count) { OnSide(sent_, received_, samples, count); }

void CallRecorder::OnSide(Side& own, Side& other, const int32_t* samples, size_t count) {
  if (!active_.load() || count == 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (!active_.load()) return;  // stopped while this tap waited
  // In pieces that always fit: after each mix one queue is empty and the
  // other holds at most the 400 ms limit.
  while (count > 0) {
    const size_t n = std::min(count, kMaxMixSamples / 4);
    own.queue.Push(samples, n * kSampleBytes);
    samples += n;
    count -= n;
    const size_t mine = own.queue.size(), theirs = other.queue.size();
    if (mine > theirs && (own.ahead || mine - theirs > kAheadLimitBytes)) {
      Pad(other, mine - theirs);
      own.ahead = true;
    }
    MixOnce();
    other.ahead = false;
  }
}

void CallRecorder::Pad(Side& side, size_t bytes) {
  while (bytes > 0) {
    const size_t piece = std::min(bytes, kPadPieceBytes);
    if (side.queue.PushZeros(piece) < piece) return;
    bytes -= piece;
  }
}

bool CallRecorder::MixOnce() {
  const size_t n = std::min(received_.queue.size(), sent_.queue.size());
  if (n < kSampleBytes) return false;
  const size_t samples = std::min(n / kSampleBytes, kMaxMixSamples);
  received_.queue.Pop(a_.data(), samples * kSampleBytes);
  sent_.queue.Pop(b_.data(), samples * kSampleBytes);
  for (size_t i = 0; i < samples; ++i)
    a_[i] = static_cast<int32_t>(std::clamp<int64_t>(int64_t{a_[i]} + b_[i], -0x80000, 0x7fff0));
  output_->Write(a_.data(), samples);
  framesMixed_.fetch_add(static_cast<int64_t>(samples));
  return true;
}

}  // namespace telvano
