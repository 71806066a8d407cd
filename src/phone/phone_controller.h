#pragma once
// The call-level brain of the phone: six LineSlots, each owning one Line;
// the choice of line for an outgoing call; the one local speaker and
// microphone connected to at most one line at a time (currentLine);
// answering, rejecting, hanging up; hold with music; emergency-number
// redirection; do-not-disturb; and the reactions to what each Line reports.
//
// Threads: everything here runs on the GUI thread (operations from the
// window, hot keys and the command line; LineEvents from the Lines; the
// calling-tone timer). Each public operation ends by refreshing the view.
// The controller never blocks on a Line.
//
// Transfer: TransferStart holds the current call (transferLine) while the
// target is dialled on another line; TransferComplete joins the two (at
// once, or when the target answers: the consultation slot's `partner`);
// QuickTransfer does both steps for a menu entry.
//
// USB handset: SetHandset gives the handset that shows the dial box and the
// caller and rings instead of the ringing tone; its keys come back through
// HandsetActions (phone/handset/).
//
// Still to come on top of this: the intercom's press-to-speak paths and
// idle timer. The places they hook into are marked
// "hook:" in the source. The conference's rules live in
// phone/conference/controller_conference.cpp. Call recording is here: each
// slot's CallRecorder, fed by taps on its Line, started by the Record
// button or "Recorder"\"Auto".

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/gui_loop.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "media/dsp/settings_echo_store.h"
#include "media/stream/ring_buffer.h"
#include "phone/conference/conference_state.h"
#include "phone/gui_timers.h"
#include "phone/intercom/hot_key_registrar.h"
#include "phone/local_audio.h"
#include "phone/phone_view.h"
#include "phone/recent/recent_calls.h"
#include "phone/recording/call_recorder.h"
#include "phone/startup/command_line.h"
#include "phone/transfer/quick_transfer_targets.h"
#include "sip/line/line_interface.h"

namespace telvano {

class SourcePump;
struct IntercomSendState;

class ProcessContext;

inline constexpr int kLineCount = 6;
// "No line" for currentLine, lastDialledLine and transferLine.
inline constexpr int kNoLine = 6;

// Display state of a line button.
enum LineMark : int { kMarkIdle = 0, kMarkRinging = 1, kMarkOnHold = 2, kMarkInCall = 3 };

// How often the calling tone repeats while a dialled call has not connected.
inline constexpr int64_t kCallingTonePeriodMs = 5000;

// Builds the Line of a slot from the settings (line index 0-5).
class LineFactory {
 public:
  virtual ~LineFactory() = default;
  virtual std::unique_ptr<sip::LineInterface> CreateLine(int index) = 0;
  // Shut-down, before the Lines go: the accounts they registered are
  // unregistered, waiting at most 2000 ms for the registrars' answers.
  virtual void UnregisterAccounts() {}
};

// The process-wide objects the controller uses.
struct PhoneEnvironment {
  Clock& clock;
  GuiLoop& gui;
  Settings& settings;
  Logger& log;
  // The user's documents folder, read when needed (the recordings folder
  // lies in it unless "Recorder"\"Folder" names another); unset: none.
  std::function<std::string()> documentsFolder = {};

  static PhoneEnvironment From(ProcessContext& context);
};

struct LocalAudio {
  Speaker& speaker;
  Microphone& microphone;
  PhoneTones& tones;
};

class PhoneController;
class HandsetDisplay;

// The controller's companion of one Line: the sink the Line reports to, and
// what the controller keeps about that line's call.
class LineSlot final : public sip::LineEvents {
 public:
  LineSlot(PhoneController& controller, int index, std::unique_ptr<sip::LineInterface> line);
  ~LineSlot() override;
  LineSlot(const LineSlot&) = delete;
  LineSlot& operator=(const LineSlot&) = delete;

  // LineEvents (GUI thread).
  bool OnRing(int ringNumber) override;
  void OnCallConnected() override;
  void OnPlaybackFailed() override;
  void OnMonoRecordingStopped() override;
  void OnRecordingStopped() override;
  void OnCallEnded() override;

  sip::LineInterface& line() const { return *line_; }
  // Replaces the Line (the restart procedure), installing this sink.
  void ReplaceLine(std::unique_ptr<sip::LineInterface> line);
  // The line has a call of any kind.
  bool Busy() const { return line_->state() != sip::LineState::kIdle; }

