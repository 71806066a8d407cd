#pragma once
// Volumes and the recording input, mapped onto the sound server's mixer.
//
// The user's volumes are decibels ("PlayVolume", "RecordVolume", limited to
// -127..127). On a server they set device levels: a device level runs from
// 0 (silence) to 65535 (the device's full level) and is
// dB x 1424 + 51264 for dB >= -35 (at most 65535), 0 below. Without a
// server (the null and file backends) the same decibels become software
// gain in the player and the recorder (see SoftwareGainQ16), so the
// settings always change what is heard.
//
// Device numbers here are device indices less one: -1 is the system
// default, k the k-th device of the AudioSystem's list. The recording
// sources of an input device are its ports.

#include <cstdint>
#include <string>
#include <vector>

#include "media/device/audio_system.h"

namespace telvano {

class SoundRecorder;

inline constexpr const char* kWindowsRecordMixer = "Windows Record Mixer";
inline constexpr int kMaxRecordSources = 127;
inline constexpr int kRecordSourceListMinimum = 10;
// Unity of the capture's software gain G.
inline constexpr int32_t kRecordGainUnity = 512;
// The highest input volume a mixer is asked for; what a positive
// "RecordVolume" asks beyond it is added as software gain G.
inline constexpr int kMaxMixerInputDb = 10;

// The device level of `db`.
uint32_t MixerLevel(int db);
// The level of a wave-output line for dB + extra: 65535 from 128 dB on, 0
// below -127 dB, else MixerLevel.
uint32_t WaveLineLevel(int dbPlusExtra);
// The software stand-in for a device level of `db`: a Q16 factor
// (65536 = unity) of 10^(db / 20), and 0 (silence) below -35 dB, as the
// device level is.
int64_t SoftwareGainQ16(int db);
// Applies a Q16 gain to samples and keeps them within -0x80000..0x7fff0.
void ApplyGainQ16(int32_t* samples, size_t count, int64_t gainQ16);

// Sets the output volume to `db`. On the default device (-1) that is this
// program's own playback volume (its streams on the server), never the
// device's; on a chosen device it is the device's volume (the wave line
// would get db + extraDb; a sound server has no separate wave line, so
// extraDb only matters without one). Returns false when no mixer took it:
// the caller then applies SoftwareGainQ16(db + extraDb) itself.
bool SetPlayVolume(AudioSystem& audio, int device, int db, int extraDb);

// Switches the input device to recording source `source` (a port) and sets
// its volume to `db`, unmuted. Nothing happens when `device` or `source` is
// negative. False when there is no mixer or the server refused.
bool SetRecordSource(AudioSystem& audio, int device, int source, int db);

// The device number a recording source refers to: index - 1, or the
// system's preferred input device for the default entry (index 0).
int RecordMixerDevice(AudioSystem& audio, int index);

// 0..127 recording sources of the input device.
int CountRecordSources(AudioSystem& audio, int device);
// "Windows Record Mixer" for a negative index, else the source's name
// (empty when there is none).
std::string RecordSourceName(AudioSystem& audio, int device, int source);
// The recording-source list of the option pages: "Windows Record Mixer",
// every source name, then empty entries up to 10 entries in all.
std::vector<std::string> RecordSourceList(AudioSystem& audio, int device);

// Applies "RecordVolume" R (dB) to the input and to the recorder. The
// recorder's software gain G is first set to unity (512). The mixer gets
// min(R, 10) dB on the chosen source (SetRecordSource); a positive R beyond
// 10 dB, which no mixer gives, is added by the recorder as
// G = 512 x 10^((R - 10) / 20). So R is the input gain in decibels over its
// whole range, and G stays 512 for R <= 10. Without a mixer the recorder
// applies the mixer's share in software as well (SoftwareGainQ16).
void ApplyRecordVolume(AudioSystem& audio, SoundRecorder& recorder, int device, int source, int db);

}  // namespace telvano
