#pragma once
// The small formatter the message templates are written for: %s (text),
// %d (integer), %.Nd (integer with at least N digits, zero-padded) and %%.
// An integer given for %s is written in decimal, a text given for %d as it
// is; a missing argument writes nothing. No other conversion exists.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvano::sip {

class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const char* text) : text_(text ? std::string_view(text) : std::string_view()) {}
  FormatArg(const std::string& text) : text_(text) {}
  FormatArg(int value) : number_(value), isNumber_(true) {}
  FormatArg(long value) : number_(value), isNumber_(true) {}
  FormatArg(long long value) : number_(value), isNumber_(true) {}
  FormatArg(unsigned value) : number_(value), isNumber_(true) {}
  FormatArg(unsigned long value) : number_(static_cast<int64_t>(value)), isNumber_(true) {}
  FormatArg(unsigned short value) : number_(value), isNumber_(true) {}
  FormatArg(short value) : number_(value), isNumber_(true) {}

  bool isNumber() const { return isNumber_; }
  std::string_view text() const { return text_; }
  int64_t number() const { return number_; }

 private:
  std::string_view text_;
  int64_t number_ = 0;
  bool isNumber_ = false;
};

void AppendFormatArgs(std::string& out, std::string_view format, const FormatArg* args, size_t count);

template <class... Args>
void AppendFormat(std::string& out, std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  AppendFormatArgs(out, format, list.data(), list.size());
}

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  std::string out;
  AppendFormat(out, format, args...);
  return out;
}

}  // namespace telvano::sip
