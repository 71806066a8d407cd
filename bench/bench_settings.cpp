// Cost of the settings store. A read looks at the hive with one stat and
// reuses the parsed copy while the file is unchanged; next to it, in the
// same run, the cost of reading and parsing the file for every read (what
// each read cost before the copy was kept). Every write rewrites the file
// under its lock. Also the activity log's one open, write and close per
// message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/activity_log.h"
#include "foundation/settings_store.h"
#include "platform/hive/hive_file.h"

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
  store.WriteUserInt("SIP", "Port", 5069);
  store.WriteUserInt("SIP", "Quality", 50);
  store.WriteUserInt("SIP", "Active", 0);
}

// As a hive is between changes: written a while ago. (A copy read within
// a moment of the file's last change is not reused.)
void Settle(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
}

void BM_ReadUserInt(benchmark::State& state) {
  std::string home = TempHome();
  telvano::SettingsStore store(telvano::HomePaths::Under(home));
  Fill(store, static_cast<int>(state.range(0)));
  Settle(store.paths().userHive);
  for (auto _ : state) benchmark::DoNotOptimize(store.ReadInt("SIP", "Port", 0));
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReadUserInt)->Arg(20)->Arg(200);

// The same read, parsing the whole file each time.
void BM_ReadUserIntParsingEveryTime(benchmark::State& state) {
  std::string home = TempHome();
  telvano::SettingsStore store(telvano::HomePaths::Under(home));
  Fill(store, static_cast<int>(state.range(0)));
  Settle(store.paths().userHive);
  const std::string key = "HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\SIP";
  for (auto _ : state) {
    telvano::platform::HiveDocument doc = telvano::platform::ReadHive(store.paths().userHive);
    benchmark::DoNotOptimize(doc.Get(key, "Port"));
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReadUserIntParsingEveryTime)->Arg(20)->Arg(200);

// The two values an OPTIONS to a line reads ("Quality" and "Active", user
// then machine; no machine hive, as on most desktops).
void BM_OptionsAnswerSettings(benchmark::State& state) {
  std::string home = TempHome();
  telvano::SettingsStore store(telvano::HomePaths::Under(home));
  Fill(store, static_cast<int>(state.range(0)));
  Settle(store.paths().userHive);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.ReadInt("SIP", "Quality", 50));
    benchmark::DoNotOptimize(store.ReadInt("SIP", "Active", 0));
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_OptionsAnswerSettings)->Arg(20)->Arg(200);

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
  Settle(store.paths().userHive);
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
