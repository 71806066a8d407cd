#include "foundation/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "foundation/event.h"

namespace telvano {

std::string TimeOfDayText(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", t.hour, t.minute, t.second);
  return text;
}

void Clock::Sleep(int64_t ms) { WaitAny(*this, std::span<Event* const>(), ms); }

int64_t SystemClock::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::WallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

static LocalTime FromTm(const std::tm& tm) {
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  return t;
}

LocalTime SystemClock::ToLocal(int64_t wallSeconds) {
  std::time_t t = static_cast<std::time_t>(wallSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return FromTm(tm);
}

ManualClock::ManualClock(int64_t startMs, int64_t wallStart)
    : nowMs_(startMs), wallAtStart_(wallStart), startMs_(startMs) {}

int64_t ManualClock::NowMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return nowMs_;
}

int64_t ManualClock::WallSeconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return wallAtStart_ + (nowMs_ - startMs_) / 1000;
}

LocalTime ManualClock::ToLocal(int64_t wallSeconds) {
  std::time_t t = static_cast<std::time_t>(wallSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return FromTm(tm);
}

void ManualClock::Advance(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  nowMs_ += ms;
  for (Waiter* w : waiters_) w->Wake();
  asleep_.clear();  // every sleeper is about to look at the new time
}

void ManualClock::SetWallSeconds(int64_t wall) {
  std::lock_guard<std::mutex> lock(mutex_);
  wallAtStart_ = wall - (nowMs_ - startMs_) / 1000;
}

bool ManualClock::WaitForWaiters(size_t count, int64_t realLimitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return waitersChanged_.wait_for(lock, std::chrono::milliseconds(realLimitMs),
                                  [&] { return asleep_.size() >= count; });
}

size_t ManualClock::WaiterCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asleep_.size();
}

void ManualClock::AddWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.insert(w);
}

void ManualClock::RemoveWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(w);
  asleep_.erase(w);
  waitersChanged_.notify_all();
}

void ManualClock::WaiterBlocking(Waiter* w) {
  std::lock_guard<std::mutex> lock(mutex_);
  asleep_.insert(w);
  waitersChanged_.notify_all();
}

void ManualClock::WaiterRunning(Waiter* w) {
  std::lock_guard<std::mutex> lock(mutex_);
  asleep_.erase(w);
}

}  // namespace telvano
