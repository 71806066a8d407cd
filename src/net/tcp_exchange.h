#pragma once
// One short-lived TCP request and answer, as the gateway client makes them:
// a non-blocking connect with at most 3000 ms to complete, the request sent
// in pieces of at most 1024 bytes (each within 3000 ms of waiting for the
// socket to take it), then the answer read until the peer closes, 3000 ms
// pass without data, or 8191 bytes have arrived. All waits run on the
// caller's clock in slices of at most 200 ms and end at a stop request.

#include <string>
#include <string_view>

#include "net/address.h"
#include "net/net_context.h"

namespace telvano {

inline constexpr int kTcpExchangeDone = 0;
inline constexpr int kTcpExchangeStopped = 1;
inline constexpr int kTcpExchangeFailed = 2;  // the connect or the sending failed

// Done means the connection and the sending worked; `answer` holds whatever
// arrived (possibly nothing).
int TcpExchange(const StopContext& stop, const SocketAddress& to, std::string_view request, std::string& answer);

}  // namespace telvano
