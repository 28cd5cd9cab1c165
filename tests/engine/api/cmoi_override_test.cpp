// The copy rules of the host's override vectors, on a deal record whose
// maximum vector length is 8: elements 0 .. min(rem_term, 9) are written,
// the marker -1e20 is overwritten by an adding copy and kept by a
// read-back into a host vector when the deal has none.
#include <gtest/gtest.h>

#include <vector>

#include "engine/api/cmoi_colledit.h"
#include "sys/commutil_mem.h"
#include "tests/support/collat_fixture.h"

namespace {

const double U = CMOI_OVERRIDE_UNSET;

TEST(OverrideVector, CopyAddAndMarker)
{
    collattest::CollatDeal d;
    CMO *c = d.cmop;
    c->cmo_max_cf_vectsize = 8;
    double *v = nullptr;
    const double src[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    cmoi_override_one_vector(c, &v, nullptr, 3, 0, 1.0);
    EXPECT_EQ(v, nullptr); // no source: nothing made
    cmoi_override_one_vector(c, &v, src, 3, 0, 2.0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::vector<double>(v, v + 5), (std::vector<double>{0, 2, 4, 6, 0}));
    v[2] = U;
    cmoi_override_one_vector(c, &v, src, 3, 1, 1.0);
    // Element 2 held the marker: it takes the new value, not the sum.
    EXPECT_EQ(std::vector<double>(v, v + 5), (std::vector<double>{0, 3, 2, 9, 0}));
    // rem_term beyond the vector length + 1 stops at element 9.
    cmoi_override_one_vector(c, &v, src, 11, 0, 1.0);
    EXPECT_EQ(v[9], 9.0);
    EXPECT_EQ(v[10], 0.0);
    norvasys_free(v, 0, &c->cmo_sys, nullptr);
}

TEST(OverrideVector, ReadBack)
{
    collattest::CollatDeal d;
    CMO *c = d.cmop;
    c->cmo_max_cf_vectsize = 8;
    double host[5] = {7, U, 7, U, 7};
    cmoi_get_override_one_vector(c, host, nullptr, 3);
    // Without a deal vector: zeroes, the marker kept, element 4 untouched.
    EXPECT_EQ(std::vector<double>(host, host + 5), (std::vector<double>{0, U, 0, U, 7}));
    const double mine[5] = {1, 2, 3, 4, 5};
    cmoi_get_override_one_vector(c, host, mine, 3);
    EXPECT_EQ(std::vector<double>(host, host + 5), (std::vector<double>{1, 2, 3, 4, 7}));
}

} // namespace
