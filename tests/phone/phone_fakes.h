#pragma once
// Scripted stand-ins for the Lines, the window and the local sound paths,
// for driving the phone controller without a network or sound card.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone/local_audio.h"
#include "phone/phone_controller.h"
#include "phone/phone_view.h"
#include "sip/line/line_interface.h"

namespace telvano::test {

// A Line whose call is moved by the test: Ring, Connect and End deliver the
// events the real Line's notification would. Like the real one, HangUp only
// asks for the end; the state stays until End.
class FakeLine final : public sip::LineInterface {
 public:
  ~FakeLine() override {
    if (journal) journal->push_back("line gone");
  }
  bool Answer() override {
    ++answers;
    return state_ == sip::LineState::kRinging;
  }
  bool Dial(const std::string& address, bool intercom) override {
    ++dialAttempts;
    if (takenOnDial) {
      // An incoming call took the line just before.
      state_ = sip::LineState::kRinging;
      return false;
    }
    if (!takesNewCall() || refusesAddress) return false;
    dialled.push_back(address);
    // A dialled call's far end is the number dialled, as the real Line has it.
    number = address;
    state_ = intercom ? sip::LineState::kIntercomCalling : sip::LineState::kCalling;
    return true;
  }
  void SendDigits(const std::string& d) override { digits += d; }
  void Transfer(const std::string& address) override { transfers.push_back(address); }
  void HangUp() override {
    ++hangUps;
    if (journal) journal->push_back("hang up");
  }
  void PlayIntoCall(AudioSourceRef source) override {
    played.push_back(source);
    playing = true;
  }
  void SeekPlayback(int64_t) override {}
  void StartGatedRecording(AudioSinkRef, int, int, int64_t) override {}
  void StartMonoRecording(AudioSinkRef, int, int, int64_t) override {}
  void StopMedia() override {
    ++stopMedia;
    playing = false;
  }
  AudioSinkRef TakeSender() override { return AudioSinkRef(new CountingSink(8000, 1)); }
  AudioSourceRef TakeReceivedAudio() override { return AudioSourceRef(); }
  bool IsGatedRecording() override { return false; }
  void JoinWith(LineInterface& other) override { joinedWith = &other; }
  AudioSinkRef TakeSenderForMicrophone() override {
    playing = false;
    ++sendersTaken;
    if (sender) return *sender;
    return AudioSinkRef(new CountingSink(8000, 1));
  }
  void SetEvents(sip::LineEvents* e) override { events = e; }
  void SetRecordingTaps(AudioSinkRef received, AudioSinkRef sent) override {
    receivedTap = std::move(received);
    sentTap = std::move(sent);
  }
  sip::LineState state() const override { return state_; }
  bool takesNewCall() const override { return state_ == sip::LineState::kIdle && !endNotShown_; }
  void ShowEndedCall() override {
    if (!endNotShown_) return;
    endNotShown_ = false;
    events->OnCallEnded();
  }
  std::string remoteNumber() const override { return number; }
  std::string remoteName() const override { return name; }
  std::string calledUser() const override { return "me"; }
  bool autoAnswer() const override { return autoAnswer_; }
  bool holdRequested() const override { return holdRequested_; }
  void SetHoldRequested(bool r) override {
    holdRequested_ = r;
    ++holdCommands;
  }

  // Test side.
  void Incoming(const std::string& n, const std::string& display, bool autoAnswerCall = false) {
    number = n;
    name = display;
    autoAnswer_ = autoAnswerCall;
    state_ = sip::LineState::kRinging;
  }
  bool Ring(int ringNumber) { return events->OnRing(ringNumber); }
  void Connect() {
    state_ = sip::LineState::kConnected;
    events->OnCallConnected();
  }
  void End() {
    state_ = sip::LineState::kIdle;
    playing = false;
    events->OnCallEnded();
  }
  // The call thread ended the call; the notification that reports it has
  // not run yet (the Line refuses a new call until it has).
  void EndNotShown() {
    state_ = sip::LineState::kIdle;
    playing = false;
    endNotShown_ = true;
  }
  // A call the controller does not know about (another line's business).
  void SetBusy() { state_ = sip::LineState::kConnected; }

