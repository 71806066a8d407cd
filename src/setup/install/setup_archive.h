#pragma once
// The setup file: the program image followed by the files to install, back
// to back, then the byte count of each item, the byte sum of all items and
// the installer mode marker (all 32-bit little-endian). The items carry no
// names: the item table below, shared by the builder and the installer,
// says where each one goes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvano::install {

inline constexpr uint32_t kInstallerMarker = 0x0F0FF0F0;
inline constexpr uint32_t kUninstallerMarker = 0xF0F00F0F;
inline constexpr uint32_t kProgramMarker = 0x00000000;

// Where an item goes.
enum class ItemFolder {
  kInstallation,        // the installation folder
  kDefaultSystemTones,  // the "Default System Tones" data folder
};

struct InstallItem {
  ItemFolder folder;
  const char* fileName;
  bool compressedAudio;  // stored as MPEG audio Layer III, installed as WAV
};

// In archive order. Item 0 is the program image itself. The manual is one
// HTML file; the window module and the program's icons follow the tones.
inline constexpr InstallItem kInstallItems[] = {
    {ItemFolder::kInstallation, "telvano", false},
    {ItemFolder::kInstallation, "manual.html", false},
    {ItemFolder::kDefaultSystemTones, "Test.wav", true},
    {ItemFolder::kDefaultSystemTones, "Hold.wav", true},
    {ItemFolder::kDefaultSystemTones, "Busy.wav", true},
    {ItemFolder::kDefaultSystemTones, "Ringing.wav", true},
    {ItemFolder::kDefaultSystemTones, "Calling.wav", true},
    {ItemFolder::kDefaultSystemTones, "Dialtone.wav", false},
    {ItemFolder::kInstallation, "telvano-window.so", false},
    {ItemFolder::kInstallation, "telvano.svg", false},
    {ItemFolder::kInstallation, "telvano-48.png", false},
    {ItemFolder::kInstallation, "telvano-128.png", false},
    {ItemFolder::kInstallation, "telvano-256.png", false},
};
inline constexpr size_t kItemCount = std::size(kInstallItems);

// The tail of a setup file: 4·(N+2) bytes.
inline constexpr size_t kTailBytes = 4 * (kItemCount + 2);

struct ArchiveDirectory {
  std::vector<uint32_t> sizes;  // one per item
  uint32_t checksum = 0;
  uint64_t total = 0;  // sum of the sizes
};

// Reads the directory from the last kTailBytes of a file of `fileSize`
// bytes. Nothing when the tail is short, the marker is not the installer's
// or the items would not fit in front of the directory (then the file is
// damaged and installing from it could only fail).
std::optional<ArchiveDirectory> ReadArchiveDirectory(std::span<const uint8_t> tail, uint64_t fileSize);

// The byte sum the checksum is made of, continued over `data`.
uint32_t AddToByteSum(uint32_t sum, std::span<const uint8_t> data);

// The bytes appended after item 0 (the program image, whose own bytes count
// in the checksum): items 1..N-1, the directory, the checksum and the marker.
// `items` holds N entries; item 0's bytes are given as `programImage`.
std::string BuildArchiveTail(std::span<const uint8_t> programImage, const std::vector<std::string>& items);

void AppendWord(std::string& out, uint32_t word);
uint32_t ReadWord(const uint8_t* p);

}  // namespace telvano::install
