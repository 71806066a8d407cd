// Conference mixing cost per second of audio for 2, 4 and 6 members: the
// mixer's passes (pass-size rule, noise floor and speaking flag, one
// personal mix per member) beside two plain reference loops over the same
// sources and sinks: everyone-but-me summed member by member, and the sum
// of all less the member's own. One iteration mixes one second (50 passes
// of 160 frames), so the time per iteration is the cost per second of
// audio; divided by the member count, per member.
//
// BM_MixerAddedDelay runs the mixer thread on the real clock with two
// members that deliver a 20 ms block every 20 ms, as the microphone and a
// line's playout do, and measures how long a block waits between being
// delivered and reaching the other member's sink: the delay the mixer adds
// to a call between two members.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <cstdint>
#include <vector>

#include "media/conference/conference_mix.h"
#include "media/conference/conference_mixer.h"
#include "media/stream/ring_buffer.h"
#include "media/stream/audio_stream.h"

namespace {

using telvano::AudioSinkRef;
using telvano::AudioSource;
using telvano::AudioSourceRef;
using telvano::kMixFrames;

// An endless mono tone at device scale that always has audio waiting.
class ToneSource final : public AudioSource {
 public:
  explicit ToneSource(double hz) : AudioSource(8000, telvano::kDevicePeak, 1) {
    for (int i = 0; i < 8000; ++i)
      data_.push_back(static_cast<int32_t>(telvano::kDevicePeak / 4.0 * std::sin(2 * M_PI * hz * i / 8000)));
  }
  size_t Read(int32_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      out[i] = data_[at_];
      if (++at_ == data_.size()) at_ = 0;
    }
    pos_ += static_cast<int64_t>(count);
    return count;
  }
  int64_t Position() override { return pos_; }
  int64_t End() override { return pos_ + 8000; }

 private:
  std::vector<int32_t> data_;
  size_t at_ = 0;
  int64_t pos_ = 0;
};

struct Members {
  explicit Members(int n) {
    for (int i = 0; i < n; ++i) {
      sources.push_back(AudioSourceRef(new ToneSource(300.0 + 170.0 * i)));
      sinks.push_back(AudioSinkRef(new telvano::CountingSink(8000, 1)));
    }
  }
  std::vector<AudioSourceRef> sources;
  std::vector<AudioSinkRef> sinks;
};

void BM_ConferenceMix(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Members m(n);
  telvano::ConferenceMix mix;
  for (int i = 0; i < n; ++i) mix.Add(i - 1, m.sources[static_cast<size_t>(i)], m.sinks[static_cast<size_t>(i)], 0);
  uint32_t now = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 50; ++pass, now += 20) benchmark::DoNotOptimize(mix.Pass(now));
  }
  state.counters["members"] = n;
}

// Each member's mix added up from the others, one by one.
void BM_ReferenceOthersSummed(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Members m(static_cast<int>(n));
  std::vector<std::array<int32_t, kMixFrames>> in(n);
  std::array<int32_t, kMixFrames> out{};
  for (auto _ : state) {
    for (int pass = 0; pass < 50; ++pass) {
      for (size_t i = 0; i < n; ++i) m.sources[i]->Read(in[i].data(), kMixFrames);
      for (size_t i = 0; i < n; ++i) {
        out.fill(0);
        for (size_t j = 0; j < n; ++j)
          if (j != i)
            for (int k = 0; k < kMixFrames; ++k) out[k] += in[j][k];
        m.sinks[i]->Write(out.data(), kMixFrames);
      }
    }
  }
  state.counters["members"] = static_cast<double>(n);
}

// The sum of everyone, less each member's own.
void BM_ReferenceTotalLessOwn(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Members m(static_cast<int>(n));
  std::vector<std::array<int32_t, kMixFrames>> in(n);
  std::array<int32_t, kMixFrames> total{}, out{};
  for (auto _ : state) {
    for (int pass = 0; pass < 50; ++pass) {
      total.fill(0);
      for (size_t i = 0; i < n; ++i) {
        m.sources[i]->Read(in[i].data(), kMixFrames);
        for (int k = 0; k < kMixFrames; ++k) total[k] += in[i][k];
      }
      for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < kMixFrames; ++k) out[k] = total[k] - in[i][k];
        m.sinks[i]->Write(out.data(), kMixFrames);
      }
    }
  }
  state.counters["members"] = static_cast<double>(n);
}

using Steady = std::chrono::steady_clock;

