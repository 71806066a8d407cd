#pragma once
// A stand-in for the call recording server on 127.0.0.1, for the tests of
// the phone's recording link: it speaks the server's side of the exchange
// and keeps what it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace telvano::test {

// A stand-in for the call recording server on 127.0.0.1: takes one
// connection, reads the hello, answers with `reply` (nothing when empty),
// then keeps the call name and every audio message until the client
// closes. With closeAfterName it drops the connection after the name.
class FakeRecordingServer {
 public:
  explicit FakeRecordingServer(std::vector<uint8_t> reply, bool closeAfterName = false)
      : reply_(std::move(reply)), closeAfterName_(closeAfterName) {
    port_ = test::FreeTcpPort();
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(listen_, 1) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeRecordingServer() {
    quit_ = true;
    thread_.join();
    close(listen_);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool listening() const { return listening_; }
  bool clientClosed() const { return clientClosed_; }
  std::vector<uint8_t> hello() const {
    std::lock_guard<std::mutex> g(lock_);
    return hello_;
  }
  std::vector<uint8_t> callName() const {
    std::lock_guard<std::mutex> g(lock_);
    return callName_;
  }
  // The audio messages, whole, in order; badMessages counts any other.
  std::vector<std::vector<uint8_t>> audio() const {
    std::lock_guard<std::mutex> g(lock_);
    return audio_;
  }
  int badMessages() const { return badMessages_; }

 private:
  bool WaitReadable(int fd) {
    while (!quit_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // Exactly n bytes; false when the client closed or the test ends.
  bool Read(int fd, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (!WaitReadable(fd)) return false;
      ssize_t r = recv(fd, out + got, n - got, 0);
      if (r <= 0) {
        clientClosed_ = true;
        return false;
      }
      got += static_cast<size_t>(r);
    }
    return true;
  }

  void Serve() {
    if (!listening_ || !WaitReadable(listen_)) return;
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    Talk(fd);
    // Whatever else comes, until the client closes.
    uint8_t byte;
    while (!clientClosed_ && WaitReadable(fd)) {
      if (recv(fd, &byte, 1, 0) <= 0) clientClosed_ = true;
    }
    close(fd);
  }

  void Talk(int fd) {
    std::vector<uint8_t> hello(66);
    if (!Read(fd, hello.data(), hello.size())) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      hello_ = hello;
    }
    if (reply_.empty()) return;
    send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    uint8_t head[2];
    if (!Read(fd, head, 2)) return;
    std::vector<uint8_t> name(head[1]);
    if (head[0] != 0xFF || !Read(fd, name.data(), name.size())) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      callName_ = name;
    }
    if (closeAfterName_) {
      shutdown(fd, SHUT_RDWR);
      clientClosed_ = true;
      return;
    }
    for (;;) {
      std::vector<uint8_t> m(35);
      if (!Read(fd, m.data(), m.size())) return;
      if (m[0] != 0x80 || m[1] != 33) ++badMessages_;
      std::lock_guard<std::mutex> g(lock_);
      audio_.push_back(m);
    }
  }

  std::vector<uint8_t> reply_;
  bool closeAfterName_;
  int port_ = 0;
  int listen_ = -1;
  bool listening_ = false;
  std::atomic<bool> quit_{false};
  std::atomic<bool> clientClosed_{false};
  std::atomic<int> badMessages_{0};
  mutable std::mutex lock_;
  std::vector<uint8_t> hello_, callName_;
  std::vector<std::vector<uint8_t>> audio_;
  std::thread thread_;
};

}  // namespace telvano::test
