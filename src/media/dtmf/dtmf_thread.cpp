/*
 * Drains the key queue on a worker thread and plays each key's packet plan against the clock. Run
 * takes keys until none is left, reports that, lowers busy and sleeps until it is woken. SendKey
 * claims the sequence numbers first, then sends what falls due and settles the timestamp last.
 */
#include "media/dtmf/dtmf_thread.h"

#include <algorithm>

#include "media/rtp/rtp_codecs.h"

namespace telvano {

void DtmfSenderThread::Start(uint8_t eventPt) {
  WorkerThread::Stop();
  keys_.Reset(eventPt);
  WorkerThread::Start(platform::kPriorityNormal);
}

void DtmfSenderThread::Stop() {
  WorkerThread::Stop();
  keys_.QueueEmptied();
}

void DtmfSenderThread::Run() {
  while (!IsStopRequested()) {
    // Must come before the queue is drained: a key queued after the last TakeKey sets the event
    // again, and the wait below then returns at once.
    wake_.Reset();
    char key = 0;
    while (keys_.TakeKey(&key)) {  // raises busy
      if (!SendKey(key)) return;
    }
    if (done_) done_->DigitsSent();
    keys_.QueueEmptied();
    WaitEventOrStop(wake_, kIdleWaitMs);
  }
}

bool DtmfSenderThread::SendKey(char key) {
  const RtpStreamPosition start = stream_.StreamPosition();
  CodecFrameEncoder encoder(stream_.VoicePayloadType(), stream_.G726PayloadType());
  DtmfKeyPlan plan = PlanKey(key, keys_.eventPt(), stream_.VoicePayloadType(), start, encoder);
  stream_.SetNextSeq(plan.seqAfter);
  DtmfKeySchedule schedule(std::move(plan), clock().NowMs());
  // Bounded: each pass sends at least one due packet or waits until the
  // next is due; the plan ends 200 ms after its start.
  while (true) {
    const int64_t now = clock().NowMs();
    for (const DtmfPacket& p : schedule.TakeDue(now)) stream_.TransmitPacket(p.bytes);
    if (schedule.Finished(now)) break;
    const int64_t wait = std::max<int64_t>(schedule.NextDueMs() - now, 1);
    if (WaitAny(clock(), {&stopEvent()}, wait) == 0) return false;
  }
  stream_.SetTs(DtmfSender::TimestampAfterKey(start.ts, stream_.CurrentTs()));
  return !IsStopRequested();
}

}  // namespace telvano
