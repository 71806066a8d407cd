#pragma once
// A private PulseAudio server for tests: its own runtime folder and socket,
// a null sink "TelvanoTestSink" (8000 Hz mono) whose monitor is a source;
// started and stopped by PID. reason() is non-empty when it could not run,
// so the caller can skip with that reason.

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace telvano::test {

class PulseServer {
 public:
  // `modules`: further modules to load ("module-null-sink sink_name=...").
  explicit PulseServer(const TempDir& dir, const std::vector<std::string>& modules = {});
  const std::string& reason() const { return reason_; }
  std::string address() const { return "unix:" + socket_; }

  // The volume (first channel, 65536 = 100 %) of every playback stream the
  // server plays now, as pactl reports them; empty when pactl failed.
  std::vector<uint32_t> PlaybackStreamVolumes() const;
  // What "pactl <args>" prints; empty when pactl failed.
  std::string Pactl(const std::vector<std::string>& args) const;

 private:
  std::string dir_;
  std::string socket_;
  ChildProcess server_;
  std::string reason_;
};

}  // namespace telvano::test
