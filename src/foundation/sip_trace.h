#pragma once
// The SIP trace file "20YY-MM-DD Telvano SipTrace.txt" in the log folder:
// every datagram sent and received on the SIP socket, keep-alives, and (when
// audio tracing is on) the RTP session's lines. Shared by the SIP engine
// and the RTP sessions, so it lives here. Callable from any thread.
//
// The file is created empty whenever it is opened: at the first line after
// tracing is switched on and at the first line of each new day; otherwise
// it stays open. Each line starts with the local time "HH:MM:SS ". Only
// the user may read the file (mode 0600), like the activity log.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace telvano {

class SipTrace {
 public:
  SipTrace(Clock& clock, std::string folder);
  ~SipTrace();
  SipTrace(const SipTrace&) = delete;
  SipTrace& operator=(const SipTrace&) = delete;

  // Switching off closes the file; switching on again starts a new one.
  void SetEnabled(bool on);
  void SetAudioEnabled(bool on);
  bool IsOn() const;
  // RTP lines are written only when both switches are on.
  bool IsAudioOn() const;

  // One line: the time text, then `text` as it is (callers end it with
  // CR LF where they want one).
  void Line(std::string_view text);
  // "UDP Packet Sent to <dest> >>>...\r\n", the bytes, the separator.
  void Sent(std::string_view destination, std::string_view bytes);
  // "UDP Packet Received from <source> <<<...\r\n", the bytes, the separator.
  void Received(std::string_view source, std::string_view bytes);

  // The path of the file the current day's lines go to.
  std::string FilePathFor(const LocalTime& t) const;

 private:
  void WriteLocked(std::string_view head, std::string_view bytes, bool separator);

  Clock& clock_;
  const std::string folder_;
  mutable std::mutex mutex_;
  bool on_ = false;
  bool audioOn_ = false;
  std::FILE* file_ = nullptr;
  int fileDay_ = -1;  // year * 10000 + month * 100 + day of the open file
};

}  // namespace telvano