  PhoneController& controller;
  const int index;
  bool connected = false;
  bool onHold = false;
  bool intercom = false;
  // Rang for an incoming call that was not answered here.
  bool rang = false;
  // Seconds since 1970 when the call connected; 0 when not connected.
  int64_t connectTime = 0;
  // During an attended transfer: the held slot to be joined when this
  // slot's call connects.
  LineSlot* partner = nullptr;
  // A dial-box text waiting for this line to become idle (an intercom call
  // was dropped to make room for it).
  std::string pendingDial;
  // Calls of this line whose end the controller has handled.
  int callsEnded = 0;
  // Added to the conference (mixed once its call is connected).
  bool inConference = false;
  // The recording of this line's calls, fed by the Line's two taps.
  const std::shared_ptr<CallRecorder> recorder = std::make_shared<CallRecorder>();

  // Intercom: speech spoken before the far end answered waits in
  // `intercomBuffer` (the microphone writes its sink, `intercomPump` sends
  // its source into the call once it connects); `intercomSent` counts the
  // frames the pump has delivered. The idle timer's id is the address of
  // `intercomIdleTimer`.
  std::optional<StreamPair> intercomBuffer;
  std::unique_ptr<SourcePump> intercomPump;
  std::shared_ptr<IntercomSendState> intercomSent;
  int intercomIdleTimer = 0;
  uintptr_t intercomIdleTimerId() const { return reinterpret_cast<uintptr_t>(&intercomIdleTimer); }

 private:
  void InstallRecordingTaps();

  std::unique_ptr<sip::LineInterface> line_;
};

class PhoneController {
 public:
  // Creates the six slots in index order (each with its Line from
  // `lines`) and reads "DoNotDisturb" into `doNotDisturb`, the flag the SIP
  // engine reads when an INVITE arrives.
  PhoneController(PhoneEnvironment env, PhoneView& view, LineFactory& lines, LocalAudio audio,
                  std::atomic<bool>& doNotDisturb);
  // Shut-down: hangs up, stops the local audio, unregisters the accounts
  // (at most 2000 ms), deletes the slots and their Lines, writes
  // "DoNotDisturb".
  ~PhoneController();
  PhoneController(const PhoneController&) = delete;
  PhoneController& operator=(const PhoneController&) = delete;

  // Dial button / Enter (answerIfEmpty true) and menu, hot key, command line
  // (false).
  void Dial(bool answerIfEmpty);
  // Puts `text` into the dial box, then Dial(false).
  void DialNumber(const std::string& text);
  // Dials the dial-box text on line `index` (emergency numbers may move it
  // to "EmergencyLine").
  void DialOnLine(int index);
  // Answers the lowest ringing line; false when none rings.
  bool AnswerRinging();
  void Answer(int index);
  // Hangs up the current normal call; false when there is none.
  bool HangUp();
  // Refuses every ringing line; false when none rang.
  bool RejectRinging();
  // The Hangup button: HangUp, else RejectRinging, else clear the dial box.
  void HangUpOrReject();
  void LineButton(int index);
  // Puts the current normal call on hold (a call not yet connected is hung
  // up instead); false when there is none.
  bool Hold();
  // Takes the lowest held line off hold and makes it current.
  void PickUpOffHold();
  // The Hold button: Hold, and when that did nothing, PickUpOffHold.
  void HoldButton();
  // The Record button: stops the current line's recording ("Recording
  // Stopped") or starts one; nothing without a current line.
  void ToggleRecording();
  // Starts recording a slot's call ("Recording Started") to a new file
  // or server connection; nothing when it records already.
  void StartRecording(LineSlot& slot);
  // Finishes a slot's recording; nothing when it does not record.
  void StopRecording(LineSlot& slot);
  // The current line records (the Record button shows pressed).
  bool CurrentLineRecording() const;
  // The recordings folder, created when missing (View menu "Recordings
  // Folder" opens it); empty when there is none.
  std::string RecordingsFolder();
  void SetDoNotDisturb(bool on);
  // The Transfer button: with a normal current call, holds it as the call
  // to transfer and clears the dial box for the target (with the hint when
  // showHint). Nothing without a normal current call.
  void TransferStart(bool showHint);
  // The Transfer button pressed again: joins the consultation call (the
  // current one) with the held call, or takes the held call back when no
  // consultation call started.
  void TransferComplete();
  // The Transfer button's click: TransferStart with the hint, or
  // TransferComplete while a transfer is being set up.
  void TransferButton();
  // The Transfer menu's entry `position`: starts a transfer and dials the
  // entry's number.
  void QuickTransfer(int position);
  // "-transfer": blind transfer of the normal current call to `target`.
  void TransferCurrentCall(const std::string& target);
  // "-consult": TransferStart without the hint, then dials `target`.
  void StartConsultation(const std::string& target);
  // The targets the Transfer menu offers.
  QuickTransferTargets quickTransferTargets() const;
  // The address book file ("contacts.ini") the quick-transfer targets come
  // from when "UseAddressBook" is set; none until given.
  void SetAddressBookPath(std::string path) { addressBookPath_ = std::move(path); }
  // Keypad: DTMF into a normal current call, else into the dial box.
  void SendKey(char c);
  // "-dtmf": DTMF into the normal current call; nothing without one.
  void SendDigits(const std::string& digits);
  // Connects the local speaker and microphone to line `index`.
  void MakeActive(int index);
  // Frees the local audio before it goes to another line.
  void Park();

