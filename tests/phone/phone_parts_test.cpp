// How a phone's parts are wired to each other.
#include "phone/phone_parts.h"

#include <gtest/gtest.h>

#include "foundation/headless_gui_loop.h"
#include "net/address.h"
#include "support/test_env.h"

namespace telvano {
namespace {

// The RTP sessions' address discovery spreads UPnP ports by the same LAN
// address the SIP engine uses, with and without a configured address.
TEST(PhonePartsTest, RtpDiscoveryUsesTheEnginesLanAddress) {
  for (const std::string configured : {"", "10.20.30.41"}) {
    SCOPED_TRACE("--local-address " + configured);
    test::TempDir home;
    ManualClock clock;
    HeadlessGuiLoop loop(clock);
    ProcessOptions options;
    options.headless = true;
    options.audio = "null";
    options.localAddress = configured;
    ProcessContext context(clock, loop, HomePaths::Under(home.path()), options);
    PhoneParts parts(context, loop);
    const std::string engineLan = parts.engine.PrivateAddress().address;
    EXPECT_EQ(DiscoveryLanAddress(parts.discovery), engineLan);
    EXPECT_EQ(engineLan, configured.empty() ? LanAddress() : configured);
  }
}

}  // namespace
}  // namespace telvano
