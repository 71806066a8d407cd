#include "media/rtp/rtp_playout.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>

namespace telvano {

namespace {

int32_t PeakOf(const int32_t* s, size_t n) {
  int64_t peak = 0;
  for (size_t i = 0; i < n; ++i) peak = std::max<int64_t>(peak, std::llabs(int64_t{s[i]}));
  return static_cast<int32_t>(std::min<int64_t>(peak, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ---- jitter buffer -------------------------------------------------------

void JitterBuffer::Reset(uint32_t now) {
  locked_ = false;
  restartTick_ = now;
  next_ = -1;
  for (Slot& s : slots_) s.inUse = false;
}

void JitterBuffer::Unlock(uint32_t now) {
  locked_ = false;
  restartTick_ = now;
}

bool JitterBuffer::HasFreeSlot() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.inUse; });
}

size_t JitterBuffer::InUse() const {
  return static_cast<size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.inUse; }));
}

JitterBuffer::AcceptResult JitterBuffer::Accept(std::span<const uint8_t> datagram, uint32_t now) {
  auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.inUse; });
  if (free == slots_.end()) return AcceptResult::kNoSlot;
  std::optional<RtpHeader> h = ParseRtpHeader(datagram);
  if (!h) return AcceptResult::kDropped;
  if (!locked_) {
    expectedSsrc_ = h->ssrc;
    expectedSeq_ = h->seq;
    locked_ = true;
  } else if (h->ssrc != expectedSsrc_) {
    // Early in a call the source may change (early media, then the device
    // that answered); later a foreign stream is ignored.
    if (now - restartTick_ >= kSsrcChangeWindowMs) return AcceptResult::kDropped;
    expectedSsrc_ = h->ssrc;
    expectedSeq_ = h->seq;
  }
  Packet& p = free->packet;
  p.header = *h;
  p.length = std::min(datagram.size(), kMaxDatagram);
  std::copy_n(datagram.begin(), p.length, p.bytes.begin());
  free->inUse = true;
  ChooseNext();
  return AcceptResult::kAccepted;
}

void JitterBuffer::ChooseNext() {
  next_ = -1;
  unsigned best = 65536;
  for (size_t i = 0; i < kSlots; ++i) {
    Slot& s = slots_[i];
    if (!s.inUse) continue;
    unsigned distance = static_cast<uint16_t>(s.packet.header.seq - expectedSeq_);
    if (distance >= 65280) {  // up to 256 behind: late or a duplicate
      s.inUse = false;
      continue;
    }
    if (distance < best) {
      best = distance;
      next_ = static_cast<int>(i);
    }
  }
}

const JitterBuffer::Packet& JitterBuffer::Take() {
  Slot& s = slots_[next_];
  s.inUse = false;
  expectedSeq_ = static_cast<uint16_t>(s.packet.header.seq + 1);
  ChooseNext();
  return s.packet;
}

// ---- playout -------------------------------------------------------------

void RtpPlayout::Start(uint32_t now, uint32_t noiseSeed) {
  now_ = now;
  buffer_.Reset(now);
  history_.fill(0);
  historyWrite_ = 0;
  concealCountdown_ = 0;
  concealSpent_ = false;
  pitch_ = 60;
  noise_ = NoiseState{};
  noise_.seed = noiseSeed;
  decoder_.Reset();
  tsKnown_ = false;
  expectedTs_ = 0;
  lastSsrc_ = 0;
  startTick_ = now - 200;
  delivered_ = 0;
  silence_ = true;
  trimmed_ = 0;
}

int32_t RtpPlayout::CurrentLead() {
  int32_t lead = Lead(now_);
  if (lead < -199) {  // a stall: start the clock afresh
    startTick_ = now_;
    delivered_ = 0;
    lead = 0;
  }
  return lead;
}

