// CPU cost of recording a call, next to the same call unrecorded, in one
// run: per 20 ms of call both taps get a 160-sample block (as the RTP
// receive thread and the sender do); unrecorded the recorder only looks at
// its flag, recorded it queues, mixes and writes the WAV file. A call has
// 50 such blocks per second, so the share of one core is ns per block x
// 5e-6 %. The link case adds the GSM encoding the recording server gets.
//
// The recorded run also counts the bytes the process hands to the kernel
// (/proc/self/io "wchar") against the size of the finished file: the
// samples are written once, only the 46-byte header again as it grows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "media/codec/gsm0610.h"
#include "phone/recording/call_recorder.h"
#include "phone/recording/recording_file.h"

namespace telvano {
namespace {

class NoLog final : public Logger {
 public:
  void Log(std::string_view, int, LogOrigin) override {}
};

std::vector<int32_t> Tone(double hz) {
  std::vector<int32_t> s(160);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int32_t>(0x7fff0 / 4.0 * std::sin(2 * std::numbers::pi * hz * i / 8000));
  return s;
}

long long WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

std::string TempWav() {
  return (std::filesystem::temp_directory_path() / ("telvano-bench-" + std::to_string(::getpid()) + ".wav")).string();
}

void Call(benchmark::State& state, bool recorded) {
  auto recorder = std::make_shared<CallRecorder>();
  AudioSinkRef received = CallRecorder::ReceivedTap(recorder);
  AudioSinkRef sent = CallRecorder::SentTap(recorder);
  NoLog log;
  const std::string path = TempWav();
  if (recorded) recorder->Start(RecordingFile::Create(path, log));
  const std::vector<int32_t> far = Tone(2000), local = Tone(1000);
  const long long before = WrittenBytes();
  for (auto _ : state) {
    received->Write(far.data(), far.size());
    sent->Write(local.data(), local.size());
  }
  recorder->Stop();
  if (recorded) {
    const long long written = WrittenBytes() - before;
    const auto size = static_cast<double>(std::filesystem::file_size(path));
    state.counters["written_per_file_byte"] = static_cast<double>(written) / size;
    state.counters["file_MB"] = size / 1e6;
    std::filesystem::remove(path);
  }
  state.SetItemsProcessed(state.iterations());
}

void Unrecorded(benchmark::State& state) { Call(state, false); }
void Recorded(benchmark::State& state) { Call(state, true); }

// What the link's thread adds per 20 ms: one GSM frame of the mix.
void LinkEncoding(benchmark::State& state) {
  GsmEncoderState gsm;
  GsmReset(gsm);
  const std::vector<int32_t> mix = Tone(1000);
  uint8_t frame[kGsmFrameBytes];
  for (auto _ : state) {
    GsmEncodeFrame(gsm, mix.data(), frame);
    benchmark::DoNotOptimize(frame[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

// Ten minutes of call each (3000 blocks a minute).
BENCHMARK(Unrecorded)->Iterations(3000 * 10);
BENCHMARK(Recorded)->Iterations(3000 * 10);
BENCHMARK(LinkEncoding);

}  // namespace
}  // namespace telvano

BENCHMARK_MAIN();
