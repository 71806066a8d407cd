// The controller's transfer operations against scripted Lines: the Transfer
// button's two presses, the join when the target answers later, taking the
// held caller back, the quick-transfer entries and the command line.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contacts/address_book.h"
#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/registry_item_list.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "media/file/wav_file.h"
#include "phone/phone_controller.h"
#include "phone/phone_fakes.h"
#include "phone/startup/command_line.h"
#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::FakeLine;

class TransferControllerTest : public ::testing::Test {
 protected:
  ~TransferControllerTest() override { controller.reset(); }

  PhoneController& Phone() {
    if (!controller) {
      controller = std::make_unique<PhoneController>(PhoneEnvironment{clock, gui, settings, log}, view, factory,
                                                     LocalAudio{speaker, microphone, tones}, doNotDisturb);
      controller->SetAddressBookPath(home.path() + "/contacts.ini");
    }
    return *controller;
  }
  FakeLine& Line(int i) {
    Phone();
    return *factory.lines[i];
  }
  int ConnectedCall(const std::string& number) {
    Phone().DialNumber(number);
    int index = Phone().currentLine();
    Line(index).Connect();
    return index;
  }
  void AddQuickTransfer(const std::string& name, const std::string& number) {
    RegistryItemList list(settings, "QuickTransfer");
    const std::string key = list.ItemKey(list.Allocate());
    settings.WriteMachineText(key, "Number", number);
    settings.WriteMachineText(key, "Name", name);
  }
  bool Logged(const std::string& text) const {
    for (const auto& [logged, level] : log.Entries())
      if (logged == text) return true;
    return false;
  }

  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  test::MemoryLog log;
  test::FakeView view;
  test::FakeLineFactory factory;
  test::FakeSpeaker speaker;
  test::FakeMicrophone microphone;
  test::FakeTones tones;
  std::atomic<bool> doNotDisturb{false};
  std::unique_ptr<PhoneController> controller;
};

TEST_F(TransferControllerTest, TransferButtonHoldsTheCallThenJoinsTheAnsweredConsultation) {
  const int held = ConnectedCall("200");
  Phone().TransferButton();
  EXPECT_EQ(Phone().transferLine(), held);
  EXPECT_TRUE(Phone().slot(held).onHold);
  EXPECT_EQ(Phone().currentLine(), kNoLine);
  EXPECT_EQ(view.dialText, "");
  ASSERT_EQ(view.hints.size(), 1u);
  EXPECT_EQ(view.hints[0], "Enter the number that you wish to transfer to or select from the contact list");

  const int consultation = ConnectedCall("300");
  ASSERT_NE(consultation, held);
  EXPECT_TRUE(Phone().slot(held).onHold) << "dialling the target keeps the caller on hold";
  EXPECT_TRUE(microphone.capturing);

  Phone().TransferButton();
  EXPECT_EQ(Line(consultation).joinedWith, &Line(held));
  EXPECT_EQ(Phone().transferLine(), kNoLine);
  EXPECT_EQ(Phone().currentLine(), kNoLine);
  EXPECT_FALSE(Phone().slot(held).onHold);
  EXPECT_FALSE(speaker.playing);
  EXPECT_FALSE(microphone.capturing);
  EXPECT_GE(Line(held).stopMedia, 1) << "the hold music stops";
}

TEST_F(TransferControllerTest, JoinBeforeTheTargetAnswersPlaysTheCallingToneAndCompletesOnAnswer) {
  {
    std::vector<int32_t> samples(800, 4000 * 16);
    AudioSinkRef file = CreateWavFile(settings.ReadFolder("System Tones") + "/Calling.wav", 8000, 1);
    file->Write(samples.data(), samples.size());
  }
  const int held = ConnectedCall("200");
  Phone().TransferStart(false);
  EXPECT_TRUE(view.hints.empty());
  Phone().DialNumber("300");
  const int consultation = Phone().currentLine();
  Phone().TransferComplete();
  EXPECT_EQ(Line(consultation).joinedWith, nullptr);
  EXPECT_EQ(Phone().slot(consultation).partner, &Phone().slot(held));
  ASSERT_FALSE(Line(held).played.empty());
  EXPECT_FALSE(Line(held).played.back()->IsSilent()) << "the held caller hears the calling tone";

  Line(consultation).Connect();
  EXPECT_EQ(Line(consultation).joinedWith, &Line(held));
  EXPECT_EQ(Phone().slot(consultation).partner, nullptr);
  EXPECT_EQ(Phone().currentLine(), kNoLine);
  EXPECT_FALSE(microphone.capturing);
}