uint32_t RtpPlayout::Play(uint32_t now, const ReceivePayloadTypes& types) {
  now_ = now;
  // Each pass plays one packet or ends, so this runs at most kSlots + 1 times.
  while (true) {
    int32_t lead = CurrentLead();
    const JitterBuffer::Packet* next = buffer_.Next();
    if (!next) {
      int32_t w = silence_ ? lead - 15 : lead - 40;
      if (w >= 15) return static_cast<uint32_t>(w);
      // Top the output up: comfort noise to where voice that comes next
      // lands at the target lead, concealment to about 70 ms ahead.
      if (silence_) {
        Noise(static_cast<size_t>(std::max(kLeadTargetMs - kFrameMs - lead, 0)) * 8);
      } else {
        Conceal(static_cast<size_t>(30 - w) * 8);
      }
      return 15;
    }
    bool afterGap = next->header.seq != buffer_.expectedSeq();
    if (afterGap) {
      // Wait for the missing packet while enough audio is queued.
      int32_t w = silence_ ? lead - 10 : lead - 50;
      if (w > 5) return static_cast<uint32_t>(w);
    }
    Decode(buffer_.Take(), afterGap, types);
  }
}

void RtpPlayout::Decode(const JitterBuffer::Packet& p, bool afterGap,
                        const ReceivePayloadTypes& types) {
  const RtpHeader& h = p.header;
  if (!tsKnown_ || h.ssrc != lastSsrc_) {
    expectedTs_ = h.timestamp;
    lastSsrc_ = h.ssrc;
    tsKnown_ = true;
  }
  int32_t gapSamples = static_cast<int32_t>(h.timestamp - expectedTs_);
  int32_t lead = CurrentLead();
  if (gapSamples > 0 && 125 - lead > 0) {
    gapSamples = std::min(gapSamples, (125 - lead) * 8);
    if (afterGap && !silence_) {
      Conceal(static_cast<size_t>(gapSamples));
    } else {
      // Noise only up to where the voice that follows lands at the target
      // lead (leaving comfort noise tops it up there if need be).
      const size_t noise = static_cast<size_t>(gapSamples / 2);
      const size_t room = static_cast<size_t>(std::max(0, kLeadTargetMs - kFrameMs - lead)) * 8;
      trimmed_ += noise - std::min(noise, room);
      Noise(std::min(noise, room));
      silence_ = true;
    }
  }
  expectedTs_ = h.timestamp;

  std::span<const uint8_t> payload = RtpPayload(p.datagram());
  uint8_t pt = h.payloadType;
  if (pt == 3) {
    for (size_t at = 0; at + 33 <= payload.size(); at += 33) {
      decoder_.DecodeGsm(payload.subspan(at, 33), decoded_.data());
      DeliverDecoded(decoded_.data(), 160);
      expectedTs_ += 160;
    }
  } else if (pt == 0 || pt == 8) {
    size_t n = std::min(payload.size(), kMaxBlock);
    if (n == 0) return;
    if (pt == 0) {
      decoder_.DecodeUlaw(payload.first(n), decoded_.data());
    } else {
      decoder_.DecodeAlaw(payload.first(n), decoded_.data());
    }
    DeliverDecoded(decoded_.data(), n);
    expectedTs_ += static_cast<uint32_t>(n);
  } else if (pt == types.g726) {
    for (size_t at = 0; at < payload.size(); at += 160) {
      size_t n = std::min<size_t>(160, payload.size() - at);
      decoder_.DecodeG726(payload.subspan(at, n), decoded_.data());
      DeliverDecoded(decoded_.data(), 2 * n);
      expectedTs_ += static_cast<uint32_t>(2 * n);
    }
  } else if (pt == types.cn || pt == 13) {
    silence_ = true;
  }
}

size_t RtpPlayout::ExcessSamples(size_t count) {
  const int64_t after = int64_t{CurrentLead()} + static_cast<int64_t>(count / 8);
  if (after <= kLeadTargetMs + kLeadSlackMs) return 0;
  return std::min(count, static_cast<size_t>(after - kLeadTargetMs) * 8);
}

void RtpPlayout::DeliverDecoded(int32_t* samples, size_t count) {
  if (!silence_ && concealCountdown_ <= 0 && PeakOf(samples, count) < kQuietPeak) {
    // Silence sent as voice (a sender without comfort noise): what is
    // beyond the target lead is left out, the rest plays.
    const size_t excess = ExcessSamples(count);
    trimmed_ += excess;
    count -= excess;
    concealSpent_ = false;
    if (count == 0) return;
  }
  if (silence_) {
    // Leaving comfort noise: the voice lands at the target lead, topped up
    // with noise where less is queued. (Pausing here would not help: the
    // voice plays after all the noise already queued, whenever it is
    // delivered.)
    const int32_t lead = CurrentLead();
    const int32_t landing = kLeadTargetMs - static_cast<int32_t>(count / 8);
    if (lead < landing) Noise(static_cast<size_t>(landing - lead) * 8);
    silence_ = false;
  }
  if (concealCountdown_ > 0) CrossFade(samples, count);
  Deliver(samples, count, PlayoutKind::kVoice);
  AppendHistory(samples, count);
  concealCountdown_ = 0;
  concealSpent_ = false;
}