  sip::LineEvents* events = nullptr;
  // The recorder's taps the slot installed (the media threads write them).
  AudioSinkRef receivedTap, sentTap;
  // Where the shut-down steps are noted (the factory's journal).
  std::vector<std::string>* journal = nullptr;
  std::string number, name;
  std::vector<std::string> dialled;
  std::vector<AudioSourceRef> played;
  std::string digits;
  std::vector<std::string> transfers;
  LineInterface* joinedWith = nullptr;
  int answers = 0, hangUps = 0, stopMedia = 0, holdCommands = 0, dialAttempts = 0;
  bool playing = false;
  // When set, the send path TakeSenderForMicrophone hands out.
  std::optional<AudioSinkRef> sender;
  int sendersTaken = 0;
  // Dial refuses the address (the real Line logs why).
  bool refusesAddress = false;
  // Dial finds the line taken by an incoming call.
  bool takenOnDial = false;

 private:
  sip::LineState state_ = sip::LineState::kIdle;
  bool endNotShown_ = false;
  bool autoAnswer_ = false;
  bool holdRequested_ = false;
};

class FakeLineFactory final : public LineFactory {
 public:
  std::unique_ptr<sip::LineInterface> CreateLine(int index) override {
    auto line = std::make_unique<FakeLine>();
    line->journal = &journal;
    lines[static_cast<size_t>(index)] = line.get();
    return line;
  }
  void UnregisterAccounts() override { journal.push_back("unregister"); }
  FakeLine* lines[kLineCount] = {};
  // Hang-ups, the unregistration and Lines going, in order.
  std::vector<std::string> journal;
};

class FakeView final : public PhoneView {
 public:
  std::string DialText() const override { return dialText; }
  void SetDialText(const std::string& t) override { dialText = t; }
  void TypeIntoDialBox(char c) override { dialText.push_back(c); }
  void Refresh() override { ++refreshes; }
  void ShowStatusMessage(const std::string& text, StatusIcon) override { status.push_back(text); }
  void ShowHint(HintAnchor anchor, int, const std::string& text, const std::string& title, HintIcon) override {
    hints.push_back(text);
    hintAnchors.push_back(anchor);
    hintTitles.push_back(title);
  }
  void CloseHint() override {}
  void ShowBalloon(const std::string& text) override { balloons.push_back(text); }
  void Show() override {}
  void Hide() override {}

  std::string dialText;
  std::vector<std::string> status, hints, balloons;
  std::vector<HintAnchor> hintAnchors;
  std::vector<std::string> hintTitles;
  int refreshes = 0;
};

class FakeSpeaker final : public Speaker {
 public:
  bool Start(AudioSourceRef, const std::string& device, int volume) override {
    playing = true;
    lastDevice = device;
    lastVolume = volume;
    ++starts;
    return true;
  }
  void Stop() override { playing = false; }
  PlaybackTiming* timing() override { return nullptr; }
  bool playing = false;
  std::string lastDevice;
  int lastVolume = 0;
  int starts = 0;
};

class FakeMicrophone final : public Microphone {
 public:
  bool Start(AudioSinkRef destination, const std::string&, int, int level) override {
    this->destination = destination;
    lastLevel = level;
    capturing = true;
    ++starts;
    return true;
  }
  void Stop() override {
    destination.reset();
    capturing = false;
  }
  AudioSinkRef destination;
  bool capturing = false;
  int lastLevel = 0;
  int starts = 0;
};

class FakeTones final : public PhoneTones {
 public:
  bool PlayTone(std::string_view name, bool, bool onRingDevice) override {
    played.push_back(std::string(name) + (onRingDevice ? "@ring" : ""));
    return true;
  }
  void PlayKeyClick() override { ++clicks; }
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& p : played) n += p == name;
    return n;
  }
  std::vector<std::string> played;
  int clicks = 0;
};

}  // namespace telvano::test
