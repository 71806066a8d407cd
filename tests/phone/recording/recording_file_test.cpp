#include "phone/recording/recording_file.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano {
namespace {

struct Header {
  uint32_t riffSize = 0, dataSize = 0, rate = 0;
  uint16_t channels = 0, bits = 0;
};

Header ReadHeader(const std::string& path) {
  const std::string bytes = test::ReadFile(path);
  Header h;
  if (bytes.size() < 46) return h;
  std::memcpy(&h.riffSize, bytes.data() + 4, 4);
  std::memcpy(&h.channels, bytes.data() + 22, 2);
  std::memcpy(&h.rate, bytes.data() + 24, 4);
  std::memcpy(&h.bits, bytes.data() + 34, 2);
  std::memcpy(&h.dataSize, bytes.data() + 42, 4);
  return h;
}

uintmax_t FileSize(const std::string& path) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec);
}

void WriteBlocks(AudioSinkRef& sink, size_t blocks) {
  std::vector<int32_t> block(160);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int32_t>((i % 40) * 16 * 100);
  for (size_t b = 0; b < blocks; ++b) sink->Write(block.data(), block.size());
}

TEST(RecordingFile, HeaderDescribesTheSamplesAtEveryMoment) {
  test::TempDir dir;
  test::MemoryLog log;
  const std::string path = dir.path() + "/call.wav";
  AudioSinkRef file = RecordingFile::Create(path, log);
  ASSERT_FALSE(file->IsSilent());
  // Empty, it is already a complete WAVE file of 0 samples.
  EXPECT_EQ(ReadHeader(path).dataSize, 0u);
  for (size_t block = 1; block <= 150; ++block) {
    WriteBlocks(file, 1);
    const Header h = ReadHeader(path);
    const size_t frames = block * 160;
    // The header follows every 4000 frames and never claims more than the
    // file holds.
    ASSERT_EQ(h.dataSize, frames / 4000 * 4000 * 2) << block;
    ASSERT_EQ(h.riffSize, h.dataSize + 38);
    ASSERT_GE(FileSize(path), 46 + h.dataSize);
    ASSERT_EQ(h.rate, 8000u);
    ASSERT_EQ(h.channels, 1);
    ASSERT_EQ(h.bits, 16);
  }
  file = AudioSinkRef();  // the recording ends
  const Header h = ReadHeader(path);
  EXPECT_EQ(h.dataSize, 150u * 160 * 2);
  EXPECT_EQ(FileSize(path), 46 + h.dataSize);
  EXPECT_TRUE(log.Entries().empty());
  if (test::HaveProgram("soxi")) {
    test::ChildProcess soxi;
    ASSERT_TRUE(soxi.Start({"soxi", "-s", path}, dir.path() + "/soxi.txt"));
    EXPECT_EQ(soxi.WaitExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(test::ReadFile(dir.path() + "/soxi.txt"), "24000\n");
  }
}

TEST(RecordingFile, FullDiskKeepsTheLastCompleteUpdateAndLogsOnce) {
  test::TempDir dir;
  test::MemoryLog log;
  const std::string path = dir.path() + "/call.wav";
  AudioSinkRef file = RecordingFile::Create(path, log);
  ASSERT_FALSE(file->IsSilent());
  // The disk fills after 1.25 s of audio.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 46 + 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteBlocks(file, 150);  // 3 s
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  WriteBlocks(file, 50);  // dropped after the failure
  file = AudioSinkRef();

  const Header h = ReadHeader(path);
  EXPECT_EQ(h.dataSize, 8000u * 2);  // the update at 8000 frames was the last complete one
  EXPECT_EQ(FileSize(path), 46 + h.dataSize);
  std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Unable to write file: " + path);
  EXPECT_EQ(log.Entries()[0].second, kLogError);
}

TEST(RecordingFile, FolderThatCannotBeWrittenIsReported) {
  test::TempDir dir;
  test::MemoryLog log;
  test::WriteFile(dir.path() + "/plain", "a file, not a folder");
  const std::string path = dir.path() + "/plain/call.wav";
  AudioSinkRef file = RecordingFile::Create(path, log);
  EXPECT_TRUE(file->IsSilent());  // the empty holder: writes go nowhere
  WriteBlocks(file, 5);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "1 Unable to open file: " + path);
}

}  // namespace
}  // namespace telvano
