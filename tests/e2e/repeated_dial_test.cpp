// Scripts that drive the phone with "-dial N -hangup" as fast as they can:
// every dial is placed or reported in the log ("No free lines to make
// call." or the Line's own failure text), none is dropped without a word,
// and no call is left behind. The far end is a second phone, which rings
// until each call is cancelled.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/phone_process.h"

namespace telvano::e2e {
namespace {

struct DialReport {
  int placed = 0;
  int reported = 0;
  std::vector<std::string> silent;  // dial texts neither placed nor reported
};

// Reads the phone's log dial by dial: between "Command line: dial T" and
// the "Command line: hang up" after it, the controller either shows the
// placed call (status " T") or says why there is none.
DialReport ReadDials(const std::string& log) {
  DialReport report;
  const std::string dial = "Command line: dial ";
  for (size_t at = log.find(dial); at != std::string::npos; at = log.find(dial, at + 1)) {
    const size_t end = log.find("\r\n", at);
    const std::string text = log.substr(at + dial.size(), end - at - dial.size());
    const size_t next = log.find("Command line: hang up", end);
    const std::string segment = log.substr(end, next == std::string::npos ? std::string::npos : next - end);
    if (segment.find("Status:  " + text + "\r\n") != std::string::npos) {
      ++report.placed;
    } else if (segment.find("Status: No free lines to make call.") != std::string::npos ||
               segment.find("Error sip address or phone number is invalid") != std::string::npos) {
      ++report.reported;
    } else {
      report.silent.push_back(text);
    }
  }
  return report;
}

// The last state the log shows for each of the six lines is idle.
bool AllLinesIdle(const std::string& log) {
  for (int line = 1; line <= 6; ++line) {
    const std::string key = "Line " + std::to_string(line) + ": ";
    const size_t at = log.rfind(key);
    if (at != std::string::npos && log.compare(at + key.size(), 6, "idle\r\n") != 0) return false;
  }
  return true;
}

TEST(RepeatedDial, EveryDialJustAfterAHangUpIsPlacedOrReported) {
  // Hand-overs of one "-dial N -hangup" each, in a row; then hand-overs of
  // many such pairs, during which earlier calls end before the phone has
  // shown their end (a dial on such a line used to vanish).
  constexpr int kSingle = 500;
  constexpr int kPacked = 5;
  constexpr int kPairsPerPacked = 40;
  PhoneProcess a, b;
  a.SetAccount("alice", "");
  b.SetAccount("bob", "");
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  // Distinct dial texts, all ringing bob.
  const std::string bob = " <sip:bob@127.0.0.1:" + std::to_string(b.sipPort()) + ">";
  int serial = 0;
  auto pair = [&](std::vector<std::string>& args) {
    args.insert(args.end(), {"-dial", "Call" + std::to_string(++serial) + bob, "-hangup"});
  };

  for (int i = 0; i < kSingle; ++i) {
    std::vector<std::string> args;
    pair(args);
    // A start that gets no answer would exit non-zero.
    ASSERT_EQ(a.Command(args), 0) << i << ": " << a.lastCommandOutput();
  }
  for (int i = 0; i < kPacked; ++i) {
    std::vector<std::string> args;
    for (int k = 0; k < kPairsPerPacked; ++k) pair(args);
    ASSERT_EQ(a.Command(args), 0) << a.lastCommandOutput();
  }

  const DialReport report = ReadDials(a.Log());
  EXPECT_EQ(report.placed + report.reported + static_cast<int>(report.silent.size()),
            kSingle + kPacked * kPairsPerPacked);
  if (!report.silent.empty()) {
    ADD_FAILURE() << report.silent.size() << " dials dropped without a word, the first " << report.silent.front();
  }
  // "No free lines" only while all six lines are still busy ending calls.
  EXPECT_GT(report.placed, kSingle) << report.reported << " reported";
  // B rang for them, and no call stays up on either side.
  EXPECT_NE(b.Log().find("Incoming SIP call"), std::string::npos);
  EXPECT_TRUE(test::WaitUntil([&] { return AllLinesIdle(a.Log()); }, 10s)) << a.Log();
  EXPECT_TRUE(test::WaitUntil([&] { return AllLinesIdle(b.Log()); }, 10s)) << b.Log();
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
  EXPECT_EQ(b.Terminate(), 0) << b.Output();
}

}  // namespace
}  // namespace telvano::e2e
