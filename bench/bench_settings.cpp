// Cost of the settings store without a cache: every read opens and parses
// the hive, every write rewrites it under its lock. Also the activity log's
// one open, write and close per message.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/activity_log.h"
#include "foundation/settings_store.h"

namespace {

std::string TempHome() {
  std::string path = (std::filesystem::temp_directory_path() / "telvano-bench-XXXXXX").string();
  if (!mkdtemp(path.data())) std::abort();
  return path;
}

// A hive of the size a configured phone has: six lines, the SIP and
// settings values, a few list entries.
void Fill(const telvano::SettingsStore& store, int values) {
  for (int i = 0; i < values; ++i) {
    store.WriteUserText("Line" + std::to_string(i % 6 + 1), "Value" + std::to_string(i), "some text " + std::to_string(i));
  }
}

void BM_ReadUserInt(benchmark::State& state) {
  std::string home = TempHome();
  telvano::SettingsStore store(telvano::HomePaths::Under(home));
  Fill(store, static_cast<int>(state.range(0)));
  store.WriteUserInt("SIP", "Port", 5069);
  for (auto _ : state) benchmark::DoNotOptimize(store.ReadInt("SIP", "Port", 0));
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReadUserInt)->Arg(20)->Arg(200);

void BM_WriteUserText(benchmark::State& state) {
  std::string home = TempHome();
  telvano::SettingsStore store(telvano::HomePaths::Under(home));
  Fill(store, static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) store.WriteUserInt("Settings", "DoNotDisturb", n++ & 1);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_WriteUserText)->Arg(20)->Arg(200);

void BM_ReadCredential(benchmark::State& state) {
  std::string home = TempHome();
  telvano::SettingsStore store(telvano::HomePaths::Under(home));
  store.WriteUserText("DefaultLine", "ProxyPassword", "secret");
  for (auto _ : state) benchmark::DoNotOptimize(store.ReadUserText("DefaultLine", "ProxyPassword", ""));
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReadCredential);

void BM_LogMessage(benchmark::State& state) {
  std::string home = TempHome();
  telvano::SystemClock clock;
  telvano::ActivityLog log(clock, home + "/Logs");
  for (auto _ : state) log.Log("Registration successful");
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_LogMessage);

}  // namespace

BENCHMARK_MAIN();