  // Hold of one slot: plays the hold source into its call and signals the
  // hold to the far end. False when the call is not connected.
  bool PutOnHold(LineSlot& slot);
  void Resume(LineSlot& slot);

  // Re-creates every slot's Line from the settings, only while no line has
  // a call; false (nothing changed) otherwise.
  bool RestartLines();
  // Re-creates the Line of slot `index` from the settings (the start-up's
  // restart checks that every line is idle first).
  void RecreateLine(int index);

  // The conference. The Conference button: starts one on the current call,
  // or adds the current call and brings the local user back into it.
  void StartOrAddToConference();
  // The local user leaves the mix for a single line; the others go on.
  void PauseConference();
  // Ends a conference the local user is in, hanging up its lines.
  void EndConference();
  // Puts a slot into the conference (mixed now when its call is
  // connected, else when it connects).
  void AddSlot(LineSlot& slot);
  const ConferenceState& conference() const { return conference_; }

  // What the command line drives ("-dial", "-hangup", ...).
  CommandTarget& commands() { return commands_; }
  // Called by "-exit" (the window closes the phone).
  void SetCloseHandler(std::function<void()> onClose) { onClose_ = std::move(onClose); }

  // Intercom (press-to-speak). Button n (0-5) talks to auto-intercom entry
  // n; the Intercom button to the dial-box number, or with an empty dial
  // box replies on the first intercom call.
  void IntercomPress(int n);
  void IntercomRelease(int n);
  void IntercomAllPress();
  void IntercomAllRelease();
  // The speaker or the microphone reported a new level: a current intercom
  // call stays up.
  void OnLocalAudioLevel();
  // The pressed look of the intercom buttons (n 0-5) and the Intercom button.
  bool intercomButtonPressed(int n) const { return intercomPressed_[static_cast<size_t>(n)]; }
  bool intercomAllPressed() const { return intercomPressed_[kLineCount]; }

  // System-wide hot keys: id 0-5 the auto-intercom entry at that position
  // (only when it uses a key), 6 + p the hot-key entry at position p.
  void SetHotKeyRegistrar(HotKeyRegistrar* registrar) { hotKeys_ = registrar; }
  void RegisterHotKeys();
  void UnregisterHotKeys();
  // A press of hot key `id`, again for every automatic repeat.
  void OnHotKey(int id);
  // The platform saw the key go up (not a repeat): the held intercom ends
  // at once instead of after the repeat timeout.
  void OnHotKeyReleased(int id);
  bool hotKeyHeld() const { return hotKeyHeld_; }

  // For the view.
  int currentLine() const { return currentLine_; }
  int lastDialledLine() const { return lastDialledLine_; }
  int transferLine() const { return transferLine_; }
  int lineMark(int index) const { return lineMarks_[static_cast<size_t>(index)]; }
  bool doNotDisturb() const { return doNotDisturb_.load(); }
  LineSlot& slot(int index) { return *slots_[static_cast<size_t>(index)]; }
  const MissedCalls& missedCalls() const { return missed_; }
  void ClearMissedCalls() { missed_.Clear(); }
  // The current line carries a call that is not an intercom call.
  bool HasNormalCurrentCall() const;
  // The USB handset that shows the dial box and rings (null: none); it
  // replaces the computer's ringing tone.
  void SetHandset(HandsetDisplay* handset) {
    handset_ = handset;
    handsetPresent_ = handset != nullptr;
  }
  HandsetDisplay* handset() const { return handset_; }

 private:
  friend class LineSlot;

