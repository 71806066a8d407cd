#pragma once
// The echo suppressor's learned values and switch in the settings store:
// "AudioProcess"\"NoiseGateBand%d" and "EchoBand%d" (d = 1..3, band 1 the
// high band) and "SIP"\"EchoCancellation" (default on).

#include <string>

#include "foundation/settings_store.h"
#include "media/dsp/audio_processor.h"

namespace telvano {

class SettingsEchoStore final : public EchoLearningStore {
 public:
  explicit SettingsEchoStore(const SettingsStore& settings) : settings_(settings) {}

  EchoLearnedValues Load() override {
    EchoLearnedValues v;
    for (int d = 1; d <= kBandCount; ++d) {
      v.noiseGate[d - 1] = settings_.ReadInt("AudioProcess", "NoiseGateBand" + std::to_string(d), 0);
      v.echo[d - 1] = settings_.ReadInt("AudioProcess", "EchoBand" + std::to_string(d), 0);
    }
    return v;
  }

  void Save(const EchoLearnedValues& v) override {
    for (int d = 1; d <= kBandCount; ++d) {
      settings_.WriteInt("AudioProcess", "NoiseGateBand" + std::to_string(d), v.noiseGate[d - 1]);
      settings_.WriteInt("AudioProcess", "EchoBand" + std::to_string(d), v.echo[d - 1]);
    }
  }

  bool FastCoupling() override { return settings_.ReadBool("SIP", "EchoCancellation", true); }

 private:
  const SettingsStore& settings_;
};

}  // namespace telvano
