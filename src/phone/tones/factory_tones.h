#pragma once
// The phone's own sounds: the factory tones that fill an empty "System
// Tones" folder, and the key click. They are generated here, so the program
// carries no sound files of its own; resources/tones/ holds the same files
// as written by this generator (a test keeps the two identical).
//
// All are 8000 Hz mono 16-bit PCM WAVE:
//   Ringing   400 + 450 Hz, 0.4 s on, 0.2 s off, 0.4 s on (one ring)
//   Calling   ring-back 440 + 480 Hz, 2 s on, 3 s off
//   Busy      425 Hz, 0.5 s on, 0.5 s off, four times
//   Dialtone  350 + 440 Hz, steady; 2 s that loop without a seam
//   Hold      a short, gentle melody of soft bell tones that loops
//   Test      a rising three-note chime, twice
// Tone bursts start and end with 5 ms ramps so that they do not click.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvano {

inline constexpr int kFactoryToneRate = 8000;

// "Ringing", "Calling", "Busy", "Dialtone", "Hold", "Test".
const std::vector<std::string>& FactoryToneNames();
// The samples of a factory tone; empty for another name.
std::vector<int16_t> FactoryToneSamples(std::string_view name);
// The built-in key click: 12 ms of a decaying 1.8 kHz burst.
std::vector<int16_t> KeyClickSamples();

// A canonical PCM WAVE file (44-byte header) of 16-bit mono samples.
std::string EncodeWave(const std::vector<int16_t>& samples, int sampleRate);

// Writes every factory tone that is missing from `folder` as
// "<name>.wav"; existing files, replaced or edited by the user, are left
// alone. Returns the names written; `failed` (when given) gets the paths
// that could not be written.
std::vector<std::string> InstallFactoryTones(const std::string& folder, std::vector<std::string>* failed = nullptr);

}  // namespace telvano
