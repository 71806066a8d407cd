#include <gtest/gtest.h>

#include "phone/startup/command_line.h"
#include "phone/startup/hand_over.h"

namespace telvano {
namespace {

struct Recorder : CommandTarget {
  std::vector<std::string> calls;
  void DialNumber(const std::string& n) override { calls.push_back("dial " + n); }
  void HangUp() override { calls.push_back("hangup"); }
  void AnswerRinging() override { calls.push_back("answer"); }
  void Hold() override { calls.push_back("hold"); }
  void PickUpOffHold() override { calls.push_back("offhold"); }
  void SendDigits(const std::string& d) override { calls.push_back("dtmf " + d); }
  void ClosePhone() override { calls.push_back("exit"); }
};

struct Case {
  std::vector<std::string> args;
  std::vector<std::string> calls;
  ShowRequest show;
};

TEST(HandleCommandLine, RunsSwitchesInOrder) {
  const Case cases[] = {
      {{"telvano"}, {}, ShowRequest::kShow},
      {{"telvano", "-dial", "123", "-hide"}, {"dial 123"}, ShowRequest::kHide},
      // Without a show or hide switch the window is left as it is.
      {{"telvano", "-DIAL", "123"}, {"dial 123"}, ShowRequest::kNeither},
      {{"telvano", "-dial"}, {}, ShowRequest::kNeither},                         // no number: nothing
      {{"telvano", "-dial", "-hangup"}, {"dial -hangup"}, ShowRequest::kNeither},  // always takes the next argument
      {{"telvano", "-dtmf", "12#", "-answer"}, {"dtmf 12#", "answer"}, ShowRequest::kNeither},
      {{"telvano", "-hold", "-offhold", "-hangup"}, {"hold", "offhold", "hangup"}, ShowRequest::kNeither},
      {{"telvano", "-logon"}, {}, ShowRequest::kHide},
      {{"telvano", "-install"}, {}, ShowRequest::kNeither},
      {{"telvano", "-show", "-dial", "5"}, {"dial 5"}, ShowRequest::kShow},
      {{"telvano", "-hide", "-show"}, {}, ShowRequest::kShow},
      {{"telvano", "-show", "-install"}, {}, ShowRequest::kNeither},  // the last request counts
      {{"telvano", "-exit", "-dial", "1"}, {"exit"}, ShowRequest::kNeither},  // later switches not run
      {{"telvano", "whatever", "-block"}, {}, ShowRequest::kNeither},
  };
  for (const auto& c : cases) {
    Recorder r;
    CommandLineResult result = HandleCommandLine(c.args, r);
    EXPECT_EQ(r.calls, c.calls) << c.args.back();
    EXPECT_EQ(result.show, c.show) << c.args.back();
  }
}

TEST(HandleCommandLine, BlockRestartRule) {
  EXPECT_FALSE(NeedsBlockRestart({"telvano"}));
  EXPECT_TRUE(NeedsBlockRestart({"telvano", "-dial", "123"}));
  EXPECT_FALSE(NeedsBlockRestart({"telvano", "-dial", "123", "-block"}));
  EXPECT_FALSE(NeedsBlockRestart({"telvano", "-logon"}));
  EXPECT_FALSE(NeedsBlockRestart({"telvano", "-install", "-dial", "1"}));
  EXPECT_TRUE(IsLogonStart({"telvano", "-LOGON"}));
}

TEST(HandOverBlock, RoundTripCutsAndBounds) {
  std::vector<std::string> args = {"/usr/bin/telvano", "-dial", std::string(300, '9')};
  auto block = BuildHandOverBlock(args);
  ASSERT_EQ(block.size(), 33284u);
  auto parsed = ParseHandOverBlock(block.data(), block.size());
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[2], std::string(259, '9'));

  std::vector<std::string> many(200, "x");
  auto big = ParseHandOverBlock(BuildHandOverBlock(many).data(), kHandOverBlockSize);
  EXPECT_EQ(big->size(), 128u);

  EXPECT_FALSE(ParseHandOverBlock(block.data(), block.size() - 1));  // wrong size ignored

  // A hostile count and unterminated slots stay inside the block.
  std::vector<uint8_t> hostile(kHandOverBlockSize, 'A');
  hostile[0] = 0xff, hostile[1] = 0xff, hostile[2] = 0xff, hostile[3] = 0x7f;
  auto h = ParseHandOverBlock(hostile.data(), hostile.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size(), 128u);
  EXPECT_EQ((*h)[127].size(), 259u);
  hostile[3] = 0x80;  // negative count
  EXPECT_EQ(ParseHandOverBlock(hostile.data(), hostile.size())->size(), 1u);
}

}  // namespace
}  // namespace telvano
