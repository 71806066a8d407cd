// Call recording between real phones: A records every call
// ("Recorder"\"Auto"). The file holds A's 1 kHz tone and B's 2 kHz tone
// mixed, at 8000 Hz mono, for as long as the call lasted, and is a
// complete WAVE file while it grows and after the phone was killed. Sent
// to a stand-in recording server instead, the GSM frames it receives decode
// to the same mix. A call from sipp with a hostile From header is recorded
// inside the folder under a safe name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/phone_process.h"
#include "media/codec/gsm0610.h"
#include "support/fake_recording_server.h"
#include "support/peers.h"

namespace telvano::e2e {
namespace {

using Steady = std::chrono::steady_clock;

std::vector<std::string> WavFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == ".wav") out.push_back(e.path().string());
  return out;
}

struct WavHeader {
  uint32_t dataSize = 0, rate = 0;
  uint16_t channels = 0;
  uintmax_t fileSize = 0;
  bool ok = false;  // RIFF/WAVE, PCM, data size within the file
};

WavHeader Header(const std::string& path) {
  const std::string b = test::ReadFile(path);
  WavHeader h;
  if (b.size() < 46) return h;
  std::memcpy(&h.rate, b.data() + 24, 4);
  std::memcpy(&h.channels, b.data() + 22, 2);
  std::memcpy(&h.dataSize, b.data() + 42, 4);
  uint32_t riff;
  std::memcpy(&riff, b.data() + 4, 4);
  h.fileSize = b.size();
  h.ok = b.compare(0, 4, "RIFF") == 0 && b.compare(8, 8, "WAVEfmt ") == 0 && b.compare(38, 4, "data") == 0 &&
         riff == h.dataSize + 38 && 46 + static_cast<uintmax_t>(h.dataSize) <= h.fileSize;
  return h;
}

// Seconds of audio sox finds in the file; negative when it cannot read it.
double SoxSeconds(const std::string& path, const std::string& scratch) {
  if (!test::HaveProgram("soxi")) return -2;
  test::ChildProcess soxi;
  if (!soxi.Start({"soxi", "-D", path}, scratch)) return -1;
  if (soxi.WaitExit(std::chrono::seconds(10)) != 0) return -1;
  return std::atof(test::ReadFile(scratch).c_str());
}

std::string LocalMinute(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H-%M ", &tm);
  return text;
}

void RecordEveryCall(PhoneProcess& p, const std::string& folder) {
  p.settings().WriteUserInt("Recorder", "Auto", 1);
  p.settings().WriteUserText("Recorder", "Folder", folder);
}

// A calls B; both connected. Returns when A shows the call connected.
void Connect(PhoneProcess& a, PhoneProcess& b) {
  ASSERT_EQ(a.Command({"-dial", "bob@127.0.0.1:" + std::to_string(b.sipPort())}), 0) << a.lastCommandOutput();
  ASSERT_TRUE(b.WaitLineState(sip::LineState::kRinging)) << a.Log() << b.Log();
  ASSERT_EQ(b.Command({"-answer"}), 0) << b.lastCommandOutput();
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log() << b.Log();
}

