#pragma once
// Hands what a Line's threads report over to the GUI thread. The call
// thread writes the call state and the ring number here, the DTMF thread
// that the queued digits went out; each change is followed by a
// notification, and OnNotify, on the GUI thread, compares what it finds
// with what it last showed and calls the Line's LineEvents for the
// difference: the end of a call, the connected call, one ring per
// notification, the digits sent.
//
// A call counts as over only once the GUI thread has shown its end, so
// the controller always hears OnCallEnded before the next call's first
// event.

#include <atomic>

#include "foundation/logger.h"
#include "foundation/gui_loop.h"
#include "foundation/message_window.h"
#include "media/dtmf/dtmf_thread.h"
#include "sip/line/line_interface.h"

namespace telvano::sip {

class LineReporter final : public MessageWindow, public DtmfDoneTarget {
 public:
  // What the reporter needs of its Line, on the GUI thread.
  class Owner {
   public:
    virtual ~Owner() = default;
    // The answer command is given and not yet taken: no more rings.
    virtual bool AnswerPending() const = 0;
    // The call is over; its media stop before OnCallEnded.
    virtual void StopCallMedia() = 0;
    // OnRing asked to answer the call.
    virtual void AnswerRingingCall() = 0;
  };

  LineReporter(GuiLoop& gui, Logger& log, Owner& owner, LineEvents& events);

  // GUI thread: where the events go.
  void SetEvents(LineEvents& events) { events_ = &events; }
  LineEvents& events() const { return *events_; }

  // A call begins in state `first` (on the thread that starts it, before
  // the call thread runs).
  void BeginCall(LineState first);
  // Call thread.
  void SetState(LineState state);
  void SetRingNumber(int ring);
  // GUI thread: digits were queued for sending.
  void DigitsQueued();
  // DtmfDoneTarget (DTMF thread).
  void DigitsSent() override;

  // The state the call thread last reported.
  LineState state() const { return state_.load(); }
  // The state the GUI thread last showed.
  LineState shownState() const { return shown_.load(); }
  // No call runs and the end of the last one has been shown.
  bool idle() const { return state_.load() == LineState::kIdle && shown_.load() == LineState::kIdle; }
  int ringsSignalled() const { return ringsSignalled_.load(); }
  // GUI thread: shows now the end of a call that the call thread has
  // reported but whose notification has not run yet (OnCallEnded is called
  // from here). Nothing otherwise.
  void ShowEndedCall();

 protected:
  void OnNotify() override;  // GUI thread

 private:
  // The shown state of a call that has begun and none of whose states the
  // GUI thread has shown yet; no LineState has this value, so the first
  // notification always finds a change, even when the call is over by then.
  static constexpr LineState kNothingShownYet = static_cast<LineState>(6);

  Logger& log_;
  Owner& owner_;
  LineEvents* events_;
  std::atomic<LineState> state_{LineState::kIdle};
  std::atomic<LineState> shown_{LineState::kIdle};
  std::atomic<int> ringNumber_{0};
  // Written by the GUI thread, and reset by the thread that begins a call.
  std::atomic<int> ringsSignalled_{0};
  std::atomic<bool> digitsPending_{false};
  std::atomic<bool> digitsSent_{false};
};

}  // namespace telvano::sip
