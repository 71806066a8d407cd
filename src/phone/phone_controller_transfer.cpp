// The controller's transfer operations: the Transfer button (hold the call,
// dial the target, join the two), the quick-transfer menu, and the blind
// transfer the command line asks for.

#include "foundation/settings_keys.h"
#include "media/file/wav_file.h"
#include "media/stream/adapters.h"
#include "phone/phone_controller.h"

namespace telvano {

namespace {

std::string CutTo259(std::string text) {
  if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
  return text;
}

bool IsSettingUp(sip::LineState state) {
  return state == sip::LineState::kCalling || state == sip::LineState::kIntercomCalling ||
         state == sip::LineState::kRemoteRinging;
}

}  // namespace

QuickTransferTargets PhoneController::quickTransferTargets() const {
  return QuickTransferTargets(env_.settings, addressBookPath_);
}

void PhoneController::TransferStart(bool showHint) {
  // Only a call that has been answered can wait on hold for its transfer.
  if (!HasNormalCurrentCall() || !slot(currentLine_).connected) {
    Refresh();
    return;
  }
  transferLine_ = currentLine_;
  Hold();
  view_.SetDialText("");
  if (showHint) {
    view_.ShowHint(HintAnchor::kDialBox, 0,
                   "Enter the number that you wish to transfer to or select from the contact list", "Transfer",
                   HintIcon::kInformation);
  }
  Refresh();
}

void PhoneController::TransferComplete() {
  if (transferLine_ >= kNoLine) {
    Refresh();
    return;
  }
  if (!HasNormalCurrentCall()) {
    // No consultation call started: the held caller is taken back.
    LineButton(transferLine_);
    Refresh();
    return;
  }
  audio_.speaker.Stop();
  audio_.microphone.Stop();
  const int consultation = currentLine_;
  Join(slot(consultation), slot(transferLine_));
  if (lastDialledLine_ == consultation) lastDialledLine_ = kNoLine;
  currentLine_ = kNoLine;
  transferLine_ = kNoLine;
  view_.CloseHint();
  Refresh();
}

void PhoneController::TransferButton() {
  if (transferLine_ >= kNoLine) {
    TransferStart(true);
  } else {
    TransferComplete();
  }
}

void PhoneController::QuickTransfer(int position) {
  const std::string number = quickTransferTargets().NumberAt(position);
  if (number.empty()) {
    Refresh();
    return;
  }
  TransferStart(false);
  if (transferLine_ >= kNoLine) return;
  DialNumber(number);
  env_.gui.KillTimer(kTransferHintTimer);
}

void PhoneController::StartConsultation(const std::string& target) {
  if (target.empty()) {
    Refresh();
    return;
  }
  TransferStart(false);
  if (transferLine_ >= kNoLine) return;
  DialNumber(target);
}

void PhoneController::TransferCurrentCall(const std::string& target) {
  if (!HasNormalCurrentCall() || target.empty()) {
    Refresh();
    return;
  }
  slot(currentLine_).line().Transfer(target);
  Refresh();
}

void PhoneController::Join(LineSlot& consultation, LineSlot& held) {
  if (&consultation == &held) {
    consultation.line().HangUp();
    return;
  }
  consultation.onHold = false;
  consultation.line().StopMedia();
  held.line().StopMedia();
  if (IsSettingUp(consultation.line().state())) {
    // The target still rings: the held caller hears the calling tone, and
    // the join follows when the target answers.
    consultation.partner = &held;
    held.line().PlayIntoCall(CallingToneSource());
    return;
  }
  held.onHold = false;
  consultation.partner = nullptr;
  SetMark(held.index, kMarkIdle);
  SetMark(consultation.index, kMarkIdle);
  consultation.line().JoinWith(held.line());
}

AudioSourceRef PhoneController::CallingToneSource() {
  const std::string path = CutTo259(env_.settings.ReadFolder(kSystemTonesFolder).append("/Calling.wav"));
  AudioSourceRef file = OpenWavFile(path);
  if (file->IsSilent()) {
    env_.log.Log(std::string("Cannot find system file: ").append(path), kLogError);
    return AudioSourceRef();
  }
  return LoopRegion(file, 0, FramesToMs(file->End(), file->sampleRate()));
}

}  // namespace telvano
