#include "platform/download/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace telvano::platform {

namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpTransfer::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  FILE* file = nullptr;
  State state = State::kFailed;
  int64_t received = 0;
  int64_t totalBytes = 0;
  int64_t maxTotalBytes = 0;
  bool cappedOff = false;
  std::string body;
  std::string headers;
  std::string failure;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // How many of `n` more bytes the cap allows; at the cap the transfer ends.
  size_t Allow(size_t n) {
    if (maxTotalBytes <= 0) return n;
    int64_t room = maxTotalBytes - totalBytes;
    if (room < static_cast<int64_t>(n)) cappedOff = true;
    return static_cast<size_t>(std::clamp<int64_t>(room, 0, static_cast<int64_t>(n)));
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    size_t n = size * count;
    size_t take = impl->Allow(n);
    impl->headers.append(data, take);
    impl->totalBytes += static_cast<int64_t>(take);
    return take == n ? n : 0;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    size_t n = size * count;
    long code = 0;
    curl_easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &code);
    // A failing status ends the transfer before anything is stored.
    if (code < 200 || code > 299) return 0;
    size_t take = impl->Allow(n);
    if (impl->file) {
      if (take > 0 && std::fwrite(data, 1, take, impl->file) != take) return 0;
    } else {
      impl->body.append(data, take);
    }
    impl->received += static_cast<int64_t>(take);
    impl->totalBytes += static_cast<int64_t>(take);
    return take == n ? n : 0;
  }

  void Close() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headerList) curl_slist_free_all(headerList);
    if (file) std::fclose(file);
    easy = nullptr;
    multi = nullptr;
    headerList = nullptr;
    file = nullptr;
  }
};

HttpTransfer::HttpTransfer() : impl_(std::make_unique<Impl>()) {}
HttpTransfer::~HttpTransfer() { impl_->Close(); }

bool HttpTransfer::Start(const std::string& url, const std::string& path, const HttpTransferLimits& limits,
                         std::string* reason) {
  GlobalInitOnce();
  Impl& d = *impl_;
  d.Close();
  d = {};
  if (!path.empty()) {
    d.file = std::fopen(path.c_str(), "wbe");
    if (!d.file) {
      if (reason) *reason = "cannot create " + path;
      return false;
    }
  }
  d.multi = curl_multi_init();
  d.easy = curl_easy_init();
  if (!d.multi || !d.easy) {
    if (reason) *reason = "libcurl cannot start";
    d.Close();
    return false;
  }
  d.maxTotalBytes = limits.maxTotalBytes;
  CURL* e = d.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Telvano");
  // Only the web's own schemes; a redirect may not lead to a file: URL.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
  // At least one byte in every stall period, counted in whole seconds.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(1, (limits.stallMs + 999) / 1000)));
  if (limits.http10) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  // Fetched from the origin, never from a cache on the way.
  d.headerList = curl_slist_append(d.headerList, "Cache-Control: no-cache");
  d.headerList = curl_slist_append(d.headerList, "Pragma: no-cache");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, d.headerList);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d.errorBuffer);
  curl_multi_add_handle(d.multi, e);
  d.state = State::kRunning;
  return true;
}

HttpTransfer::State HttpTransfer::Step(int ms) {
  Impl& d = *impl_;
  if (d.state != State::kRunning) return d.state;
  int running = 0;
  curl_multi_perform(d.multi, &running);
  if (running) {
    curl_multi_poll(d.multi, nullptr, 0, ms, nullptr);
    curl_multi_perform(d.multi, &running);
  }
  if (running) return d.state;
  int left = 0;
  CURLcode code = CURLE_OK;
  while (CURLMsg* msg = curl_multi_info_read(d.multi, &left)) {
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  }
  long http = status();
  if (d.cappedOff && http >= 200 && http <= 299) {
    d.state = State::kDone;
  } else if (code != CURLE_OK) {
    d.failure = d.errorBuffer[0] ? d.errorBuffer : curl_easy_strerror(code);
    if (http != 0 && (http < 200 || http > 299)) d.failure = "HTTP status " + std::to_string(http);
    d.state = State::kFailed;
  } else if (http < 200 || http > 299) {
    d.failure = "HTTP status " + std::to_string(http);
    d.state = State::kFailed;
  } else {
    d.state = State::kDone;
  }
  if (d.file) {
    if (std::fclose(d.file) != 0 && d.state == State::kDone) {
      d.state = State::kFailed;
      d.failure = "cannot write the file";
    }
    d.file = nullptr;
  }
  return d.state;
}

void HttpTransfer::Abort() {
  impl_->Close();
  impl_->state = State::kFailed;
}

long HttpTransfer::status() const {
  long code = 0;
  if (impl_->easy) curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

int64_t HttpTransfer::contentLength() const {
  curl_off_t length = -1;
  if (impl_->easy) curl_easy_getinfo(impl_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

int64_t HttpTransfer::received() const { return impl_->received; }
const std::string& HttpTransfer::body() const { return impl_->body; }
const std::string& HttpTransfer::headers() const { return impl_->headers; }
const std::string& HttpTransfer::failure() const { return impl_->failure; }

}  // namespace telvano::platform
