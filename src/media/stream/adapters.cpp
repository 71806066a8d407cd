#include "media/stream/adapters.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media/stream/resampler.h"

namespace telvano {

namespace {
constexpr int64_t kUnityGain = int64_t{1} << 24;
constexpr int64_t kMinLoopTurn = 256;
}  // namespace

// --- ChannelAdapter ---------------------------------------------------------

ChannelAdapter::ChannelAdapter(AudioSourceRef inner, int channels) : FilterSource(std::move(inner)) {
  scratch_.resize(kChannelAdapterFrames * static_cast<size_t>(inner_->channels()));
  set_format(sampleRate(), peak(), channels > 0 ? channels : 1);
}

size_t ChannelAdapter::Read(int32_t* frames, size_t count) {
  const int in = inner_->channels(), out = channels();
  size_t done = 0;
  while (done < count) {
    size_t n = std::min(count - done, kChannelAdapterFrames);
    inner_->Read(scratch_.data(), n);
    int32_t* dst = frames + done * out;
    if (in == 2 && out == 1) {
      for (size_t i = 0; i < n; ++i) dst[i] = scratch_[2 * i];
    } else if (in == 1 && out == 2) {
      for (size_t i = 0; i < n; ++i) dst[2 * i] = dst[2 * i + 1] = scratch_[i];
    } else {
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < out; ++c) dst[i * out + c] = scratch_[i * in + (c < in ? c : 0)];
    }
    done += n;
  }
  return count;
}

// --- PeakLimiter ------------------------------------------------------------

PeakLimiter::PeakLimiter(AudioSourceRef inner, int targetPeak)
    : FilterSource(std::move(inner)),
      target_(std::clamp(targetPeak, 1, kMaxLimiterPeak)),
      block_(std::clamp(inner_->sampleRate() / 35, 20, 8192)),
      channelsIn_(inner_->channels()) {
  blocks_.resize(3 * static_cast<size_t>(block_) * channelsIn_);
  set_format(sampleRate(), static_cast<int>(target_), channelsIn_);
}

int64_t PeakLimiter::BlockGain(int64_t peak, int64_t target) {
  if (peak <= target) return kUnityGain;
  return ((target * 512) / ((peak + 64) >> 6)) << 9;
}

void PeakLimiter::ReadBlock(int slot) {
  int32_t* b = blocks_.data() + static_cast<size_t>(slot) * block_ * channelsIn_;
  inner_->Read(b, static_cast<size_t>(block_));
  innerRead_ += block_;
  int64_t peak = 0;
  for (size_t i = 0; i < static_cast<size_t>(block_) * channelsIn_; ++i) {
    int64_t v = b[i];
    peak = std::max(peak, v < 0 ? -v : v);
  }
  blockGain_[slot] = BlockGain(peak, target_);
  recent_[recentNext_] = blockGain_[slot];
  recentNext_ = (recentNext_ + 1) & 3;
}

// At a block boundary: head_ is the block about to be output. The gain
// moves over it towards the lower of its own and the next block's gain, not
// above the average of the four most recent gains. Since the previous move
// ended at or below this block's gain, every frame's gain stays at or below
// the gain of the block it belongs to.
void PeakLimiter::NextBlock() {
  int64_t aim = std::min(blockGain_[head_], blockGain_[(head_ + 1) % 3]);
  int64_t average = (recent_[0] + recent_[1] + recent_[2] + recent_[3]) >> 2;
  aim = std::min(aim, average);
  int64_t difference = aim - gain_;
  gain_ += difference % block_;
  stepPerFrame_ = difference / block_;
  offset_ = 0;
}

void PeakLimiter::StageAll() {
  innerRead_ = inner_->Position();
  recentNext_ = 0;
  for (int slot = 0; slot < 3; ++slot) ReadBlock(slot);
  recent_[3] = blockGain_[0];  // the block "before" the first counts as the first
  recentNext_ = 0;
  head_ = 0;
  gain_ = blockGain_[0];
  staged_ = true;
  NextBlock();
}

