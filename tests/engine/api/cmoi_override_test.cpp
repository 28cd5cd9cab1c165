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

// Period values of an override call: principal 10, 20, 30 in periods 1
// to 3 without a balance vector run the balance down to 0 (60, 50, 30, 0);
// interest 5 on a balance of 1,000 is a coupon of 5 x 1200 / 1000 = 6.0.
TEST(OverridePeriods, RunningBalanceCouponAndStartingPoint)
{
    collattest::CollatDeal d;
    CMO *c = d.cmop;
    double p[4], in[4], cf[4], bal[4], cpn[4];
    const double princ[4] = {0, 10, 20, 30};
    CMOI_OVRD_INPUT a{};
    a.vprinc = princ;
    cmoi_override_period_values(c, 3, &a, p, in, cf, bal, cpn, nullptr);
    EXPECT_EQ(std::vector<double>(bal, bal + 4), (std::vector<double>{60, 50, 30, 0}));
    EXPECT_EQ(std::vector<double>(cf, cf + 4), (std::vector<double>{0, 10, 20, 30}));

    // Scheduled + prepaid + recoveries; defaults lower the balance too.
    const double sched[3] = {0, 4, 4}, prep[3] = {0, 1, 2}, def[3] = {0, 10, 0}, rec[3] = {0, 3, 0};
    const double inte[3] = {0, 5, 5}, given[3] = {1000, 900, 800};
    CMOI_OVRD_INPUT b{};
    b.vschedp = sched;
    b.vprepayp = prep;
    b.vdefaults = def;
    b.vrecoveries = rec;
    b.vint = inte;
    cmoi_override_period_values(c, 2, &b, p, in, cf, bal, cpn, nullptr);
    EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{0, 8, 6}));
    // Period 1 loses 8 + 10 - 3 = 15, period 2 loses 6.
    EXPECT_EQ(std::vector<double>(bal, bal + 3), (std::vector<double>{21, 6, 0}));
    EXPECT_EQ(std::vector<double>(cf, cf + 3), (std::vector<double>{0, 13, 11}));
    b.vbalance = given;
    cmoi_override_period_values(c, 2, &b, p, in, cf, bal, cpn, nullptr);
    EXPECT_DOUBLE_EQ(cpn[1], 6.0);
    EXPECT_DOUBLE_EQ(cpn[2], 5 * 1200.0 / 900);
    const double second[3] = {500, 0, 0};
    b.vsecond_balance = second;
    cmoi_override_period_values(c, 2, &b, p, in, cf, bal, cpn, nullptr);
    EXPECT_DOUBLE_EQ(cpn[1], 12.0); // the second balance is the base where above 0
    EXPECT_DOUBLE_EQ(cpn[2], 5 * 1200.0 / 900);
}

TEST(OverridePeriods, StartingPointHoldsNoCashFlow)
{
    collattest::CollatDeal d;
    double p[2], in[2], cf[2], bal[2], cpn[2];
    struct Row {
        double princ0;
        bool refused;
    } rows[] = {{4e-5, false}, {-4e-5, false}, {1e-4, true}, {-1e-4, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.princ0);
        const double princ[2] = {r.princ0, 10};
        CMOI_OVRD_INPUT a{};
        a.vprinc = princ;
        auto e = d.trapped([&] { cmoi_override_period_values(d.cmop, 1, &a, p, in, cf, bal, cpn, nullptr); });
        EXPECT_EQ(e.raised, r.refused);
        if (r.refused) {
            EXPECT_NE(e.msg.find("CMO_UPDATE_COLL_CF: vprinc[0]&vint[0]&vcf[0] must be 0.0"), std::string::npos);
        }
    }
}

} // namespace
