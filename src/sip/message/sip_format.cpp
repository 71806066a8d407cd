#include "sip/message/sip_format.h"

namespace telvano::sip {
namespace {

void AppendNumber(std::string& out, int64_t value, int minDigits) {
  char digits[24];
  int n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out.push_back('-');
  for (int i = n; i < minDigits; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

void AppendArg(std::string& out, const FormatArg& arg, int minDigits) {
  if (arg.isNumber()) {
    AppendNumber(out, arg.number(), minDigits);
  } else {
    out.append(arg.text());
  }
}

}  // namespace

void AppendFormatArgs(std::string& out, std::string_view format, const FormatArg* args, size_t count) {
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      return;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= format.size()) {
      out.push_back('%');
      return;
    }
    char c = format[i];
    if (c == '%') {
      out.push_back('%');
      ++i;
    } else if (c == 's' || c == 'd') {
      if (next < count) AppendArg(out, args[next], 0);
      ++next;
      ++i;
    } else if (c == '.') {
      size_t j = i + 1;
      int width = 0;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 100) {
        width = width * 10 + (format[j] - '0');
        ++j;
      }
      if (j < format.size() && format[j] == 'd') {
        if (next < count) AppendArg(out, args[next], width);
        ++next;
        i = j + 1;
      } else {
        out.push_back('%');
      }
    } else {
      out.push_back('%');
    }
  }
}

}  // namespace telvano::sip
