/*
 * Compares MD5 hex digests with strings from the RFC's test suite and sends real datagrams between
 * two sockets on 127.0.0.1. The sockets are bound to port 0, so the system picks free ports, and
 * the test reads the chosen numbers back to address them. Receiving does not block, which is why
 * the round trip has to ask repeatedly.
 */
#include <gtest/gtest.h>

#include "platform/crypto/md5.h"
#include "platform/net/udp_socket.h"

namespace telvano::platform {
namespace {

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.input), c.hex) << c.input;
}

TEST(UdpSocket, BindReportsPortInUseAndRoundTrips) {
  const Ipv4Address loopback = Ipv4Address::Of(127, 0, 0, 1);
  UdpSocket a, b, clash;
  ASSERT_EQ(a.Bind(loopback, 0), UdpSocket::BindResult::kOk);
  ASSERT_EQ(b.Bind(loopback, 0), UdpSocket::BindResult::kOk);
  EXPECT_EQ(clash.Bind(loopback, a.LocalPort()), UdpSocket::BindResult::kAddressInUse);
  EXPECT_FALSE(clash.IsOpen());

  uint8_t buffer[4];
  EXPECT_EQ(b.ReceiveFrom(buffer), -1);  // nothing waiting: no block
  const uint8_t payload[] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(a.SendTo({loopback, b.LocalPort()}, payload));
  SocketAddress from;
  for (int i = 0; i < 1000 && b.ReceiveFrom(buffer, &from) < 0; ++i) {
  }
  EXPECT_EQ(from, (SocketAddress{loopback, a.LocalPort()}));
  EXPECT_EQ(buffer[3], 4);  // cut to the buffer
}

TEST(UdpSocket, ReceiveBufferCanBeRaised) {
  UdpSocket s;
  // Before Bind the request is refused and the size reads 0, so the bind has to come first.
  EXPECT_FALSE(s.SetReceiveBuffer(1 << 16));
  EXPECT_EQ(s.ReceiveBuffer(), 0u);
  ASSERT_EQ(s.Bind(Ipv4Address::Of(127, 0, 0, 1), 0), UdpSocket::BindResult::kOk);
  ASSERT_TRUE(s.SetReceiveBuffer(4096));
  // A system may grant more than was asked for (Linux doubles the request), so the granted size is
  // the baseline and the checks below use bounds, not equality.
  const size_t small = s.ReceiveBuffer();
  ASSERT_TRUE(s.SetReceiveBuffer(96 * 1024));  // within every system's default cap
  EXPECT_GE(s.ReceiveBuffer(), 96u * 1024);
  EXPECT_GT(s.ReceiveBuffer(), small);
}

}  // namespace
}  // namespace telvano::platform
