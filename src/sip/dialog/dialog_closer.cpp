#include "sip/dialog/dialog_closer.h"

#include <algorithm>
#include <vector>

#include "platform/thread/thread_priority.h"

namespace telvano::sip {

DialogCloser::DialogCloser(SipTransport& transport) : WorkerThread(transport.clock()), transport_(transport) {}

DialogCloser::~DialogCloser() { Stop(kDestructorStopTimeoutMs); }

void DialogCloser::Add(std::unique_ptr<Job> job) {
  std::lock_guard<std::mutex> guard(jobsLock_);
  jobs_.push_front(std::move(job));
  idle_.Reset();
  wake_.Set();
}

void DialogCloser::CloseDialog(std::unique_ptr<Dialog> dialog) {
  if (!dialog) return;
  auto job = std::make_unique<Job>();
  int64_t now = clock().NowMs();
  job->start = now;
  job->dialog = std::move(dialog);
  if (job->dialog->established) StartBye(*job, now);
  Add(std::move(job));
}

void DialogCloser::AbandonInvite(std::unique_ptr<Dialog> dialog, const OutgoingRequest& invite,
                                 bool provisionalSeen) {
  if (!dialog) return;
  if (dialog->established) {
    CloseDialog(std::move(dialog));
    return;
  }
  auto job = std::make_unique<Job>();
  int64_t now = clock().NowMs();
  job->start = now;
  job->dialog = std::move(dialog);
  job->inviteOpen = true;
  job->invite = invite;
  job->cancel = BuildCancel(*job->dialog, invite);
  job->cancelPending = true;
  job->provisionalSeen = provisionalSeen;
  if (provisionalSeen) SendCancel(*job, now);
  Add(std::move(job));
}

size_t DialogCloser::JobCount() {
  std::lock_guard<std::mutex> guard(jobsLock_);
  return jobs_.size();
}

void DialogCloser::StartBye(Job& job, int64_t now) {
  job.bye = StartRequest(*job.dialog, "BYE", false);
  AppendBody(job.bye.text, {}, {});
  job.byePending = true;
  job.byeInterval = kFirstIntervalMs;
  job.byeSent = now;
  SendRequest(*job.dialog, job.bye);
}

void DialogCloser::SendCancel(Job& job, int64_t now) {
  job.cancelInterval = kFirstIntervalMs;
  job.cancelSent = now;
  SendRequest(*job.dialog, job.cancel);
}

bool DialogCloser::Serve(Job& job, int64_t now, int64_t& wait) {
  Dialog& dialog = *job.dialog;
  int64_t age = now - job.start;
  std::optional<SipMessage> message = NextMessage(dialog, 0);
  if (!message) {
    if (job.cancelPending) {
      if (age > kCancelLimitMs) {
        // Cancelling gave no result: end the call, should it have been
        // answered unseen. Without any provisional there is nothing to end.
        job.cancelPending = false;
        if (job.provisionalSeen && !job.byePending) StartBye(job, now);
      } else if (job.provisionalSeen) {
        int64_t due = job.cancelSent + job.cancelInterval;
        if (due - now <= kResendSlackMs) {
          SendRequest(dialog, job.cancel);
          job.cancelSent = now;
          job.cancelInterval *= 2;
          due = now + job.cancelInterval;
        }
        wait = std::min(wait, std::min(due, job.start + kCancelLimitMs + 1) - now);
      } else {
        wait = std::min(wait, job.start + kCancelLimitMs + 1 - now);
      }
    }
    if (job.byePending) {
      if (age > kByeLimitMs) {
        job.byePending = false;
      } else {
        int64_t due = job.byeSent + job.byeInterval;
        if (due - now <= kResendSlackMs) {
          SendRequest(dialog, job.bye);
          job.byeSent = now;
          job.byeInterval *= 2;
          due = now + job.byeInterval;
        }
        wait = std::min(wait, std::min(due, job.start + kByeLimitMs + 1) - now);
      }
    }
    if (age > kDeleteAfterMs) return false;
    wait = std::min(wait, job.start + kDeleteAfterMs + 1 - now);
    return true;
  }

  // A message came: the next pass follows at once.
  wait = 0;
  if (message->IsRequest()) {
    if (message->method == "BYE") {
      AnswerRequest(dialog, *message, 200, "OK");
      job.byePending = false;
      dialog.established = false;
    } else if (message->method == "CANCEL") {
      AnswerRequest(dialog, *message, 200, "OK");
    } else if (message->method != "ACK") {
      AnswerRequest(dialog, *message, 487, "Request Terminated");
    }
    return true;
  }
  int status = message->statusCode;
  if (job.inviteOpen) {
    if (IsResponseTo(job.cancel, *message)) {
      job.cancelPending = false;
      return true;
    }
    if (IsResponseTo(job.invite, *message)) {
      if (status >= 200) {
        bool success = status <= 299;
        if (success) UpdateOnSuccess(dialog, *message);
        SendAck(dialog, job.invite, *message);
        job.inviteOpen = false;
        job.cancelPending = false;
        if ((success || dialog.established) && !job.byePending) StartBye(job, now);
      } else if (status >= 100 && !job.provisionalSeen) {
        job.provisionalSeen = true;
        if (job.cancelPending) SendCancel(job, now);
      }
      return true;
    }
  }
  if (job.byePending && IsResponseTo(job.bye, *message)) {
    if (status == 401 || status == 407) {
      job.byeInterval = kFirstIntervalMs;
      OutgoingRequest challenged = job.bye;
      if (AnswerDialogChallenge(dialog, *message, challenged)) {
        OutgoingRequest bye;
        bye.method = "BYE";
        bye.cseq = dialog.NextCseq();
        bye.branch = transport_.identifiers().NewBranch();
        bye.credentials = challenged.credentials;
        bye.credentialsForServer = challenged.credentialsForServer;
        BuildRequest(bye, dialog.ForRequests(), false, dialog.remoteTo, transport_);
        AppendBody(bye.text, {}, {});
        job.bye = std::move(bye);
        job.byeSent = now;
        SendRequest(dialog, job.bye);
      } else {
        job.byePending = false;
      }
    } else if (status == 491) {
      job.byeInterval = kFirstIntervalMs;
      job.bye = StartRequest(dialog, "BYE", false);
      AppendBody(job.bye.text, {}, {});
      job.byeSent = now;  // sent again after the first interval
    } else {
      job.byePending = false;
    }
  }
  return true;
}

void DialogCloser::Run() {
  platform::SetCurrentThreadPriority(platform::kPriorityBelowNormal);
  while (!IsStopRequested()) {
    if (raisePriority_.exchange(false)) platform::SetCurrentThreadPriority(platform::kPriorityNormal);
    std::vector<Event*> events{&wake_, &stopEvent()};
    int64_t wait = kLongestWaitMs;
    {
      std::lock_guard<std::mutex> guard(jobsLock_);
      int64_t now = clock().NowMs();
      bool busy = false;
      for (auto it = jobs_.begin(); it != jobs_.end();) {
        Job& job = **it;
        int64_t jobWait = kLongestWaitMs;
        if (!Serve(job, now, jobWait)) {
          it = jobs_.erase(it);
          continue;
        }
        wait = std::min(wait, jobWait);
        busy = busy || job.cancelPending || job.byePending;
        if (events.size() < kMaxWaitedDialogs + 2) events.push_back(&job.dialog->event);
        ++it;
      }
      if (!busy) idle_.Set();
    }
    if (wait < 0) wait = 0;
    if (wait == 0) continue;
    WaitAny(clock(), std::span<Event* const>(events.data(), events.size()), wait);
  }
}

void DialogCloser::StartCloser() { Start(platform::kPriorityBelowNormal); }

bool DialogCloser::WaitCloserIdle(int64_t timeoutMs) {
  raisePriority_ = true;
  wake_.Set();
  return idle_.Wait(clock(), timeoutMs);
}

void DialogCloser::StopCloser() { Stop(kStopTimeoutMs); }

}  // namespace telvano::sip