TEST_F(TransferControllerTest, MissingCallingToneIsLoggedAndTheJoinStillWaits) {
  ConnectedCall("200");
  Phone().TransferStart(false);
  Phone().DialNumber("300");
  const int consultation = Phone().currentLine();
  Phone().TransferComplete();
  EXPECT_TRUE(Logged(settings.ReadFolder("System Tones").insert(0, "Cannot find system file: ") + "/Calling.wav"));
  EXPECT_NE(Phone().slot(consultation).partner, nullptr);
}

TEST_F(TransferControllerTest, TransferWithoutConsultationOrAfterItsHangUpTakesTheCallerBack) {
  const int held = ConnectedCall("200");
  Phone().TransferButton();
  Phone().TransferButton();  // nothing dialled
  EXPECT_EQ(Phone().transferLine(), kNoLine);
  EXPECT_EQ(Phone().currentLine(), held);
  EXPECT_FALSE(Phone().slot(held).onHold);

  Phone().TransferButton();
  const int consultation = ConnectedCall("300");
  Phone().HangUp();
  EXPECT_EQ(Line(consultation).hangUps, 1);
  EXPECT_EQ(Phone().currentLine(), held);
  EXPECT_FALSE(Phone().slot(held).onHold);
  EXPECT_EQ(Line(consultation).joinedWith, nullptr);
}

TEST_F(TransferControllerTest, HeldCallerWhoHangsUpLeavesTheConsultationAsACallOfItsOwn) {
  const int held = ConnectedCall("200");
  Phone().TransferStart(false);
  Phone().DialNumber("300");
  const int consultation = Phone().currentLine();
  Phone().TransferComplete();
  Line(held).End();
  EXPECT_EQ(Phone().slot(consultation).partner, nullptr);
  Line(consultation).Connect();
  EXPECT_EQ(Line(consultation).joinedWith, nullptr);
  EXPECT_EQ(Line(consultation).hangUps, 0);
}

TEST_F(TransferControllerTest, TransferNeedsAnAnsweredNormalCall) {
  Phone().TransferButton();
  EXPECT_EQ(Phone().transferLine(), kNoLine);
  Phone().DialNumber("200");  // still calling
  Phone().TransferButton();
  EXPECT_EQ(Phone().transferLine(), kNoLine);
  EXPECT_EQ(Line(0).hangUps, 0);
}

TEST_F(TransferControllerTest, QuickTransferEntriesComeFromTheListOrTheAddressBook) {
  AddQuickTransfer("Reception", "100");
  AddQuickTransfer("", "sip:desk@example.com");
  std::vector<QuickTransferTarget> list = Phone().quickTransferTargets().All();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(QuickTransferTargets::Caption(list[0]), "Reception <100>");
  EXPECT_EQ(QuickTransferTargets::Caption(list[1]), "sip:desk@example.com");

  const int held = ConnectedCall("200");
  Phone().QuickTransfer(1);
  EXPECT_EQ(Phone().transferLine(), held);
  EXPECT_TRUE(view.hints.empty());
  const int consultation = Phone().currentLine();
  ASSERT_NE(consultation, kNoLine);
  EXPECT_EQ(Line(consultation).dialled.back(), "sip:desk@example.com");

  AddressBook(home.path() + "/contacts.ini").Add("Carol", "300", "");
  settings.Write(setting::kUseAddressBook, true);
  list = Phone().quickTransferTargets().All();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(QuickTransferTargets::Caption(list[0]), "Carol <300>");
  EXPECT_EQ(Phone().quickTransferTargets().NumberAt(1), "");
}

TEST_F(TransferControllerTest, CommandLineTransfersConsultsAndJoins) {
  const int first = ConnectedCall("200");
  HandleCommandLine({"telvano", "-transfer", "300"}, Phone().commands());
  EXPECT_EQ(Line(first).transfers, std::vector<std::string>{"300"});

  HandleCommandLine({"telvano", "-consult", "400"}, Phone().commands());
  EXPECT_EQ(Phone().transferLine(), first);
  const int consultation = Phone().currentLine();
  EXPECT_EQ(Line(consultation).dialled.back(), "400");
  Line(consultation).Connect();
  HandleCommandLine({"telvano", "-join"}, Phone().commands());
  EXPECT_EQ(Line(consultation).joinedWith, &Line(first));
}

}  // namespace
}  // namespace telvano
