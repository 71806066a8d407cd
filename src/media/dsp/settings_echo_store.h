#pragma once
// The echo suppressor's learned values and switch in the settings:
// "AudioProcess"\"NoiseGateBand%d" and "EchoBand%d" (d = 1..3, band 1 the
// high band) and "SIP"\"EchoCancellation" (default on).

#include "foundation/settings.h"
#include "foundation/settings_keys.h"
#include "media/dsp/audio_processor.h"

namespace telvano {

class SettingsEchoStore final : public EchoLearningStore {
 public:
  explicit SettingsEchoStore(const Settings& settings) : settings_(settings) {}

  EchoLearnedValues Load() override {
    EchoLearnedValues v;
    for (int d = 1; d <= kBandCount; ++d) {
      v.noiseGate[d - 1] = settings_.Read(setting::kNoiseGateBand, d);
      v.echo[d - 1] = settings_.Read(setting::kEchoBand, d);
    }
    return v;
  }

  void Save(const EchoLearnedValues& v) override {
    for (int d = 1; d <= kBandCount; ++d) {
      settings_.Write(setting::kNoiseGateBand, d, v.noiseGate[d - 1]);
      settings_.Write(setting::kEchoBand, d, v.echo[d - 1]);
    }
  }

  bool FastCoupling() override { return settings_.Read(setting::kEchoCancellation); }

 private:
  const Settings& settings_;
};

}  // namespace telvano
