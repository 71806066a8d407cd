// The Line itself on a fake transport and the manual clock: what it takes
// and refuses, what it reports to the GUI thread, and that dialling never
// waits there. Every GUI-thread operation runs inside the loop, where a
// wait on the clock would end the test program.

#include "sip/line/line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/headless_gui_loop.h"
#include "media/rtp/rtp_test_support.h"
#include "sip/call/call_fakes.h"
#include "support/memory_settings.h"

namespace telvano::sip::test {
namespace {

using namespace std::chrono_literals;
using telvano::test::WaitUntil;

class QuietHost final : public LineHost {
 public:
  void AddLine(LineEndpoint*) override {}
  void RemoveLine(LineEndpoint*) override {}
  void AddRegistration(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                       std::string_view, int) override {}
  void RemoveRegistration(std::string_view, std::string_view, std::string_view, std::string_view,
                          std::string_view, std::string_view) override {}
  void UnregisterAccounts() override {}
};

class RecordingEvents final : public LineEvents {
 public:
  bool OnRing(int ringNumber) override {
    rings.push_back(ringNumber);
    return false;
  }
  void OnCallEnded() override { ++ended; }
  std::vector<int> rings;
  int ended = 0;
};

// An INVITE from bob to alice; `extra` adds header lines.
SipMessage Invite(int n, const std::string& extra = {}) {
  const std::string sdp = kPeerSdp;
  std::string text = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-" + std::to_string(n) + "\r\n"
                     "From: \"Bob\" <sip:bob@127.0.0.1>;tag=b" + std::to_string(n) + "\r\n"
                     "To: <sip:alice@127.0.0.1>\r\n"
                     "Call-ID: call-" + std::to_string(n) + "\r\n"
                     "CSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:5060>\r\n" + extra +
                     "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
                     sdp;
  std::optional<SipMessage> invite = Parse(text);
  EXPECT_TRUE(invite);
  invite->source = kPeer;
  return std::move(*invite);
}

class LineTest : public ::testing::Test {
 protected:
  LineTest() : transport(clock), closer(transport), gui(clock) {
    settings.WriteUserInt("SIP", "RTPPortBase", telvano::test::FreeUdpPortBlock(20));
  }
  ~LineTest() override { EndCall(); }

  void MakeLine() {
    EndCall();
    line = std::make_unique<Line>(LineServices{transport, host, closer, gui, settings, sessionIds, mapper, nullptr,
                                               "127.0.0.1"},
                                  LineAccount{"Alice", "alice", "", "", "alice", "secret"});
    OnGui([&] { line->SetEvents(&events); });
  }
  // Hangs up and lets the Line go (its destructor stops the call thread).
  void EndCall() {
    if (!line) return;
    OnGui([&] { line->HangUp(); });
    line.reset();
  }
  // Runs `work` as a task of the GUI loop, with everything it posts.
  void OnGui(const std::function<void()>& work) {
    gui.Post(work);
    gui.RunPending();
  }
  bool Offer(SipMessage& invite) { return line->OfferIncomingCall(invite); }
  // The call thread has reported the end of the call (not yet shown).
  bool CallThreadEnded() {
    return WaitUntil([&] { return line->state() == LineState::kIdle; }, 2000ms);
  }

  ManualClock clock;
  FakeTransport transport;
  DialogCloser closer;
  HeadlessGuiLoop gui;
  telvano::test::MemorySettings settings;
  SessionIdCounter sessionIds;
  telvano::test::FakeMapper mapper;
  QuietHost host;
  RecordingEvents events;
  std::unique_ptr<Line> line;
};

TEST_F(LineTest, ABusyLineRefusesCallsUntilTheEndOfItsCallIsShown) {
  MakeLine();
  SipMessage first = Invite(1);
  ASSERT_TRUE(Offer(first));
  EXPECT_EQ(line->state(), LineState::kRinging);

  SipMessage second = Invite(2);
  EXPECT_FALSE(Offer(second));
  EXPECT_EQ(Header(second, "Call-ID", "i"), "call-2") << "a refused INVITE stays with the engine";
  bool dialled = true;
  OnGui([&] { dialled = line->Dial("bob@127.0.0.1"); });
  EXPECT_FALSE(dialled);
  EXPECT_EQ(events.rings, std::vector<int>{1});

  OnGui([&] { line->HangUp(); });
  ASSERT_TRUE(CallThreadEnded());
  SipMessage third = Invite(3);
  EXPECT_FALSE(line->takesNewCall());
  EXPECT_FALSE(Offer(third)) << "the end of the last call has not been shown";
  gui.RunPending();
  EXPECT_EQ(events.ended, 1);
  EXPECT_TRUE(line->takesNewCall());
  EXPECT_TRUE(Offer(third));
}

TEST_F(LineTest, AnswerBeforeTheRingWasShownReturnsFalse) {
  MakeLine();
  SipMessage invite = Invite(1);
  ASSERT_TRUE(Offer(invite));
  EXPECT_FALSE(line->Answer()) << "the GUI thread has not shown the ring";
  EXPECT_FALSE(transport.Logged("Answering call..."));

  bool answered = false;
  OnGui([&] { answered = line->Answer(); });  // the ring is shown first
  EXPECT_EQ(events.rings, std::vector<int>{1});
  EXPECT_TRUE(answered);
  EXPECT_TRUE(transport.Logged("Answering call..."));
}

TEST_F(LineTest, AnswerModeHeadersAskForAutomaticAnswer) {
  struct Case {
    const char* headers;
    bool autoAnswer;
  };
  const Case cases[] = {
      {"", false},
      {"Answer-Mode: Auto\r\n", true},
      {"Answer-Mode: auto\r\n", true},
      {"Answer-Mode: Manual\r\n", false},
      {"Priv-Answer-Mode: Auto\r\n", true},
      {"Answer-Mode: Manual\r\nPriv-Answer-Mode: Auto\r\n", false},  // Answer-Mode decides
  };
  for (const Case& c : cases) {
    MakeLine();
    SipMessage invite = Invite(1, c.headers);
    ASSERT_TRUE(Offer(invite));
    EXPECT_EQ(line->autoAnswer(), c.autoAnswer) << c.headers;
  }
}

TEST_F(LineTest, DialBeforeTheTransportIsReadyNeverWaitsOnTheGuiThread) {
  transport.readyEvent().Reset();
  MakeLine();
  // Hung up while it waits: nothing goes out.
  bool dialled = false;
  OnGui([&] { dialled = line->Dial("bob@127.0.0.1"); });
  ASSERT_TRUE(dialled);
  EXPECT_EQ(line->state(), LineState::kCalling);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  OnGui([&] { line->HangUp(); });
  ASSERT_TRUE(CallThreadEnded());
  gui.RunPending();
  EXPECT_EQ(events.ended, 1);
  EXPECT_EQ(transport.SentCount(), 0u);
  EXPECT_TRUE(transport.Logged("Call has disconnected"));

  // A dial that waits goes out once the transport is ready.
  OnGui([&] { dialled = line->Dial("bob@127.0.0.1"); });
  ASSERT_TRUE(dialled);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_EQ(transport.SentCount(), 0u);
  transport.readyEvent().Set();
  ASSERT_TRUE(transport.WaitSent(1));
  EXPECT_EQ(transport.At(0).text.rfind("INVITE sip:bob@127.0.0.1 SIP/2.0", 0), 0u) << transport.At(0).text;
}

}  // namespace
}  // namespace telvano::sip::test
