#pragma once
// The thread that sends a session's queued keys into its RTP stream, one
// key at a time, as telephone events or as an in-band tone burst (the key
// plans of dtmf_packets.h), and raises `busy` while it does so that the
// voice sender stays quiet (its timestamps keep running).
//
// One per RTP session. Start (call connected, and after every accepted
// session description) empties the queue and starts the thread at normal
// priority; Stop waits for it up to 5000 ms. QueueDigits may be called from
// any thread at any time.

#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/event.h"
#include "foundation/worker_thread.h"
#include "media/dtmf/dtmf_packets.h"
#include "media/dtmf/dtmf_sender.h"

namespace telvano {

// The outgoing stream the keys go into (the RTP session). Called on the
// DTMF thread while `busy` keeps the voice sender from sending.
class DtmfStream {
 public:
  virtual ~DtmfStream() = default;
  virtual RtpStreamPosition StreamPosition() = 0;
  virtual void SetNextSeq(uint16_t seq) = 0;
  virtual uint32_t CurrentTs() = 0;
  virtual void SetTs(uint32_t ts) = 0;
  // Voice payload type and the negotiated G.726 number, for in-band keys.
  virtual uint8_t VoicePayloadType() = 0;
  virtual uint8_t G726PayloadType() = 0;
  // Sends one RTP packet as the voice sender would (no pacing).
  virtual void TransmitPacket(std::span<const uint8_t> packet) = 0;
};

// Told each time the queue has been emptied (the line's digits-sent
// callback). Runs on the DTMF thread.
class DtmfDoneTarget {
 public:
  virtual ~DtmfDoneTarget() = default;
  virtual void DigitsSent() = 0;
};

class DtmfSenderThread final : public WorkerThread {
 public:
  static constexpr int64_t kIdleWaitMs = 3600000;

  DtmfSenderThread(Clock& clock, DtmfStream& stream) : WorkerThread(clock), stream_(stream) {}
  ~DtmfSenderThread() override { WorkerThread::Stop(kDestructorStopTimeoutMs); }

  // Any thread.
  void QueueDigits(std::string_view text) {
    keys_.QueueDigits(text);
    wake_.Set();
  }
  // Takes the negotiated telephone-event type (255: in-band), empties the
  // queue, clears busy and starts the thread. A running thread is stopped
  // first.
  void Start(uint8_t eventPt);
  // Stops the thread (5000 ms) and clears busy.
  void Stop();

  bool busy() const { return keys_.busy(); }
  uint8_t eventPt() const { return keys_.eventPt(); }
  void SetDoneTarget(DtmfDoneTarget* target) { done_ = target; }

 private:
  void Run() override;
  // Sends one key and waits its pause; false when a stop came meanwhile.
  bool SendKey(char key);

  DtmfStream& stream_;
  DtmfSender keys_;
  Event wake_{Event::Mode::kManualReset};
  DtmfDoneTarget* done_ = nullptr;
};

}  // namespace telvano