// Notes when each block number first reaches it (a block's frames all
// carry its number).
class ArrivalSink final : public telvano::AudioSink {
 public:
  explicit ArrivalSink(size_t blocks) : AudioSink(8000, 1), arrived_(blocks) {}
  void Write(const int32_t* frames, size_t count) override {
    const auto now = Steady::now();
    std::lock_guard<std::mutex> guard(mutex_);
    for (size_t i = 0; i < count; ++i) {
      const int32_t block = frames[i] - 1;
      if (block >= 0 && static_cast<size_t>(block) < arrived_.size() && arrived_[block] == Steady::time_point{})
        arrived_[block] = now;
    }
  }
  Steady::time_point arrived(size_t block) {
    std::lock_guard<std::mutex> guard(mutex_);
    return arrived_[block];
  }

 private:
  std::mutex mutex_;
  std::vector<Steady::time_point> arrived_;
};

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The threads of this process.
std::set<std::string> Threads() {
  std::set<std::string> out;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

// CPU time a thread of this process has had, in ms (its schedstat).
double ThreadCpuMs(const std::string& tid) {
  std::ifstream in(std::string("/proc/self/task/").append(tid).append("/schedstat"));
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

void BM_MixerAddedDelay(benchmark::State& state) {
  constexpr size_t kBlocks = 150;  // three seconds
  // 0 members: the feeding alone, without a mixer (the baseline of
  // cpu_percent).
  const bool mixing = state.range(0) > 0;
  const int others = std::max(0, static_cast<int>(state.range(0)) - 2);
  for (auto _ : state) {
    telvano::SystemClock clock;
    telvano::ConferenceMixer mixer(clock);
    telvano::StreamPair talker = telvano::CreateRingBuffer(clock, telvano::kDevicePeak);
    telvano::StreamPair listener = telvano::CreateRingBuffer(clock, telvano::kDevicePeak);
    auto* arrivals = new ArrivalSink(kBlocks);
    AudioSinkRef arrivalsRef(arrivals);
    const std::set<std::string> before = Threads();
    if (mixing) {
      mixer.AddMember(0, talker.source, AudioSinkRef(new telvano::CountingSink(8000, 1)));
      mixer.AddMember(1, listener.source, arrivalsRef);
    }
    // The mixer's thread is the one that AddMember started.
    std::string mixerThread;
    for (const std::string& t : Threads())
      if (!before.count(t)) mixerThread = t;
    // Further members, also delivering in real time.
    std::vector<telvano::StreamPair> more;
    for (int i = 0; i < others; ++i) {
      more.push_back(telvano::CreateRingBuffer(clock, telvano::kDevicePeak));
      mixer.AddMember(2 + i, more.back().source, AudioSinkRef(new telvano::CountingSink(8000, 1)));
    }
    std::vector<Steady::time_point> sent(kBlocks);
    const double cpuStart = ProcessCpuMs();
    const double mixerStart = mixerThread.empty() ? 0 : ThreadCpuMs(mixerThread);
    const auto wallStart = Steady::now();
    std::array<int32_t, kMixFrames> block{}, quiet{};
    auto next = Steady::now();
    for (size_t b = 0; b < kBlocks; ++b) {
      std::this_thread::sleep_until(next);
      block.fill(static_cast<int32_t>(b + 1));
      sent[b] = Steady::now();
      talker.sink->Write(block.data(), kMixFrames);
      listener.sink->Write(quiet.data(), kMixFrames);
      for (telvano::StreamPair& m : more) m.sink->Write(quiet.data(), kMixFrames);
      next += std::chrono::milliseconds(20);
    }
    const double cpuMs = ProcessCpuMs() - cpuStart;
    const double mixerMs = mixerThread.empty() ? 0 : ThreadCpuMs(mixerThread) - mixerStart;
    const double wallMs = std::chrono::duration<double, std::milli>(Steady::now() - wallStart).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double sum = 0, worst = 0;
    size_t counted = 0;
    for (size_t b = 10; b < kBlocks; ++b) {  // past the start
      const Steady::time_point at = arrivals->arrived(b);
      if (at == Steady::time_point{}) continue;
      const double ms = std::chrono::duration<double, std::milli>(at - sent[b]).count();
      sum += ms;
      worst = std::max(worst, ms);
      ++counted;
    }
    state.counters["passes_per_s"] = 1000 * static_cast<double>(mixer.passes()) / wallMs;
    mixer.Clear();
    state.counters["mean_ms"] = counted ? sum / static_cast<double>(counted) : -1;
    state.counters["max_ms"] = worst;
    state.counters["blocks_lost"] = static_cast<double>(kBlocks - 10 - counted);
    // The whole process: the mixer thread and the thread feeding it.
    state.counters["cpu_percent"] = 100 * cpuMs / wallMs;
    // The mixer thread alone, wake-ups included.
    state.counters["mixer_cpu_percent"] = 100 * mixerMs / wallMs;
    state.counters["members"] = mixing ? static_cast<double>(others + 2) : 0;
  }
}

BENCHMARK(BM_MixerAddedDelay)->Arg(0)->Arg(2)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConferenceMix)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceOthersSummed)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceTotalLessOwn)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
