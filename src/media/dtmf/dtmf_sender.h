#pragma once
// The key queue and the busy flag of a session's DTMF sender.
//
// QueueDigits (GUI or line thread) appends keys to a ring of 260; the sender
// thread takes them one at a time with TakeKey, which raises `busy` (the
// voice sender sends nothing while it is set), and lowers it with
// QueueEmptied once no key is left. A full ring drops its oldest key, so
// more than 259 pending keys keep the newest 259.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "media/dtmf/dtmf_packets.h"

namespace telvano {

class DtmfSender {
 public:
  static constexpr uint32_t kQueueSize = 260;

  void QueueDigits(std::string_view text);

  // Stores the payload type, empties the queue and clears `busy` (the state
  // a freshly started sender thread begins from).
  void Reset(uint8_t eventPt);

  // The next key, raising `busy`; false when the queue is empty.
  bool TakeKey(char* key);
  bool HasKeys() const;
  // No key left: `busy` is lowered. The caller then tells the done target.
  void QueueEmptied() { busy_.store(false, std::memory_order_release); }

  bool busy() const { return busy_.load(std::memory_order_acquire); }
  uint8_t eventPt() const { return eventPt_; }

  // The stream's timestamp after a key that started at `startTs`: when no
  // voice sender moved it meanwhile, the key's 200 ms are added.
  static uint32_t TimestampAfterKey(uint32_t startTs, uint32_t currentTs) {
    return currentTs == startTs ? startTs + 1600 : currentTs;
  }

 private:
  mutable std::mutex mutex_;
  char queue_[kQueueSize] = {};
  uint32_t readPos_ = 0;
  uint32_t writePos_ = 0;
  uint8_t eventPt_ = kNoEventPayload;
  std::atomic<bool> busy_{false};
};

}  // namespace telvano
