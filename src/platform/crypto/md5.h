#pragma once
// MD5 (RFC 1321) of a byte string, as 32 lower-case hexadecimal digits
// (empty only if the crypto library fails).

#include <string>
#include <string_view>

namespace telvano::platform {

std::string Md5Hex(std::string_view data);

}  // namespace telvano::platform
