// Cluster identifiers: the ARM stage at a position of a pool's chain.
#include <gtest/gtest.h>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmopiserv.h"
#include "engine/collatrun/cmoclust_id.h"

namespace {

TEST(ClusterId, NextArmWalksTheStageChain)
{
    PI_ARM second{}, first{};
    first.arm_next = &second;
    POOL_INFO p{};
    EXPECT_EQ(nextarm(&p, 0), nullptr); // no ARM terms
    p.pi_armp = &first;
    EXPECT_EQ(nextarm(&p, 0), &first);
    EXPECT_EQ(nextarm(&p, -2), &first); // below 1: the first stage
    EXPECT_EQ(nextarm(&p, 1), &second);
    EXPECT_EQ(nextarm(&p, 2), nullptr);
    EXPECT_EQ(nextarm(&p, 3), nullptr); // two stages: none at 3
}

} // namespace