void RtpPlayout::Deliver(const int32_t* samples, size_t count, PlayoutKind kind) {
  output_.Deliver(samples, count, kind);
  delivered_ += static_cast<uint32_t>(count);
}

void RtpPlayout::AppendHistory(const int32_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) history_[historyWrite_++] = samples[i];
}

void RtpPlayout::Conceal(size_t count) {
  count = std::min(count, kMaxBlock);
  if (count == 0) return;
  if (concealCountdown_ <= 0 && !concealSpent_) {
    // The pitch period that best repeats the recent past, weighting the
    // newest samples most; the smallest period wins ties.
    int64_t best = std::numeric_limits<int64_t>::max();
    for (int period = 40; period <= 89; ++period) {
      int64_t sum = 0;
      for (int j = 1; j <= 59; ++j) {
        int64_t a = history_[static_cast<uint8_t>(historyWrite_ - j)];
        int64_t b = history_[static_cast<uint8_t>(historyWrite_ - j - period)];
        sum += (81 - j) * std::llabs(a - b);
      }
      if (sum < best) {
        best = sum;
        pitch_ = static_cast<uint8_t>(period);
      }
    }
    concealCountdown_ = kConcealLength;
  }
  for (size_t i = 0; i < count; ++i) {
    int32_t v = 0;
    if (concealCountdown_ > 0) {
      --concealCountdown_;
      v = static_cast<int32_t>(int64_t{concealCountdown_} *
                               history_[static_cast<uint8_t>(historyWrite_ - pitch_)] / 2000);
      if (concealCountdown_ == 0) concealSpent_ = true;
    }
    fill_[i] = v;
    history_[historyWrite_++] = v;
  }
  Deliver(fill_.data(), count, PlayoutKind::kConcealment);
}

void RtpPlayout::CrossFade(int32_t* samples, size_t count) {
  size_t n = std::min<size_t>(count, 40);
  int countdown = concealCountdown_;
  for (size_t i = 0; i < n; ++i) {
    // The concealment as it would have gone on (the period is at least 40,
    // so these history samples are all already written).
    int64_t c = 0;
    if (countdown > 0) {
      --countdown;
      c = int64_t{countdown} *
          history_[static_cast<uint8_t>(historyWrite_ + i - pitch_)] / 2000;
    }
    int64_t k = static_cast<int64_t>(i);
    int64_t len = static_cast<int64_t>(n);
    samples[i] = static_cast<int32_t>((k * samples[i] + (len - k) * c) / len);
  }
  concealCountdown_ = 0;
}

int32_t RtpPlayout::NoiseSample() {
  NoiseState& s = noise_;
  if (!s.initialised) {
    std::minstd_rand draw(s.seed);
    for (uint8_t& b : s.table) b = static_cast<uint8_t>(draw());
    s.position = 0;
    s.tableIndex = 0;
    s.mask = 0;
    s.previous = 0;
    s.initialised = true;
  }
  if (s.position >= 128) {
    s.mask = s.table[s.tableIndex];
    s.position = s.mask & 0x3F;
    s.tableIndex = (s.tableIndex + 1) & 0x7F;
  }
  int32_t value = (s.table[s.position] ^ s.mask) + (s.previous >> 1) - 127;
  ++s.position;
  s.previous = value;
  return value;
}

void RtpPlayout::Noise(size_t count) {
  while (count > 0) {
    size_t n = std::min(count, kMaxBlock);
    for (size_t i = 0; i < n; ++i) fill_[i] = NoiseSample();
    if (concealCountdown_ > 0) CrossFade(fill_.data(), n);
    concealSpent_ = false;
    Deliver(fill_.data(), n, PlayoutKind::kComfortNoise);
    count -= n;
  }
}

}  // namespace telvano
