/*
 * Turns a call's start time and the far end's text into the path of a WAV file. The call name
 * passes through a byte filter into a stem, which is then fitted to the folder and numbered
 * against what is already on disk. Nothing is created here, so a name is only taken once the
 * caller opens the file.
 */
#include "phone/recording/recording_names.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/settings_keys.h"

namespace telvano {

namespace {

bool RemovedFromFileName(unsigned char c) {
  if (c < 32 || c >= 127) return true;  // DEL is a control character too
  switch (c) {
    case '"':
    case '*':
    case '.':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// A lookup that fails for another reason, such as a denied permission, also counts as taken.
bool Exists(const std::string& path) {
  std::error_code ec;
  // A dangling link counts: the name is taken.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string RecordingCallName(const std::string& remoteName, const std::string& remoteNumber) {
  return std::string("\"").append(remoteName).append("\" ").append(remoteNumber);
}

std::string RecordingFileStem(const LocalTime& start, const std::string& callName) {
  // The remainders bound each field's width, so a prefix such as "2024-03-07 09-05 " (17
  // characters) fits.
  char date[32];
  std::snprintf(date, sizeof date, "%.4d-%.2d-%.2d %.2d-%.2d ", start.year % 10000, start.month % 100,
                start.day % 100, start.hour % 100, start.minute % 100);
  std::string stem(date);
  for (char c : callName) {
    if (stem.size() >= kMaxRecordingPath) break;
    if (!RemovedFromFileName(static_cast<unsigned char>(c))) stem.push_back(c);
  }
  return stem;
}

std::string RecordingFilePath(const std::string& folder, const std::string& stem) {
  static constexpr std::string_view kExtension = ".wav";
  static constexpr size_t kSuffixRoom = 8;  // " (9999)"
  const size_t fixed = folder.size() + 1 + kExtension.size() + kSuffixRoom;
  if (fixed >= kMaxRecordingPath) return {};
  // A 20-byte folder gives fixed = 33 and room = min(226, 243) = 226; the suffix room is kept back
  // even when no number is needed.
  const size_t room = std::min(kMaxRecordingPath - fixed, kMaxFileNameBytes - kExtension.size() - kSuffixRoom);
  std::string cut = stem.substr(0, std::min(stem.size(), room));
  const std::string base = folder + "/" + cut;
  std::string path = base + std::string(kExtension);
  for (int n = 2; Exists(path) && n <= 9999; ++n) path = base + " (" + std::to_string(n) + ")" + std::string(kExtension);
  return path;
}

std::string RecordingsFolder(const Settings& settings, const std::string& documentsFolder) {
  std::string folder = settings.Read(setting::kRecorderFolder);
  // The loop below stops at one character, so "/" stays the root instead of becoming empty, which
  // means no folder.
  if (folder.empty() && !documentsFolder.empty()) folder = documentsFolder + "/Telvano";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace telvano
