#pragma once
// The mail-host setting split into host, port, user and password:
//   host[:port]   user:password@host[:port]   name@domain:password@host[:port]
//   host:user:password

#include <cstdint>
#include <string>
#include <string_view>

namespace telvano::mail {

struct MailHost {
  std::string host;
  uint16_t port = 25;
  std::string user;
  std::string password;
};

MailHost SplitMailHost(std::string_view text);

}  // namespace telvano::mail
