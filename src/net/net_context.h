#pragma once
// What the network code is handed by its callers: the clock and stop
// request of the calling thread, the settings it reads when it needs them,
// and the activity log it writes its messages to.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/event.h"

namespace telvano {

// The calling thread's clock and its stop request (a manual-reset event
// that stays set; null when the caller cannot be stopped).
struct StopContext {
  Clock& clock;
  Event* stop = nullptr;

  bool StopRequested() const { return stop && stop->IsSet(); }
};

// Setting reads and writes as the settings store does them: every value is
// text, an absent or empty value gives the default. Read at the moment of
// use, never cached.
class NetSettings {
 public:
  virtual ~NetSettings() = default;
  virtual std::string ReadText(std::string_view subkey, std::string_view value, std::string_view def) const = 0;
  virtual int ReadInt(std::string_view subkey, std::string_view value, int def) const = 0;
  virtual void WriteInt(std::string_view subkey, std::string_view value, int v) const = 0;
};

// The activity log: levels 0 normal, 1 error, 2 warning, 3 information.
class NetLog {
 public:
  virtual ~NetLog() = default;
  virtual void Log(std::string_view text, int level) = 0;
};

inline constexpr int kNetLogNormal = 0;
inline constexpr int kNetLogError = 1;
inline constexpr int kNetLogInformation = 3;

}  // namespace telvano