TEST(CallRecording, BothTonesMixedAt8000HzMonoForTheLengthOfTheCall) {
  PhoneProcess a, b;
  a.SetAccount("alice", "");
  b.SetAccount("bob", "");
  const std::string folder = a.home() + "/calls";
  RecordEveryCall(a, folder);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  const std::time_t wallStart = std::time(nullptr);
  Connect(a, b);
  const Steady::time_point t0 = Steady::now();
  ASSERT_TRUE(a.WaitLog("Recording Started"));

  // Mid-call the file is already a complete WAVE file that sox reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::vector<std::string> files = WavFiles(folder);
  ASSERT_EQ(files.size(), 1u) << a.Log();
  const WavHeader growing = Header(files[0]);
  EXPECT_TRUE(growing.ok);
  EXPECT_GT(growing.dataSize, 2u * 8000 * 1);  // more than a second so far
  const double soxGrowing = SoxSeconds(files[0], a.home() + "/soxi1.txt");
  if (soxGrowing != -2) {
    EXPECT_GT(soxGrowing, 1.0);
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(a.Command({"-hangup"}), 0);
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle)) << a.Log();
  const double callSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
  ASSERT_TRUE(b.WaitLineState(sip::LineState::kIdle)) << b.Log();

  files = WavFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  const std::string name = std::filesystem::path(files[0]).filename().string();
  // The far end's display name and number are both "bob" (no display name
  // in its From).
  EXPECT_TRUE(name == LocalMinute(wallStart) + "bob bob.wav" || name == LocalMinute(wallStart + 60) + "bob bob.wav")
      << name;

  const WavHeader h = Header(files[0]);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.fileSize, 46 + static_cast<uintmax_t>(h.dataSize));
  EXPECT_EQ(h.rate, 8000u);
  EXPECT_EQ(h.channels, 1);
  const Wav wav = ReadWav(files[0]);
  const double seconds = static_cast<double>(wav.samples.size()) / 8000;
  EXPECT_NEAR(seconds, callSeconds, 0.1);
  std::printf("recording %.3f s, call %.3f s\n", seconds, callSeconds);
  const double soxFinal = SoxSeconds(files[0], a.home() + "/soxi2.txt");
  if (soxFinal != -2) {
    EXPECT_NEAR(soxFinal, seconds, 0.001);
  }

  // Every 100 ms block past the first half second holds both tones and
  // little else.
  size_t blocks = 0, both = 0;
  std::string failing;
  for (size_t at = 4000; at + 800 <= wav.samples.size() - 2000; at += 800, ++blocks) {
    const double own = ToneShare(wav.samples.data() + at, 800, 8000, 1000);
    const double far = ToneShare(wav.samples.data() + at, 800, 8000, 2000);
    if (own > 0.2 && far > 0.2 && own + far > 0.85) {
      ++both;
    } else if (failing.size() < 200) {
      failing += std::to_string(at / 800) + ":" + std::to_string(own) + "/" + std::to_string(far) + " ";
    }
  }
  ASSERT_GT(blocks, 30u);
  EXPECT_GE(both, blocks * 95 / 100) << failing;
}

TEST(CallRecording, KillNineMidCallLeavesAFileWithAllButTheLastSecond) {
  PhoneProcess a, b;
  a.SetAccount("alice", "");
  b.SetAccount("bob", "");
  const std::string folder = a.home() + "/calls";
  RecordEveryCall(a, folder);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  Connect(a, b);
  const Steady::time_point t0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(3300));
  ASSERT_EQ(::kill(a.pid(), SIGKILL), 0);
  const double recordedFor = std::chrono::duration<double>(Steady::now() - t0).count();
  a.Stop();  // reaps it

  const std::vector<std::string> files = WavFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  const WavHeader h = Header(files[0]);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.rate, 8000u);
  const double described = static_cast<double>(h.dataSize) / 2 / 8000;
  EXPECT_GE(described, recordedFor - 1.0);
  std::printf("killed after %.3f s, the file holds %.3f s\n", recordedFor, described);
  EXPECT_LE(described, recordedFor + 0.2);
  const double sox = SoxSeconds(files[0], a.home() + "/soxi.txt");
  if (sox != -2) {
    EXPECT_NEAR(sox, described, 0.001);
  }
  // What the header describes is the call, not zeros.
  const Wav wav = ReadWav(files[0]);
  ASSERT_GE(wav.samples.size(), 16000u);
  EXPECT_GT(ToneShare(wav.samples.data() + 8000, 8000, 8000, 1000), 0.2);
}

