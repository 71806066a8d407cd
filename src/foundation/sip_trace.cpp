#include "foundation/sip_trace.h"

#include <string>

#include "platform/fs/files.h"

namespace telvano {

namespace {
constexpr std::string_view kSeparator =
    "\r\n----------------------------------------------------------------\r\n\r\n";
}  // namespace

SipTrace::SipTrace(Clock& clock, std::string folder) : clock_(clock), folder_(std::move(folder)) {}

SipTrace::~SipTrace() {
  if (file_) std::fclose(file_);
}

void SipTrace::SetEnabled(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_ = on;
  if (!on && file_) {
    std::fclose(file_);
    file_ = nullptr;
    fileDay_ = -1;
  }
}

void SipTrace::SetAudioEnabled(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  audioOn_ = on;
}

bool SipTrace::IsOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_;
}

bool SipTrace::IsAudioOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_ && audioOn_;
}

std::string SipTrace::FilePathFor(const LocalTime& t) const {
  char name[64];
  std::snprintf(name, sizeof name, "20%.2d-%.2d-%.2d Telvano SipTrace.txt", t.year % 100, t.month, t.day);
  return folder_ + "/" + name;
}

void SipTrace::WriteLocked(std::string_view head, std::string_view bytes, bool separator) {
  if (!on_) return;
  LocalTime t = clock_.LocalNow();
  int day = t.year * 10000 + t.month * 100 + t.day;
  if (!file_ || day != fileDay_) {
    if (file_) std::fclose(file_);
    // Private to the user: the trace holds digest answers, which would
    // let others guess the password offline.
    file_ = platform::CreatePrivateFile(FilePathFor(t));
    fileDay_ = file_ ? day : -1;
    if (!file_) return;
  }
  const std::string time = TimeOfDayText(t) + " ";
  std::fputs(time.c_str(), file_);
  std::fwrite(head.data(), 1, head.size(), file_);
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  if (separator) std::fwrite(kSeparator.data(), 1, kSeparator.size(), file_);
  std::fflush(file_);
}

void SipTrace::Line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLocked(text, {}, false);
}

void SipTrace::Sent(std::string_view destination, std::string_view bytes) {
  std::string head = "UDP Packet Sent to " + std::string(destination) + " " + std::string(33, '>') + "\r\n";
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLocked(head, bytes, true);
}

void SipTrace::Received(std::string_view source, std::string_view bytes) {
  std::string head = "UDP Packet Received from " + std::string(source) + " " + std::string(39, '<') + "\r\n";
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLocked(head, bytes, true);
}

}  // namespace telvano
