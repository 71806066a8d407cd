#include "contacts/mail/mime_message.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/crypto/credential_protection.h"

namespace telvano::mail {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string FormatMailDate(const std::tm& local, long secondsWest) {
  long east = -secondsWest;
  char sign = east >= 0 ? '+' : '-';
  long amount = east >= 0 ? east : -east;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %.2d %s 20%.2d %.2d:%.2d:%.2d %c%.2ld%.2ld", kDays[(local.tm_wday % 7 + 7) % 7],
                local.tm_mday, kMonths[(local.tm_mon % 12 + 12) % 12], (local.tm_year % 100 + 100) % 100, local.tm_hour,
                local.tm_min, local.tm_sec, sign, amount / 3600, (amount / 60) % 60);
  return text;
}

std::string LocalMailDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  tzset();
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return {};
  return FormatMailDate(local, timezone);
}

std::string HeaderValue(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (IsControl(static_cast<unsigned char>(c)) && c != '\t') c = ' ';
  return out;
}

std::string MailHeaders(std::string_view from, std::string_view to, std::string_view subject, std::string_view date) {
  std::string out = "MIME-Version: 1.0\r\n";
  out += "From: " + HeaderValue(from) + "\r\n";
  out += "To: " + HeaderValue(to) + "\r\n";
  out += "Subject: " + HeaderValue(subject) + "\r\n";
  out += "Date: " + HeaderValue(date) + "\r\n";
  out += std::string("X-Mailer: ") + kMailerName + "\r\n";
  return out;
}

std::string ChooseBoundary(std::string_view body) {
  std::string text;
  for (int n = 0; n < 100; ++n) {
    text = "gc0p4Jq0M2Yt08jU534c" + std::to_string(n);
    if (body.find(text) == std::string_view::npos) break;
  }
  return text;
}

std::string DotStuffBody(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 16 + 2);
  bool lineStart = true;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  return out;
}

std::string AttachmentName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.size() > 259) name.resize(259);
  for (char& c : name)
    if (IsControl(static_cast<unsigned char>(c)) || c == '"') c = '_';
  return name;
}

std::string AttachmentType(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string extension;
  if (dot != std::string_view::npos)
    for (char c : name.substr(dot)) extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".wav") return "audio/wav";
  if (extension == ".mp3") return "audio/mpeg";
  return "application/octet-stream";
}

std::string AttachmentHeader(std::string_view boundary, std::string_view type, std::string_view name) {
  std::string b(boundary), t(type), n(name);
  return "\r\n--" + b + "\r\nContent-Type: " + t + "; name=\"" + n +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + n + "\"\r\n\r\n";
}

std::string Base64Lines(std::string_view bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 57) {
    out += platform::Base64Encode(bytes.substr(at, 57));
    out += "\r\n";
  }
  return out;
}

}  // namespace telvano::mail
