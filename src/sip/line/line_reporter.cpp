#include "sip/line/line_reporter.h"

#include <algorithm>

namespace telvano::sip {

LineReporter::LineReporter(GuiLoop& gui, Logger& log, Owner& owner, LineEvents& events)
    : MessageWindow(gui), log_(log), owner_(owner), events_(&events) {}

void LineReporter::BeginCall(LineState first) {
  ringsSignalled_.store(0);
  ringNumber_.store(1);
  shown_.store(kNothingShownYet);
  state_.store(first);
  Notify();
}

void LineReporter::SetState(LineState state) {
  state_.store(state);
  Notify();
}

void LineReporter::SetRingNumber(int ring) {
  ringNumber_.store(ring);
  Notify();
}

void LineReporter::DigitsQueued() {
  digitsPending_.store(true);
  digitsSent_.store(false);
}

void LineReporter::DigitsSent() {
  if (!digitsPending_.load()) return;
  digitsSent_.store(true);
  Notify();
}

void LineReporter::OnNotify() {
  const LineState state = state_.load();
  if (state != shown_.load()) {
    if (state == LineState::kIdle) {
      owner_.StopCallMedia();
      // From here on the Line takes a new call; the controller hears the
      // end of this one first.
      shown_.store(LineState::kIdle);
      events_->OnCallEnded();
    } else {
      shown_.store(state);
      if (state == LineState::kRinging) ringNumber_.store(std::max(ringNumber_.load(), 1));
      if (state == LineState::kConnected) events_->OnCallConnected();
    }
  }
  if (shown_.load() == LineState::kRinging && !owner_.AnswerPending() && ringsSignalled_.load() < ringNumber_.load()) {
    const int ring = ++ringsSignalled_;
    log_.LogFormat("Ring %d", ring);
    if (events_->OnRing(ring)) {
      owner_.AnswerRingingCall();
      return;
    }
  }
  if (digitsPending_.load() && digitsSent_.load()) {
    digitsPending_.store(false);
    digitsSent_.store(false);
    events_->OnDigitsSent();
  }
}

void LineReporter::ShowEndedCall() {
  // What the pending notification would do; when it runs later it finds
  // nothing left to report.
  if (state_.load() == LineState::kIdle && shown_.load() != LineState::kIdle) OnNotify();
}

}  // namespace telvano::sip
