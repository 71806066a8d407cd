#pragma once
// One HTTP GET into a file, driven in short steps so that a caller on the
// GUI thread can pump its events (and see Cancel) between them. The
// transfer itself is libcurl's; the system's proxy settings come from the
// usual environment variables (http_proxy, no_proxy), as libcurl reads them.

#include <cstdint>
#include <memory>
#include <string>

namespace telvano::platform {

struct HttpTransferLimits {
  int64_t connectMs = 30000;
  // Given up when no byte arrives for this long.
  int64_t stallMs = 30000;
  // HTTP/1.0 instead of 1.1.
  bool http10 = false;
  // Stop after this many bytes, headers included (0: no limit); reaching it
  // ends the transfer as done.
  int64_t maxTotalBytes = 0;
};

class HttpTransfer {
 public:
  enum class State { kRunning, kDone, kFailed };

  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Starts fetching `url` with the agent "Telvano", never from a cache.
  // The body goes to `path` (created or truncated) or, when `path` is
  // empty, into body(). False, with the reason, when it cannot start.
  bool Start(const std::string& url, const std::string& path, const HttpTransferLimits& limits,
             std::string* reason);
  // Moves the transfer on for at most `ms`.
  State Step(int ms);
  // Stops the transfer and closes the file (it is left in place).
  void Abort();

  // The HTTP status code once the headers arrived (0 before).
  long status() const;
  // The announced length of the body; -1 when the server sent none.
  int64_t contentLength() const;
  int64_t received() const;
  // The body (when no file was given), and the headers, as received.
  const std::string& body() const;
  const std::string& headers() const;
  const std::string& failure() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvano::platform
