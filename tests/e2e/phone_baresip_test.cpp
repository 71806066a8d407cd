// The headless phone against baresip: calls in both directions with voice
// both ways, over the codecs baresip is given, and DTMF from the phone as
// RFC 2833 events. The phone is driven by later starts of telvano.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/baresip_peer.h"
#include "e2e/phone_process.h"

namespace telvano::e2e {
namespace {

bool HasRun(const std::string& blocks, char c, size_t count) {
  return blocks.find(std::string(count, c)) != std::string::npos;
}

struct CodecCase {
  std::vector<std::string> modules;
  const char* rtpmap;  // what the phone's trace shows baresip answered
};

TEST(PhoneBaresip, CallsBothWaysWithVoice) {
  if (!test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  const CodecCase cases[] = {{{"g711"}, "PCMU/8000"}, {{"gsm"}, "GSM/8000"}, {{"g726"}, "G726-32/8000"}};
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.rtpmap);
    PhoneProcess a;
    a.SetAccount("alice", "");
    a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
    ASSERT_TRUE(a.Start(1000)) << a.Output();
    BaresipPeer peer(c.modules);
    ASSERT_TRUE(peer.Start(2000)) << peer.Output();

    // The phone calls baresip, which answers by itself.
    ASSERT_EQ(a.Command({"-dial", peer.uri().substr(4)}), 0) << a.lastCommandOutput();
    ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log() << peer.Output();
    std::this_thread::sleep_for(2500ms);
    // baresip reports each digit once, in order.
    EXPECT_EQ(a.Command({"-dtmf", "123#"}), 0);
    EXPECT_EQ(peer.WaitDtmfKeys(4), "123#");
    EXPECT_EQ(a.Command({"-hangup"}), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle));
    EXPECT_TRUE(HasRun(Blocks(peer.Heard(), 1000, 2000), 'A', 15)) << Blocks(peer.Heard(), 1000, 2000);

    // baresip calls the phone, which answers.
    peer.Dial("sip:alice@127.0.0.1:" + std::to_string(a.sipPort()));
    ASSERT_TRUE(a.WaitLineState(sip::LineState::kRinging)) << a.Log() << peer.Output().substr(peer.Output().size() > 3000 ? peer.Output().size() - 3000 : 0);
    EXPECT_EQ(a.Command({"-answer"}), 0);
    ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log();
    std::this_thread::sleep_for(2500ms);
    peer.HangUp();
    ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle)) << a.Log();
    EXPECT_TRUE(a.WaitLog("Call has disconnected"));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(HasRun(Blocks(peer.Heard(), 1000, 2000), 'A', 15)) << Blocks(peer.Heard(), 1000, 2000);

    // The phone heard baresip's 2 kHz in both calls.
    const std::string heard = Blocks(ReadWav(a.speakerFile()), 2000, 1000);
    const size_t first = heard.find(std::string(15, 'A'));
    ASSERT_NE(first, std::string::npos) << heard;
    EXPECT_NE(heard.find(std::string(15, 'A'), first + 26), std::string::npos) << heard;

    std::string trace;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(a.home() + "/data/Logs", ec)) {
      if (e.path().string().find("SipTrace") != std::string::npos) trace = test::ReadFile(e.path().string());
    }
    EXPECT_NE(trace.find(c.rtpmap), std::string::npos);
    EXPECT_EQ(a.Terminate(), 0) << a.Output();
  }
}

}  // namespace
}  // namespace telvano::e2e
