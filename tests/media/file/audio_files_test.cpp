/*
 * Exercises the WAV and MP3 readers and the WAV writer on real files in a temporary directory. WAV
 * inputs are written by the tested writer, assembled byte by byte or encoded by sox; MP3 inputs
 * come from sox and lame, and tests that need those programs are skipped without them. Most checks
 * follow one path: open, look at flags, read blocks until Position reaches End, then compare
 * samples or measure pitch and peak. Lengths and positions count frames, whereas buffers hold
 * interleaved samples, so buffer sizes are multiplied by the channel count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media/file/mp3_file.h"
#include "media/file/wav_file.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::TempDir;

// A little-endian header field of `size` bytes at `at` (read byte by byte:
// the fields of a file's bytes are not aligned for their types).
uint32_t LeField(const std::string& bytes, size_t at, size_t size) {
  uint32_t v = 0;
  // The cast through uint8_t matters where char is signed: 0xFF would otherwise extend to
  // 0xFFFFFFFF and overwrite the higher bytes. at() throws on a field beyond the end.
  for (size_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
  return v;
}
uint32_t Le32(const std::string& bytes, size_t at) { return LeField(bytes, at, 4); }
uint16_t Le16(const std::string& bytes, size_t at) { return static_cast<uint16_t>(LeField(bytes, at, 2)); }

// End is asked again on each pass, so a length that changes while reading is followed. The limit
// counts samples, not frames, and is checked between blocks, so the result may exceed it by up to
// one block.
std::vector<int32_t> ReadAll(AudioSource& s, size_t limit = 10000000) {
  std::vector<int32_t> out;
  std::vector<int32_t> buf(4096 * s.channels());
  while (s.Position() < s.End() && out.size() < limit) {
    size_t n = static_cast<size_t>(std::min<int64_t>(4096, s.End() - s.Position()));
    s.Read(buf.data(), n);
    out.insert(out.end(), buf.begin(), buf.begin() + n * s.channels());
  }
  return out;
}

// Frequency of channel `ch` from its rising zero crossings.
double Frequency(const std::vector<int32_t>& samples, int channels, int rate, int ch = 0) {
  // A crossing counts only after the signal has dropped below -threshold, so noise around zero is
  // not counted twice. The threshold is a quarter of the channel's peak. For example, 11 crossings
  // spanning 182 frames at 8000 Hz are 10 periods, or about 440 Hz.
  int crossings = 0;
  size_t first = 0, last = 0;
  int32_t threshold = 0;
  for (size_t i = ch; i < samples.size(); i += channels) threshold = std::max(threshold, std::abs(samples[i]) / 4);
  bool below = true;
  for (size_t i = ch; i < samples.size(); i += channels) {
    int32_t v = samples[i];
    if (below && v > threshold) {
      if (crossings == 0) first = i / channels;
      last = i / channels;
      ++crossings;
      below = false;
    } else if (v < -threshold) {
      below = true;
    }
  }
  // Silence or a lone crossing gives 0, which also keeps last - first from being a zero divisor.
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Copies exactly four characters and ignores the terminator, so the id must have at least four.
void Put(std::vector<uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}
// Taking ints lets character literals and values above 127 stand in one list.
void Bytes(std::vector<uint8_t>& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Writes the 16 basic bytes whatever size says. A larger size is filled up with zeros, while a
// smaller one changes only the stated length, which is how a chunk that claims 14 bytes is made.
void PutFmt(std::vector<uint8_t>& b, uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, uint32_t size = 16) {
  Put(b, "fmt ");
  Put32(b, size);
  Put16(b, tag);
  Put16(b, ch);
  Put32(b, rate);
  Put32(b, rate * ch * bits / 8);
  Put16(b, static_cast<uint16_t>(ch * bits / 8));
  Put16(b, bits);
  for (uint32_t i = 16; i < size; ++i) b.push_back(0);
}

TEST(WavFileTest, WriterHeaderAndRoundTrip) {
  TempDir dir;
  const std::string path = dir / "a.wav";
  {
    AudioSinkRef w = CreateWavFile(path, 8000, 2);
    ASSERT_FALSE(w->IsSilent());
    // Samples are 16-bit values with four extra low bits, so 16 is one step and 0x7fff0 is the
    // top. The two values far outside that range are there to be clipped, to 0x7fff0 and -0x80000.
    std::vector<int32_t> frames = {0, 16, -16, 0x7fff0, 0x7ffffff, -0x7ffffff, 100 * 16, -100 * 16};
    w->Write(frames.data(), 4);
    // While recording both sizes read "unknown".
    std::string h = test::ReadFile(path);
    ASSERT_GE(h.size(), 46u);
    EXPECT_EQ(0xFFFFFFFFu, Le32(h, 4));
    EXPECT_EQ(0xFFFFFFFFu, Le32(h, 42));
  }
  // Leaving the block destroyed the writer, which put the final sizes in the header.
  std::string f = test::ReadFile(path);
  ASSERT_EQ(46u + 16u, f.size());
  EXPECT_EQ("RIFF", f.substr(0, 4));
  // The RIFF size leaves out the first 8 bytes: 46 + 16 - 8 = 54.
  EXPECT_EQ(16u + 38u, Le32(f, 4));
  EXPECT_EQ("WAVEfmt ", f.substr(8, 8));
  // An 18-byte format body puts the "data" tag at 12 + 8 + 18 = 38, its size at 42 and the samples
  // at 46.
  EXPECT_EQ(18u, Le32(f, 16));
  EXPECT_EQ(2, Le16(f, 22));
  // Bytes per second: 8000 frames of 2 channels with 2 bytes each.
  EXPECT_EQ(32000u, Le32(f, 28));
  EXPECT_EQ("data", f.substr(38, 4));
  EXPECT_EQ(16u, Le32(f, 42));

  AudioSourceRef r = OpenWavFile(path);
  ASSERT_EQ(kAudioValid, r->flags());
  EXPECT_EQ(8000, r->sampleRate());
  EXPECT_EQ(2, r->channels());
  EXPECT_EQ(4, r->End());
  EXPECT_FALSE(r->IsLive());
  std::vector<int32_t> got = ReadAll(*r);
  EXPECT_EQ((std::vector<int32_t>{0, 16, -16, 0x7fff0, 0x7fff0, -0x80000, 1600, -1600}), got);
}

TEST(WavFileTest, ListChunksAnd8BitValues) {
  TempDir dir;
  std::vector<uint8_t> b;
  Put(b, "RIFF");
  Put32(b, 0);  // not relied on
  Put(b, "WAVE");
  Put(b, "LIST");
  Put32(b, 5);  // odd: padded by one byte
  Bytes(b, {'I', 'N', 'F', 'O', 'x', 0});
  PutFmt(b, 1, 1, 11025, 8, 18);
  Put(b, "LIST");
  Put32(b, 4);
  Put(b, "INFO");
  Put(b, "data");
  Put32(b, 3);
  Bytes(b, {0x80, 0x00, 0xFF});
  WriteBytes(dir / "l.wav", b);
  AudioSourceRef r = OpenWavFile(dir / "l.wav");
  ASSERT_EQ(kAudioValid, r->flags());
  EXPECT_EQ(11025, r->sampleRate());
  EXPECT_EQ(3, r->End());
  // 8-bit WAV samples are unsigned with 0x80 as zero: 0x00 becomes -128 << 12, which is -0x80000,
  // and 0xFF becomes 127 << 12.
  EXPECT_EQ((std::vector<int32_t>{0, -0x80000, 127 << 12}), ReadAll(*r));
  // Reading before the start gives leading silence, then the samples.
  r->Seek(-2);
  std::vector<int32_t> buf(4);
  r->Read(buf.data(), 4);
  // The first two zeros are the silence before the start; the third is the real first sample, 0x80
  // in the file.
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, -0x80000}), buf);
}

TEST(WavFileTest, GrowingFileIsLiveUntilFinished) {
  TempDir dir;
  const std::string path = dir / "rec.wav";
  AudioSinkRef w = CreateWavFile(path, 8000, 1);
  std::vector<int32_t> frames(800, 0x1000);
  w->Write(frames.data(), 800);
  static_cast<WavFileWriter*>(w.get())->UpdateHeader();  // not yet: keep it "recording"
  w.reset();
  // A recording in progress: both sizes unknown.
  AudioSinkRef w2 = CreateWavFile(path, 8000, 1);
  // Creating the same path again starts the recording over, so these 800 frames are the whole
  // content and End reads 800, not 1600.
  w2->Write(frames.data(), 800);
  // Flushes all open C output streams, so that the reader opened next finds the header on disk.
  std::fflush(nullptr);
  AudioSourceRef r = OpenWavFile(path);
  ASSERT_EQ(kAudioValid, r->flags());
  EXPECT_TRUE(r->IsLive());
  std::vector<int32_t> buf(800);
  // The writer's data reaches the file when it flushes; Truncate flushes.
  w2->Truncate(800);
  // The reader stays open throughout; End follows the growing file, first to 800 and later to
  // 1200, without reopening.
  EXPECT_EQ(800, r->End());
  r->Read(buf.data(), 800);
  EXPECT_EQ(0x1000, buf[799]);
  w2->Write(frames.data(), 400);
  w2->Truncate(1200);
  EXPECT_EQ(1200, r->End());
  EXPECT_TRUE(r->IsLive());
  w2.reset();  // final header
  // The reader was opened while the sizes were unknown, and must notice the final header by
  // itself.
  EXPECT_FALSE(r->IsLive());
  EXPECT_EQ(1200, r->End());
}

TEST(WavFileTest, TruncateCutsBackButNeverForward) {
  TempDir dir;
  const std::string path = dir / "t.wav";
  {
    AudioSinkRef w = CreateWavFile(path, 8000, 1);
    std::vector<int32_t> frames(1000, 0x100);
    w->Write(frames.data(), 1000);
    w->Truncate(2000);  // beyond: nothing
    w->Truncate(600);
    w->Truncate(700);  // beyond the new length: nothing
    // Writing resumes at the cut, not at the old end: 600 + 10 frames remain.
    w->Write(frames.data(), 10);
  }
  EXPECT_EQ(46u + 610u * 2u, test::ReadFile(path).size());
  AudioSourceRef r = OpenWavFile(path);
  EXPECT_EQ(610, r->End());
}

TEST(WavFileTest, MalformedFilesReadSafely) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t flags;
  };
  // Builds a file up to the end of its format chunk. Cases that need a data chunk append their
  // own, so the bare result is itself the "no data" case.
  auto header = [](uint32_t fmtSize, uint16_t ch, uint32_t rate) {
    std::vector<uint8_t> b;
    Put(b, "RIFF");
    Put32(b, 100);
    Put(b, "WAVE");
    PutFmt(b, 1, ch, rate, 16, fmtSize);
    return b;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, kAudioInvalidFormat});
  cases.push_back({"riff only", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, kAudioInvalidFormat});
  {
    auto b = header(16, 1, 8000);
    // Leaves 10 of the 16 format bytes that the chunk announces.
    b.resize(b.size() - 6);  // cut inside the format
    cases.push_back({"truncated fmt", b, kAudioInvalidFormat});
  }
  cases.push_back({"fmt too small", header(14, 1, 8000), kAudioInvalidFormat});
  // All 9000 bytes really are present, so it is the size itself that must be refused, not a short
  // file.
  cases.push_back({"fmt too large", header(9000, 1, 8000), kAudioInvalidFormat});
  cases.push_back({"no data", header(16, 1, 8000), kAudioInvalidFormat});
  {
    auto b = header(16, 0, 8000);
    Put(b, "data");
    Put32(b, 0);
    cases.push_back({"zero channels", b, kAudioInvalidFormat});
  }
  {
    auto b = header(16, 1, 200000);
    Put(b, "data");
    Put32(b, 0);
    cases.push_back({"rate too high", b, kAudioInvalidFormat});
  }
  {
    auto b = header(16, 1, 8000);
    Put(b, "junk");
    Put32(b, 0x7FFFFFF0);  // absurd size skips past the end
    cases.push_back({"absurd chunk", b, kAudioInvalidFormat});
  }
  {
    auto b = header(16, 1, 8000);
    Put(b, "data");
    Put32(b, 0x7FFFFFF0);  // claims far more than the file holds
    // Two whole 16-bit samples and half of a third; the stated size would promise about a billion.
    Bytes(b, {1, 0, 2, 0, 3});
    cases.push_back({"absurd data", b, kAudioValid});
  }
  {
    auto b = header(16, 1, 8000);
    Put(b, "odd!");
    Put32(b, 3);
    // Three bytes and the pad byte. A reader that skipped only three would look for "data" one
    // byte too early and miss it.
    Bytes(b, {1, 2, 3, 0});
    Put(b, "data");
    Put32(b, 4);
    Bytes(b, {1, 0, 2, 0});
    cases.push_back({"odd chunk", b, kAudioValid});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / "m.wav", c.bytes);
    AudioSourceRef r = OpenWavFile(dir / "m.wav");
    EXPECT_EQ(c.flags, r->flags());
    std::vector<int32_t> buf(64, 7);
    // Seek and Read are also called on sources that failed to open, as those must tolerate them
    // too.
    r->Seek(1);
    r->Read(buf.data(), 16);  // never past what the file holds
    EXPECT_LE(r->End(), 4);
  }
  EXPECT_EQ(kAudioFileNotOpened, OpenWavFile(dir / "missing.wav")->flags());
}

TEST(WavFileTest, CompressedWaveDecodesThroughPlatformDecoder) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  // One encoding per pass, each overwriting the same path.
  const char* encodings[] = {"-e u-law -b 8", "-e a-law -b 8", "-e ima-adpcm -b 4", "-e ms-adpcm -b 4", "-e gsm-full-rate"};
  for (const char* e : encodings) {
    SCOPED_TRACE(e);
    const std::string path = dir / "c.wav";
    // -R -D: no random dither, so the encoded file is the same on every run.
    ASSERT_EQ(0, Shell(std::string("sox -R -D -n -r 8000 -c 1 ") + e + " " + path + " synth 1 sine 440 vol 0.5"));
    AudioSourceRef r = OpenWavFile(path);
    ASSERT_EQ(kAudioValid, r->flags());
    EXPECT_EQ(8000, r->sampleRate());
    // The block-based encodings work in groups of samples, so the length may differ from one
    // second's 8000 frames.
    EXPECT_NEAR(8000, r->End(), 400);
    std::vector<int32_t> s = ReadAll(*r);
    EXPECT_NEAR(440, Frequency(s, 1, 8000), 10);  // GSM is coarse
    int32_t peak = 0;
    for (int32_t v : s) peak = std::max(peak, std::abs(v));
    // The tone was made at half of full scale; a third leaves room for coding loss.
    EXPECT_GT(peak, 0x7fff0 / 3);
  }
  // A format no decoder knows.
  std::vector<uint8_t> b;
  Put(b, "RIFF");
  Put32(b, 100);
  Put(b, "WAVE");
  // The format chunk is well formed and only its tag is unknown, so the result is a missing
  // decoder rather than an invalid format.
  PutFmt(b, 0x1234, 1, 8000, 4, 20);
  Put(b, "data");
  Put32(b, 4);
  Bytes(b, {1, 2, 3, 4});
  WriteBytes(dir / "x.wav", b);
  EXPECT_EQ(kAudioNoDecoder, OpenWavFile(dir / "x.wav")->flags());
}

struct Mp3Case {
  const char* name;
  const char* encode;  // lame options
  int rate;
  int channels;
  bool exactLength;  // a Xing/Info header gives the frame count
};

TEST(Mp3FileTest, LengthAndToneOfEncodedFiles) {
  if (!test::HaveProgram("lame") || !test::HaveProgram("sox")) GTEST_SKIP() << "lame or sox is not installed";
  TempDir dir;
  const Mp3Case cases[] = {
      {"mpeg1 mono cbr", "-b 64 -t", 44100, 1, false},
      {"mpeg1 stereo cbr info", "-b 128 --id3v1-only --tt tone", 48000, 2, true},
      {"mpeg1 stereo vbr xing", "-V 4 --id3v1-only --tt tone", 44100, 2, true},
      {"mpeg2 mono cbr", "-b 32 -t", 22050, 1, false},
      {"mpeg2 stereo vbr xing", "-V 5 --id3v1-only --tt tone", 16000, 2, true},
      {"vbr xing, no trailing tag", "-V 4", 32000, 1, false},
      {"mpeg2.5 mono", "-b 16 -t", 8000, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir / "in.wav", mp3 = dir / "out.mp3";
    ASSERT_EQ(0, Shell("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 " + wav +
                     " synth 2 sine 1000 vol 0.5"));
    ASSERT_EQ(0, Shell(std::string("lame --quiet ") + c.encode + " " + wav + " " + mp3));
    Mp3FileReader r(mp3);
    ASSERT_EQ(kAudioValid, r.flags());
    EXPECT_EQ(c.rate, r.sampleRate());
    EXPECT_EQ(c.channels, r.channels());
    // Full scale is 0x200000 here, against about 0x80000 for WAV samples, so the half-volume tone
    // is expected to peak near 0x100000.
    EXPECT_EQ(0x200000, r.peak());
    // An MP3 frame holds 1152 samples per channel in MPEG-1, at 32 kHz and above, and 576 at the
    // lower rates.
    const int spf = c.rate >= 32000 ? 1152 : 576;
    // Must be taken before reading starts, because End may change once decoding reaches the real
    // end.
    const int64_t reported = r.End();
    std::vector<int32_t> all;
    std::vector<int32_t> buf(1000 * c.channels);
    while (r.Position() < r.End()) {
      r.Read(buf.data(), 1000);
      // The whole buffer is appended even when the last read came up short, so the tail may hold
      // extra samples. Only the middle of the signal is examined later.
      all.insert(all.end(), buf.begin(), buf.end());
      // Ends the test if the position stops advancing: ten seconds of samples is far more than the
      // two encoded.
      ASSERT_LT(all.size(), 10u * c.rate * c.channels);
    }
    const int64_t decoded = r.Position();
    EXPECT_EQ(0, decoded % spf);
    EXPECT_EQ(decoded, r.End());  // once decoding has ended, the length is what was reached
    if (c.exactLength) {
      EXPECT_GT(r.vbrFrames(), 0);
      EXPECT_EQ(reported, decoded);
    } else {
      // Without an exact frame count the early length is an estimate, allowed to be off by one
      // frame.
      EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(decoded), spf);
    }
    // The encoder adds delay and padding, so the length may exceed two seconds by a few frames.
    EXPECT_NEAR(2.0 * c.rate, static_cast<double>(decoded), 3.0 * spf + 1200);
    // The tone, after the encoder's start-up delay.
    std::vector<int32_t> middle(all.begin() + c.rate / 2 * c.channels, all.begin() + c.rate * 3 / 2 * c.channels);
    // The part measured runs from 0.5 s to 1.5 s. Its bounds are whole frames times the channel
    // count, so index 0 is still channel 0.
    for (int ch = 0; ch < c.channels; ++ch) EXPECT_NEAR(1000, Frequency(middle, c.channels, c.rate, ch), 10);
    int32_t peak = 0;
    for (int32_t v : middle) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(0x100000, peak, 0x30000);
  }
}

TEST(Mp3FileTest, SeekLandsOnTheTone) {
  if (!test::HaveProgram("lame") || !test::HaveProgram("sox")) GTEST_SKIP() << "lame or sox is not installed";
  TempDir dir;
  // The / binds tighter than +, so dir / "in.wav" is joined into a path before the command text is
  // put together.
  ASSERT_EQ(0, Shell("sox -n -r 44100 -c 1 -b 16 " + dir / "in.wav" + " synth 3 sine 600 vol 0.5"));
  ASSERT_EQ(0, Shell("lame --quiet -b 96 " + dir / "in.wav" + " " + dir / "o.mp3"));
  Mp3FileReader r(dir / "o.mp3");
  ASSERT_EQ(kAudioValid, r.flags());
  // 44400 is not a multiple of 1152, so the target lies inside an MP3 frame and not on its edge.
  r.Seek(44100 + 300);
  EXPECT_EQ(44100 + 300, r.Position());
  // 0.2 s of sound, 120 periods of the 600 Hz tone.
  std::vector<int32_t> buf(8820);
  r.Read(buf.data(), buf.size());
  EXPECT_NEAR(600, Frequency(buf, 1, 44100), 10);
  int32_t peak = 0;
  for (int32_t v : buf) peak = std::max(peak, std::abs(v));
  // Half of the 0x100000 peak that a half-volume tone should reach.
  EXPECT_GT(peak, 0x80000);  // the bit reservoir was refilled before the target
}

TEST(Mp3FileTest, BrokenFilesNeverCrash) {
  if (!test::HaveProgram("lame") || !test::HaveProgram("sox")) GTEST_SKIP() << "lame or sox is not installed";
  TempDir dir;
  ASSERT_EQ(0, Shell("sox -n -r 44100 -c 2 -b 16 " + dir / "in.wav" + " synth 1 sine 600"));
  ASSERT_EQ(0, Shell("lame --quiet -V 3 " + dir / "in.wav" + " " + dir / "o.mp3"));
  const std::string good = test::ReadFile(dir / "o.mp3");
  // A fixed seed produces the same sequence of damage on every run.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 30; ++i) {
    std::string bad = good;
    // Every third file, from the first on, is cut short as well as overwritten.
    if (i % 3 == 0) bad.resize(next() % bad.size());
    // The new byte comes from bits 16 to 23, since the low bits of this kind of generator repeat
    // after a short cycle.
    for (int k = 0; k < 50; ++k) bad[next() % bad.size()] = static_cast<char>(next() >> 16);
    test::WriteFile(dir / "bad.mp3", bad);
    Mp3FileReader r(dir / "bad.mp3");
    // Room for 4096 frames of two channels, the most an MP3 stream has.
    std::vector<int32_t> buf(4096 * 2);
    // The count of 40 ends the loop even if damaged data keeps the position from reaching End.
    // Nothing is asserted about the samples; getting through is the test.
    for (int k = 0; k < 40 && r.Position() < r.End(); ++k) r.Read(buf.data(), 4096);
    // The file holds about one second, so some targets may lie past its end.
    r.Seek(next() % 50000);
    r.Read(buf.data(), 4096);
  }
  test::WriteFile(dir / "short.mp3", good.substr(0, 100));
  EXPECT_EQ(kAudioInvalidFormat, Mp3FileReader(dir / "short.mp3").flags());
  // An MP3 frame starts with a 0xFF byte, and a run of 'x' contains none.
  test::WriteFile(dir / "text.mp3", std::string(5000, 'x'));
  EXPECT_EQ(kAudioInvalidFormat, Mp3FileReader(dir / "text.mp3").flags());
  EXPECT_EQ(kAudioFileNotOpened, Mp3FileReader(dir / "none.mp3").flags());
}

}  // namespace
}  // namespace telvano
