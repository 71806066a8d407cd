#include "phone/recent/recent_calls.h"

#include "foundation/settings_keys.h"
#include "foundation/text_case.h"

namespace telvano {

void RecentCalls::AddRecentCall(const std::string& text, bool received) {
  const int64_t now = clock_.WallSeconds();
  auto store = [&](int slot) {
    settings_.Write(setting::kRecentCall, slot, text);
    settings_.Write(setting::kRecentCallDate, slot, static_cast<int>(now));
    settings_.Write(setting::kRecentCallReceived, slot, received);
  };
  int oldest = 1;
  int64_t oldestDate = now;
  for (int slot = 0; slot < kRecentSlots; ++slot) {
    std::string existing = settings_.Read(setting::kRecentCall, slot);
    if (existing.empty()) {
      store(slot);
      return;
    }
    if (EqualsNoCase(existing, text)) {
      settings_.Write(setting::kRecentCallDate, slot, static_cast<int>(now));
      settings_.Write(setting::kRecentCallReceived, slot, received);
      return;
    }
    // A missing date counts as now here: such a slot is never the oldest.
    int64_t date = settings_.Read(setting::kRecentCallDate.WithDefault(static_cast<int>(now)), slot);
    if (date < oldestDate) {
      oldestDate = date;
      oldest = slot;
    }
  }
  store(oldest);
}

std::vector<RecentEntry> RecentCalls::Entries() const {
  std::vector<RecentEntry> list;
  for (int slot = 0; slot < kRecentSlots; ++slot) {
    RecentEntry e;
    e.text = settings_.Read(setting::kRecentCall, slot);
    if (e.text.empty()) continue;
    e.date = settings_.Read(setting::kRecentCallDate, slot);
    e.received = settings_.Read(setting::kRecentCallReceived, slot);
    auto at = list.begin();
    while (at != list.end() && at->date >= e.date) ++at;
    list.insert(at, e);
  }
  return list;
}

std::string RecentCalls::RedialText() const {
  std::string best;
  int64_t bestDate = 0;
  bool found = false;
  for (int slot = 0; slot < kRecentSlots; ++slot) {
    std::string text = settings_.Read(setting::kRecentCall, slot);
    if (text.empty()) continue;
    int64_t date = settings_.Read(setting::kRecentCallDate, slot);
    if (!found || date > bestDate) {
      best = text;
      bestDate = date;
      found = true;
    }
  }
  return best;
}

std::string IncomingRecentText(const std::string& displayName, const std::string& number) {
  return " " + displayName + " <" + number + ">";
}

std::string MissedCalls::Add(const std::string& displayName, const std::string& number, const LocalTime& when) {
  text_ += displayName + " <" + number + "> at " + TimeOfDayText(when) + "\r\n";
  ++count_;
  std::string balloon = "You have " + std::to_string(count_) + " missed call(s).\r\n" + text_;
  if (balloon.size() > 255) balloon.resize(255);
  return balloon;
}

void MissedCalls::Clear() {
  text_.clear();
  count_ = 0;
}

}  // namespace telvano
