#pragma once
// The last ten numbers dialled or heard ringing (subkey "Recent" of the
// user hive, slots 0-9), and the missed-call summary.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/settings.h"

namespace telvano {

inline constexpr int kRecentSlots = 10;

struct RecentEntry {
  std::string text;
  int64_t date = 0;  // seconds since 1970
  bool received = false;
};

class RecentCalls {
 public:
  RecentCalls(const Settings& settings, Clock& clock) : settings_(settings), clock_(clock) {}

  // An outgoing call's dial-box text, or " %s <%s>" of an incoming caller.
  void AddRecentCall(const std::string& text, bool received);
  // The non-empty entries, newest first (an entry goes after every entry
  // with a later date, so equal dates keep slot order).
  std::vector<RecentEntry> Entries() const;
  // The text the redial command puts into the dial box: the entry with the
  // latest date (slot 0 first; a later slot only when strictly later), or
  // empty when there is none.
  std::string RedialText() const;

 private:
  const Settings& settings_;
  Clock& clock_;
};

// The entry text of an incoming call: " %s <%s>".
std::string IncomingRecentText(const std::string& displayName, const std::string& number);

// Calls that rang here without being answered, since the summary was last
// cleared.
class MissedCalls {
 public:
  // Adds "%s <%s> at HH:MM:SS\r\n" and returns the balloon text: "You have
  // %d missed call(s).\r\n" and the whole list, cut to 255 characters.
  std::string Add(const std::string& displayName, const std::string& number, const LocalTime& when);
  void Clear();
  int count() const { return count_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  int count_ = 0;
};

}  // namespace telvano
