/*
 * Pending keys sit in a ring under one mutex; equal read and write positions mean empty, so one
 * slot stays unused, while the busy flag is atomic and can be read without the lock.
 */
#include "media/dtmf/dtmf_sender.h"

namespace telvano {

void DtmfSender::QueueDigits(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (char c : text) {
    queue_[writePos_] = c;
    writePos_ = (writePos_ + 1) % kQueueSize;
    // A full ring would look empty; the oldest key gives way instead.
    if (writePos_ == readPos_) readPos_ = (readPos_ + 1) % kQueueSize;
  }
}

void DtmfSender::Reset(uint8_t eventPt) {
  std::lock_guard<std::mutex> lock(mutex_);
  eventPt_ = eventPt;
  readPos_ = 0;
  writePos_ = 0;
  busy_.store(false, std::memory_order_release);
}

bool DtmfSender::TakeKey(char* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (readPos_ == writePos_) return false;
  // Raised before the key leaves the ring, so whoever finds the queue drained through HasKeys can
  // already see busy set.
  busy_.store(true, std::memory_order_release);
  *key = queue_[readPos_];
  readPos_ = (readPos_ + 1) % kQueueSize;
  return true;
}

bool DtmfSender::HasKeys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readPos_ != writePos_;
}

}  // namespace telvano
