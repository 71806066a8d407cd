#pragma once
// The one log interface every layer writes its messages through: the
// phone's activity log, or an in-memory log in tests. Callable from any
// thread as far as the implementation is (the activity log is).

#include <cstddef>
#include <cstdarg>
#include <string_view>

namespace telvano {

enum LogLevel : int { kLogNormal = 0, kLogError = 1, kLogWarning = 2, kLogInformation = 3 };

// Where a message comes from: the phone itself (and its user), or input
// from outside that a remote party controls (a From header, a reason
// phrase, a host name), which the activity log bounds.
enum class LogOrigin { kOwn, kOutside };

class Logger {
 public:
  virtual ~Logger() = default;

  virtual void Log(std::string_view text, int level = kLogNormal, LogOrigin origin = LogOrigin::kOwn) = 0;

  // `prefix` and `text` joined, cut at 259 characters.
  void LogPair(std::string_view prefix, std::string_view text, int level = kLogError,
               LogOrigin origin = LogOrigin::kOwn);
  // printf forms, cut at 511 characters.
  void LogFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogFirewallHint(int port);

 private:
  static constexpr size_t kMaxPairLength = 259;
  static constexpr size_t kMaxFormatLength = 511;

  void LogFormatted(int level, const char* format, va_list args);
};

}  // namespace telvano
