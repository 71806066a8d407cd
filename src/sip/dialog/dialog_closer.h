#pragma once
// Ends dialogs after their Line has moved on: sends BYE and CANCEL with
// back-off on a thread of its own, absorbs late messages, and deletes each
// dialog at the latest 600 s after it was handed over.
//
// CloseDialog and AbandonInvite may be called from any thread; they take
// ownership of the dialog. The engine starts the thread, waits for it to
// become idle at shut-down and stops it (DialogCloserControl).

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/event.h"
#include "foundation/worker_thread.h"
#include "sip/dialog/dialog.h"
#include "sip/transport.h"

namespace telvano::sip {

class DialogCloser final : public WorkerThread, public DialogCloserControl {
 public:
  static constexpr int64_t kFirstIntervalMs = 500;
  static constexpr int64_t kResendSlackMs = 100;
  static constexpr int64_t kCancelLimitMs = 15000;
  static constexpr int64_t kByeLimitMs = 25000;
  static constexpr int64_t kDeleteAfterMs = 600000;
  static constexpr int64_t kLongestWaitMs = 3600000;
  // Dialog events the thread waits on besides its own; jobs beyond are
  // still served on every pass, just not woken by their events.
  static constexpr size_t kMaxWaitedDialogs = 255;

  explicit DialogCloser(SipTransport& transport);
  ~DialogCloser() override;

  // A BYE at once when the dialog is established; otherwise the dialog is
  // only kept to absorb late messages.
  void CloseDialog(std::unique_ptr<Dialog> dialog);
  // For an INVITE still without final response: keeps it and a CANCEL for
  // it, sent at once when a provisional response was seen, else when one
  // comes. An established dialog is closed as by CloseDialog.
  void AbandonInvite(std::unique_ptr<Dialog> dialog, const OutgoingRequest& invite, bool provisionalSeen);

  // Set while no job has a CANCEL or BYE pending.
  Event& idleEvent() { return idle_; }
  size_t JobCount();

  // DialogCloserControl.
  void StartCloser() override;
  bool WaitCloserIdle(int64_t timeoutMs) override;
  void StopCloser() override;

 protected:
  void Run() override;

 private:
  struct Job {
    std::unique_ptr<Dialog> dialog;
    int64_t start = 0;
    bool inviteOpen = false;
    OutgoingRequest invite;
    bool provisionalSeen = false;
    bool cancelPending = false;
    OutgoingRequest cancel;
    int64_t cancelInterval = kFirstIntervalMs;
    int64_t cancelSent = 0;
    bool byePending = false;
    OutgoingRequest bye;
    int64_t byeInterval = kFirstIntervalMs;
    int64_t byeSent = 0;
  };

  void Add(std::unique_ptr<Job> job);
  // One job's share of a pass; false when the job is to be deleted.
  // `wait` is lowered to the time this job next needs a turn.
  bool Serve(Job& job, int64_t now, int64_t& wait);
  void StartBye(Job& job, int64_t now);
  void SendCancel(Job& job, int64_t now);

  SipTransport& transport_;
  std::mutex jobsLock_;
  std::list<std::unique_ptr<Job>> jobs_;  // newest first
  Event wake_{Event::Mode::kAutoReset};
  Event idle_{Event::Mode::kManualReset, true};
  std::atomic<bool> raisePriority_{false};
};

}  // namespace telvano::sip