size_t PeakLimiter::Read(int32_t* frames, size_t count) {
  if (!staged_) StageAll();
  const int ch = channelsIn_;
  size_t done = 0;
  while (done < count) {
    if (offset_ == block_) {
      ReadBlock(head_);  // the finished block's slot takes the newest block
      head_ = (head_ + 1) % 3;
      NextBlock();
    }
    size_t n = std::min(count - done, static_cast<size_t>(block_ - offset_));
    const int32_t* src = blocks_.data() + (static_cast<size_t>(head_) * block_ + offset_) * ch;
    int32_t* dst = frames + done * ch;
    if (gain_ == kUnityGain && stepPerFrame_ == 0) {
      std::memcpy(dst, src, n * ch * sizeof(int32_t));
    } else {
      for (size_t i = 0; i < n; ++i) {
        gain_ += stepPerFrame_;
        for (int c = 0; c < ch; ++c)
          dst[i * ch + c] = static_cast<int32_t>((static_cast<int64_t>(src[i * ch + c]) * gain_) >> 24);
      }
    }
    offset_ += static_cast<int>(n);
    done += n;
  }
  return count;
}

int64_t PeakLimiter::Position() {
  if (!staged_) return inner_->Position();
  // A live source counts its own frames; otherwise count what was staged,
  // which keeps running through the silence after a file's end.
  int64_t innerPosition = inner_->IsLive() ? inner_->Position() : innerRead_;
  return innerPosition - 3 * static_cast<int64_t>(block_) + offset_;
}

int64_t PeakLimiter::End() {
  int64_t end = inner_->End();
  if (staged_ && inner_->IsLive()) end -= 3 * static_cast<int64_t>(block_);
  return end;
}

void PeakLimiter::Seek(int64_t frame) {
  inner_->Seek(frame);
  staged_ = false;  // restaged (three blocks, gain of the first) on the next Read
}

// --- LoopingSource ----------------------------------------------------------

LoopingSource::LoopingSource(AudioSourceRef inner, int64_t startFrame, int64_t endFrame)
    : FilterSource(std::move(inner)),
      start_(std::max<int64_t>(0, std::min(startFrame, endFrame))),
      end_(std::max<int64_t>(0, std::max(startFrame, endFrame))),
      turnEnd_(end_),
      position_(inner_->Position()) {}

size_t LoopingSource::Read(int32_t* frames, size_t count) {
  const int ch = channels();
  size_t done = 0;
  while (done < count) {
    if (position_ >= turnEnd_) {
      inner_->Seek(start_);
      position_ = start_;
      turnEnd_ = std::max(end_, start_ + kMinLoopTurn);
    }
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count - done), turnEnd_ - position_));
    inner_->Read(frames + done * ch, n);
    position_ += static_cast<int64_t>(n);
    done += n;
  }
  return count;
}

void LoopingSource::Seek(int64_t frame) {
  if (frame < 0) frame = 0;
  // Beyond the loop's end the position lies in a later turn of the loop.
  if (frame >= end_) frame = end_ == start_ ? start_ : start_ + (frame - end_) % (end_ - start_);
  inner_->Seek(frame);
  position_ = frame;
  turnEnd_ = end_;
}

// --- Builders ---------------------------------------------------------------

AudioSourceRef AdaptSource(AudioSourceRef source, int sampleRate, int channels) {
  if (source->IsSilent() || sampleRate <= 0 || channels <= 0) return source;
  const int have = source->channels();
  if (have != channels && !((have == 1 && channels == 2) || (have == 2 && channels == 1))) return source;
  if (channels < have) source = MakeSource<ChannelAdapter>(source, channels);
  if (source->sampleRate() != sampleRate) {
    if (static_cast<int64_t>(sampleRate) * 4 < source->sampleRate())
      source = MakeSource<Resampler>(source, 2 * sampleRate, Resampler::Band::kNarrow);
    source = MakeSource<Resampler>(source, sampleRate, Resampler::Band::kNormal);
  }
  if (source->channels() != channels) source = MakeSource<ChannelAdapter>(source, channels);
  return source;
}

AudioSourceRef LimitSource(AudioSourceRef source, int peak) {
  if (source->peak() > peak) return MakeSource<PeakLimiter>(source, peak);
  return source;
}

AudioSourceRef LoopRegion(AudioSourceRef source, int64_t startMs, int64_t endMs) {
  int rate = source->sampleRate();
  return MakeSource<LoopingSource>(std::move(source), MsToFrames(startMs, rate), MsToFrames(endMs, rate));
}

}  // namespace telvano