  class Commands final : public CommandTarget {
   public:
    explicit Commands(PhoneController& c) : c_(c) {}
    void DialNumber(const std::string& number) override { c_.DialNumber(number); }
    void HangUp() override { c_.HangUp(); }
    void AnswerRinging() override { c_.AnswerRinging(); }
    void Hold() override { c_.Hold(); }
    void PickUpOffHold() override { c_.PickUpOffHold(); }
    void SendDigits(const std::string& digits) override { c_.SendDigits(digits); }
    void Transfer(const std::string& target) override { c_.TransferCurrentCall(target); }
    void StartConsultation(const std::string& target) override { c_.StartConsultation(target); }
    void CompleteTransfer() override { c_.TransferComplete(); }
    void ClosePhone() override {
      if (c_.onClose_) c_.onClose_();
    }

   private:
    PhoneController& c_;
  };

  enum class DialOutcome {
    kPlaced,
    kNotDialled,  // nothing to dial, or an address the Line refused (and logged)
    kLineBusy,    // the line has a call
  };
  // DialOnLine with the dial-box text given.
  DialOutcome PlaceCall(int index, const std::string& dialText);
  // Reports the ends of calls that Lines have finished but not yet shown.
  void ShowEndedCalls();
  void OnCallingToneTimer();
  void ConnectMicrophone(LineSlot& slot, AudioSourceRef& received);
  // The microphone chain into `destination`; `farEnd` (what the speaker
  // will play) becomes the echo suppressor's reference.
  void ConnectMicrophoneTo(AudioSinkRef destination, AudioSourceRef& farEnd);
  AudioSourceRef HoldSource();
  void CheckMissedCall(LineSlot& slot);
  void OnIncomingIntercom(LineSlot& slot);
  // Conference helpers (phone/conference/controller_conference.cpp).
  void JoinLocalUserToConference();
  void TakeLocalUserOutOfConference();
  void LeaveConference(LineSlot& slot);
  // The call of `slot` ended: true when that leaves the local user alone
  // in the conference, which then ends.
  bool ConferenceEndsWith(LineSlot& slot);
  // A paused conference whose last line has gone is over.
  void ForgetEmptyConference();
  void ShowConferenceInvitationHint();
  // Joins the consultation slot with the held slot (attended transfer).
  void Join(LineSlot& consultation, LineSlot& held);
  AudioSourceRef CallingToneSource();

  // Intercom internals.
  bool StartSpeaking(const std::string& dialText);
  AudioSinkRef SpeakingPath(LineSlot& slot);
  bool IntercomBufferDrained(const LineSlot& slot) const;
  void StartIntercomIdleTimer(LineSlot& slot);
  void StartIntercomPump(LineSlot& slot);
  void EndIntercom(LineSlot& slot);
  void ReleaseIntercom(size_t button, HintAnchor anchor, int n);
  void OnHotKeyTimer();

  // Events of a slot.
  bool OnRing(LineSlot& slot, int ringNumber);
  void OnCallConnected(LineSlot& slot);
  void OnCallEnded(LineSlot& slot);
  void OnPlaybackFailed(LineSlot& slot);

  void SetMark(int index, LineMark mark) { lineMarks_[static_cast<size_t>(index)] = mark; }
  void Refresh() { view_.Refresh(); }

  PhoneEnvironment env_;
  PhoneView& view_;
  LineFactory& lineFactory_;
  LocalAudio audio_;
  std::atomic<bool>& doNotDisturb_;
  SettingsEchoStore echoStore_;
  RecentCalls recent_;
  MissedCalls missed_;
  Commands commands_{*this};
  std::function<void()> onClose_;

  std::array<std::unique_ptr<LineSlot>, kLineCount> slots_;
  int currentLine_ = kNoLine;
  int lastDialledLine_ = kNoLine;
  int transferLine_ = kNoLine;
  std::array<int, kLineCount> lineMarks_{};
  bool handsetPresent_ = false;
  HandsetDisplay* handset_ = nullptr;

  // Intercom buttons 0-5 and, at kLineCount, the Intercom button.
  std::array<bool, kLineCount + 1> intercomPressed_{};
  int64_t intercomPressSecond_ = -1;
  HotKeyRegistrar* hotKeys_ = nullptr;
  std::vector<int> hotKeyIds_;  // registered now
  bool hotKeyHeld_ = false;
  ConferenceState conference_{env_.clock};
  std::string addressBookPath_;
};

}  // namespace telvano