TEST(CallRecording, ToTheRecordingServerTheCallArrivesAsGsmFrames) {
  test::FakeRecordingServer server({0x3C, 0x00});
  ASSERT_TRUE(server.listening());
  PhoneProcess a, b;
  a.SetAccount("alice", "");
  b.SetAccount("bob", "");
  RecordEveryCall(a, a.home() + "/calls");
  a.settings().WriteUserInt("Recorder", "Corvessalink", 1);
  a.settings().WriteUserText("Recorder", "CorvessaHost", server.address());
  a.settings().WriteUserText("Recorder", "CorvessaAccessCode", "desk-12");
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  Connect(a, b);
  const Steady::time_point t0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ASSERT_EQ(a.Command({"-hangup"}), 0);
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle)) << a.Log();
  const double callSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
  // The end of the recording is the end of the connection.
  ASSERT_TRUE(test::WaitUntil([&] { return server.clientClosed(); }, std::chrono::seconds(5))) << a.Log();

  EXPECT_EQ(std::string(reinterpret_cast<const char*>(server.hello().data() + 2)), "desk-12");
  const std::vector<uint8_t> name = server.callName();
  EXPECT_EQ(std::string(name.begin(), name.end()), "\"bob\" bob");
  EXPECT_EQ(server.badMessages(), 0);
  EXPECT_TRUE(WavFiles(a.home() + "/calls").empty());  // no file beside the server

  GsmDecoderState decoder;
  GsmDecoderReset(decoder);
  std::vector<int16_t> heard;
  for (const auto& m : server.audio()) {
    int32_t out[160];
    GsmDecodeFrame(m.data() + 2, decoder, out);
    for (int32_t x : out) heard.push_back(static_cast<int16_t>(std::clamp((x + 8) >> 4, -32768, 32767)));
  }
  const double seconds = static_cast<double>(heard.size()) / 8000;
  EXPECT_NEAR(seconds, callSeconds, 0.12);  // a last part frame is not sent
  size_t blocks = 0, both = 0;
  for (size_t at = 4000; at + 800 + 2000 <= heard.size(); at += 800, ++blocks) {
    const double own = ToneShare(heard.data() + at, 800, 8000, 1000);
    const double far = ToneShare(heard.data() + at, 800, 8000, 2000);
    if (own > 0.2 && far > 0.2 && own + far > 0.8) ++both;
  }
  ASSERT_GT(blocks, 15u);
  EXPECT_GE(both, blocks * 95 / 100);
  EXPECT_EQ(a.Log().find("Corvessa"), std::string::npos) << a.Log();
}

// sipp calls B with a From header made to escape the folder: the display
// name climbs up with "../", the user part starts with a dash and holds
// slashes. B records the call inside its folder and nowhere else.
TEST(CallRecording, HostileCallerFromSippIsRecordedInsideTheFolder) {
  if (!test::HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  test::TempDir dir;
  PhoneProcess b;
  b.SetAccount("bob", "");
  const std::string folder = b.home() + "/calls";
  RecordEveryCall(b, folder);
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  const std::string from = "From: \"../../../../tmp/telvano-escape\" <sip:-rf/../../x@[local_ip]:[local_port]>;tag=[pid]T";
  const std::string scenario =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"hostile\">\n"
      "<send><![CDATA[\nINVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0\n"
      "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n" + from + "\n"
      "To: <sip:bob@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
      "Contact: <sip:x@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Type: application/sdp\n"
      "Content-Length: [len]\n\nv=0\no=x 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
      "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n]]></send>\n"
      "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
      "<recv response=\"180\" optional=\"true\"/>\n"
      "<recv response=\"200\" rrs=\"true\"/>\n"
      "<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n" +
      from + "\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
      "<pause milliseconds=\"2000\"/>\n"
      "<send><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n" +
      from + "\n[last_To:]\nCall-ID: [call_id]\nCSeq: 2 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
      "<recv response=\"200\"/>\n</scenario>\n";
  test::ChildProcess sipp;
  ASSERT_TRUE(test::StartSipp(sipp, dir, scenario, "127.0.0.1:" + std::to_string(b.sipPort()), 0, {}, 20));
  ASSERT_TRUE(b.WaitLineState(sip::LineState::kRinging)) << b.Log() << sipp.Output();
  ASSERT_EQ(b.Command({"-answer"}), 0) << b.lastCommandOutput();
  EXPECT_EQ(sipp.WaitExit(std::chrono::seconds(20)), 0) << sipp.Output() << test::ReadFile(dir / "sipp_errors0.log");
  ASSERT_TRUE(b.WaitLineState(sip::LineState::kIdle)) << b.Log();

  const std::vector<std::string> files = WavFiles(folder);
  ASSERT_EQ(files.size(), 1u) << b.Log();
  const std::filesystem::path path(files[0]);
  EXPECT_EQ(path.parent_path().string(), folder);
  const std::string name = path.filename().string();
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_EQ(name.find(".."), std::string::npos);
  EXPECT_EQ(name.substr(16), " tmptelvano-escape -rfx.wav") << name;
  EXPECT_FALSE(std::filesystem::exists("/tmp/telvano-escape.wav"));
  EXPECT_TRUE(Header(files[0]).ok);
  // Only the file was made: nothing else appeared in the phone's home.
  EXPECT_FALSE(std::filesystem::exists(b.home() + "/tmp"));
  EXPECT_FALSE(std::filesystem::exists(b.home() + "/x"));
}

}  // namespace
}  // namespace telvano::e2e
