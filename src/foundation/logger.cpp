#include "foundation/logger.h"

#include <cstdio>
#include <string>

namespace telvano {

void Logger::LogPair(std::string_view prefix, std::string_view text, int level, LogOrigin origin) {
  std::string joined(prefix);
  joined += text;
  if (joined.size() > kMaxPairLength) joined.resize(kMaxPairLength);
  Log(joined, level, origin);
}

void Logger::LogFormatted(int level, const char* format, va_list args) {
  char buf[kMaxFormatLength + 1];
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  if (n < 0) return;
  Log(buf, level);
}

void Logger::LogFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(kLogNormal, format, args);
  va_end(args);
}

void Logger::LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(kLogError, format, args);
  va_end(args);
}

void Logger::LogFirewallHint(int port) {
  Log("Check local firewall is not blocking UDP port " + std::to_string(port), kLogError);
}

}  // namespace telvano
