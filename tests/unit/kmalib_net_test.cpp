// The IPv4 address list, in a network namespace of its own that
// tests/lib/with-test-network.sh has set up: loopback, qv0 up with 10.0.0.5 and
// an IPv6 address, qv1 down with 10.0.0.6.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <net/if.h>

#include "kmalib.h"

namespace {

TEST(ipv4_addresses, only_up_non_loopback_ipv4) {
    ASSERT_NE(if_nametoindex("qv0"), 0u) << "run inside tests/lib/with-test-network.sh";
    char slots[4][16];
    std::memset(slots, 'Z', sizeof slots);
    EXPECT_EQ(get_all_ipv4_up_nonloopback(slots, 4), 1);
    EXPECT_STREQ(slots[0], "10.0.0.5");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(std::string(slots[i], 16), std::string(16, 'Z')) << "slot " << i;
}

TEST(ipv4_addresses, maximum_zero_or_less_writes_nothing) {
    char slots[2][16];
    for (int maximum : {0, -1}) {
        std::memset(slots, 'Z', sizeof slots);
        EXPECT_EQ(get_all_ipv4_up_nonloopback(slots, maximum), 0);
        EXPECT_EQ(std::string(slots[0], 16), std::string(16, 'Z'));
    }
}

}  // namespace
