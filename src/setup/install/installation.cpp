/*
 * Installs from a setup file in two phases. Extraction::Run copies the archive's items in order to
 * staged names beside their destinations, decodes the compressed tones and counts the checksum
 * down as it goes; only when that comes out right does Commit rename the staged files into place.
 * RunInstallation then does what needs the final files: tones, markers, the link, the menu entry,
 * the uninstall settings and the logon entry. Run shows its own errors through InstallProgress, so
 * its caller only passes the outcome on.
 */
#include "setup/install/installation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/settings_keys.h"
#include "media/file/mp3_file.h"
#include "platform/fs/files.h"
#include "setup/install/desktop_integration.h"
#include "setup/install/setup_archive.h"

namespace telvano::install {

namespace {

constexpr size_t kCopyBlock = 4096;
constexpr size_t kDecodeFrames = 8192;
constexpr const char* kStagedSuffix = ".installing";
constexpr const char* kToneNames[] = {"Test.wav", "Hold.wav", "Busy.wav", "Ringing.wav", "Calling.wav", "Dialtone.wav"};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void Remove(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string FolderOf(const InstallItem& item, const InstallLocations& where, const std::string& defaultTones) {
  return item.folder == ItemFolder::kInstallation ? where.installFolder : defaultTones;
}

// Lowest byte first: 0x1234 in 2 bytes gives 34 12. The count may be at most 4, the width of the
// value.
void AppendLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Builds the 44-byte header of a 16-bit PCM file. The RIFF size is 36 plus the data because it
// leaves out the first 8 bytes of the file. 8000 Hz mono gives 16000 bytes a second and 2 bytes a
// frame.
std::string WaveHeader(int rate, int channels, uint32_t dataBytes) {
  std::string h = "RIFF";
  AppendLe(h, 36 + dataBytes, 4);
  h += "WAVEfmt ";
  AppendLe(h, 16, 4);
  AppendLe(h, 1, 2);
  AppendLe(h, static_cast<uint32_t>(channels), 2);
  AppendLe(h, static_cast<uint32_t>(rate), 4);
  AppendLe(h, static_cast<uint32_t>(rate * channels * 2), 4);
  AppendLe(h, static_cast<uint32_t>(channels * 2), 2);
  AppendLe(h, 16, 2);
  h += "data";
  AppendLe(h, dataBytes, 4);
  return h;
}

// Decodes the MPEG audio file `mp3` into a 16-bit PCM WAVE file with its
// rate and channel count.
bool DecodeToWave(const std::string& mp3, const std::string& wave) {
  Mp3FileReader reader(mp3);
  if (reader.IsSilent() || reader.sampleRate() <= 0 || reader.channels() <= 0) return false;
  const int channels = reader.channels();
  const int rate = reader.sampleRate();
  // Scales the reader's peak to the 16-bit range: with the fallback of 0x200000 the factor is
  // 1/64, so 6400 becomes 100. A value at the peak itself gives 32768, which the clamp below
  // brings to 32767.
  const double scale = 32768.0 / (reader.peak() > 0 ? reader.peak() : 0x200000);
  File out(std::fopen(wave.c_str(), "wb"));
  if (!out) return false;
  // The length is unknown until decoding ends, so a header with length 0 holds the place and is
  // overwritten at the end.
  std::string header = WaveHeader(rate, channels, 0);
  std::fwrite(header.data(), 1, header.size(), out.get());
  std::vector<int32_t> frames(kDecodeFrames * static_cast<size_t>(channels));
  std::vector<int16_t> samples(frames.size());
  uint64_t dataBytes = 0;
  while (true) {
    const int64_t before = reader.Position();
    if (before >= reader.End()) break;
    // Frames decoded beyond End() are cut off: with 100 left and 8192 read, 100 are kept.
    const size_t got = std::min<size_t>(reader.Read(frames.data(), kDecodeFrames),
                                        static_cast<size_t>(reader.End() - before));
    if (got == 0) break;
    const size_t count = got * static_cast<size_t>(channels);
    for (size_t i = 0; i < count; ++i)
      samples[i] = static_cast<int16_t>(std::clamp<long>(std::lround(frames[i] * scale), -32768, 32767));
    if (std::fwrite(samples.data(), 2, count, out.get()) != count) return false;
    dataBytes += count * 2;
  }
  // The RIFF size, 36 plus the data, has to fit in 32 bits.
  if (dataBytes > 0xffffffffULL - 36) return false;
  header = WaveHeader(rate, channels, static_cast<uint32_t>(dataBytes));
  return std::fseek(out.get(), 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), out.get()) == header.size() &&
         std::fflush(out.get()) == 0;
}

bool AppendMarker(const std::string& path, uint32_t marker) {
  std::string word;
  AppendWord(word, marker);
  File f(std::fopen(path.c_str(), "ab"));
  return f && std::fwrite(word.data(), 1, 4, f.get()) == 4 && std::fflush(f.get()) == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

// Holds the staged files between Run and Commit. Call Run once, and Commit only if it returned
// kInstalled. Staged pairs that were not committed are removed by the destructor, as are the
// temporary MPEG files. The locations and the progress object are held by reference and must
// outlive this one.
class Extraction {
 public:
  Extraction(const InstallLocations& where, InstallProgress& progress) : where_(where), progress_(progress) {}
  ~Extraction() {
    for (const auto& [staged, final] : staged_) Remove(staged);
    for (const std::string& t : temporaries_) Remove(t);
  }

  InstallOutcome Run(const std::string& setupFile, const std::string& defaultTones) {
    File in(std::fopen(setupFile.c_str(), "rb"));
    struct stat st {};
    if (!in || ::fstat(::fileno(in.get()), &st) != 0) return Corrupt();
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    std::array<uint8_t, kTailBytes> tail{};
    // The last 60 bytes (13 sizes, the checksum and the marker) are read first, since the sizes
    // tell where each item ends.
    if (fileSize < kTailBytes || std::fseek(in.get(), static_cast<long>(fileSize - kTailBytes), SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, tail.size(), in.get()) != tail.size())
      return Corrupt();
    std::optional<ArchiveDirectory> directory = ReadArchiveDirectory(tail, fileSize);
    if (!directory) return Corrupt();
    // Back to the start: the items follow one another from byte 0, so plain reads in table order
    // meet each one at its beginning.
    std::fseek(in.get(), 0, SEEK_SET);
    // Starts at the expected byte sum and loses each byte read; unsigned wrap-around keeps this
    // right modulo 2^32. A checksum of 344 with the bytes 100, 200 and 44 goes to 244, 44 and 0.
    uint32_t remainder = directory->checksum;
    uint64_t done = 0;
    std::vector<uint8_t> block(kCopyBlock);
    for (size_t i = 0; i < kItemCount; ++i) {
      const InstallItem& item = kInstallItems[i];
      uint32_t left = directory->sizes[i];
      // An item of size 0 is not in the archive; nothing is staged for it, and a copy already
      // installed stays.
      if (left == 0) continue;
      progress_.SetLine(1, item.fileName);
      const std::string final = FolderOf(item, where_, defaultTones) + "/" + item.fileName;
      std::string target = final + kStagedSuffix;
      // Hold.wav is first written to Hold.wav.mp3.installing and then decoded to
      // Hold.wav.installing, the name that Commit renames.
      if (item.compressedAudio) target = final + ".mp3" + kStagedSuffix;
      File out(std::fopen(target.c_str(), "wb"));
      if (!out) return CannotWrite(final, errno);
      (item.compressedAudio ? temporaries_ : stagedNames_).push_back(target);
      while (left > 0) {
        const size_t want = std::min<size_t>(left, kCopyBlock);
        if (std::fread(block.data(), 1, want, in.get()) != want) return Corrupt();
        for (size_t k = 0; k < want; ++k) remainder -= block[k];
        if (std::fwrite(block.data(), 1, want, out.get()) != want) return CannotWrite(final, errno);
        left -= static_cast<uint32_t>(want);
        done += want;
        // The total is at least the size of this item, so it cannot be 0 here.
        progress_.SetFraction(static_cast<double>(done) / static_cast<double>(directory->total));
        // Asked after each block of up to 4096 bytes, which also lets the page handle its events
        // during the copy.
        if (progress_.Cancelled()) return InstallOutcome::kCancelled;
      }
      // The flush brings late write errors to light while they can still be reported. The file is
      // then closed, because the decoder opens it by name and needs it complete.
      if (std::fflush(out.get()) != 0) return CannotWrite(final, errno);
      out.reset();
      if (item.compressedAudio) {
        progress_.SetLine(1, "Uncompress Audio");
        const std::string wave = final + kStagedSuffix;
        stagedNames_.push_back(wave);
        if (!DecodeToWave(target, wave)) return Corrupt();
        Remove(target);
      }
      staged_.emplace_back(final + kStagedSuffix, final);
    }
    if (remainder != 0) return Corrupt();
    return InstallOutcome::kInstalled;
  }

  // Moves every staged item into place.
  bool Commit() {
    for (const auto& [staged, final] : staged_) {
      if (std::rename(staged.c_str(), final.c_str()) != 0) return false;
    }
    // Cleared only when every rename has succeeded; after a failure the destructor still removes
    // the staged files that were not moved.
    staged_.clear();
    return true;
  }

 private:
  InstallOutcome Corrupt() {
    progress_.ShowError(kInstallErrorTitle, kCorruptSetupText);
    return InstallOutcome::kFailed;
  }
  InstallOutcome CannotWrite(const std::string& path, int error) {
    std::string text = error == ETXTBSY || error == EBUSY
                           ? "Please check you have exited any previous running instances of Telvano and any other "
                             "programs that might be using the file \"" + path +
                                 "\". Then run the installer again.\r\n\r\nInstallation cannot be completed because "
                                 "the file is currently being used."
                           : "Installation cannot be completed because the file \"" + path + "\" cannot be written to.";
    progress_.ShowError(kInstallErrorTitle, text);
    return InstallOutcome::kFailed;
  }

  const InstallLocations& where_;
  InstallProgress& progress_;
  std::vector<std::pair<std::string, std::string>> staged_;  // staged path, final path
  std::vector<std::string> stagedNames_;
  std::vector<std::string> temporaries_;
};

}  // namespace

InstallResult RunInstallation(const std::string& setupFile, const InstallLocations& where, const Settings& settings,
                              InstallProgress& progress) {
  InstallResult result;
  platform::MakeDirectories(where.installFolder, 0755);
  if (!platform::IsDirectory(where.installFolder)) {
    progress.ShowError(kInstallErrorTitle,
                       "To install software you must be logged on as this computer's Administrator. If you are not "
                       "able to do this, ask your computer Administrator to log in and run the setup file again.");
    return result;
  }
  const std::string defaultTones = settings.ReadFolder(kDefaultSystemTonesFolder);
  const std::string systemTones = settings.ReadFolder(kSystemTonesFolder);
  progress.SetLine(0, "Installing Telvano");
  progress.SetLine(1, "Software Licence Terms");

  Extraction extraction(where, progress);
  result.outcome = extraction.Run(setupFile, defaultTones);
  // Run has already shown its error, and a cancelled run needs none.
  if (result.outcome != InstallOutcome::kInstalled) return result;
  if (!extraction.Commit()) {
    progress.ShowError(kInstallErrorTitle, "Installation cannot be completed because the file \"" + where.program() +
                                               "\" cannot be written to.");
    result.outcome = InstallOutcome::kFailed;
    return result;
  }

  // Tones the user replaced in "System Tones" stay.
  for (const char* tone : kToneNames) {
    const std::string mine = systemTones + "/" + tone;
    // This needs the commit done, as the default tones are copied from their final place.
    if (!platform::FileExists(mine)) CopyFile(defaultTones + "/" + tone, mine);
  }
  // The program and its uninstaller copy, each ending in its marker.
  CopyFile(where.program(), where.uninstaller());
  // The uninstaller was copied before this, so that it gets its own marker alone and not the
  // program's followed by its own.
  AppendMarker(where.program(), kProgramMarker);
  AppendMarker(where.uninstaller(), kUninstallerMarker);
  ::chmod(where.program().c_str(), 0755);
  ::chmod(where.uninstaller().c_str(), 0755);
  if (platform::MakeDirectories(where.binFolder, 0755)) {
    const std::string link = where.binFolder + "/telvano";
    // Only a link of ours (or nothing) is replaced: never another program.
    std::error_code error;
    if (std::filesystem::is_symlink(link, error) || !std::filesystem::exists(link, error)) {
      Remove(link);
      std::filesystem::create_symlink(where.program(), link, error);
    }
  }
  InstallMenuEntryAndIcons(where);
  settings.Write(setting::kUninstallDisplayName, "Telvano Uninstall");
  settings.Write(setting::kUninstallString, where.uninstaller());
  // Run at logon for every user; one user's installation starts with that
  // user's logon only, as it cannot reach the others'.
  StoreRunAtLogon(where, RunAtLogon{true, !where.allUsers}, where.program());
  result.program = where.program();
  return result;
}

}  // namespace telvano::install
