// The union calls of the interface on the two-group fixture deal
// (tests/data/twogroup/, TEST2G, at issue: POOL1 6,000,000 in group 1,
// POOL2 4,000,000 in group 2): a pool's identifier per kind, its own or its
// group's, the servicing record an assignment makes, the answer record of
// a union, the refusals before the unions exist, and kinds outside 0 .. 2.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_pmt2pmt.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "tests/support/deal_trap.h"

namespace {

using testsupport::FixtureDeal;

struct TwoGroup : FixtureDeal {
    TwoGroup() : FixtureDeal("twogroup", "TEST2G", 0, 20200130) {}
    POOL_INFO *pool(int i) const { return i == 1 ? c->cmo_mpip : c->cmo_mpip->pi_nextp; }
    int flag() const { return cm_cmoerrp(c)->cmoerr_errflag; }
    void clear() const { cm_cmoerrp(c)->cmoerr_errflag = 0; }
};

constexpr int kQuery = -998;

double host_speed(QELM *, void *, int, int, int) { return 0.0; }
void host_speed_fcn(QELM *, void *, int, int, int, double *) {}

TEST(QelmAggUnion, IdentifiersOfAPool)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    POOL_INFO *p1 = d.pool(1), *p2 = d.pool(2);
    cm_groupp(d.c, 1)->group_aggun_ids[0] = 11;
    cm_groupp(d.c, 1)->group_aggun_ids[1] = 12;
    cm_groupp(d.c, 2)->group_aggun_ids[0] = 21;
    // Without an identifier of its own a pool answers its group's.
    const bool had_record = p2->pi_servp != nullptr;
    EXPECT_EQ(qelm_set_aggunion_id(d.h, p2, 0, kQuery), 21);
    // -999 on a pool without a servicing record makes none.
    if (!had_record) {
        EXPECT_EQ(qelm_set_aggunion_id(d.h, p2, 0, AGGUN_ID_NONE), 0);
        EXPECT_EQ(p2->pi_servp, nullptr);
    }
    EXPECT_EQ(qelm_set_aggunion_id(d.h, p2, 0, kQuery), 21);
    // Identifier 7 in kind 1: kind 1 answers 7, kind 0 still the group's.
    ASSERT_EQ(qelm_set_aggunion_id(d.h, p1, 1, 7), 0);
    ASSERT_NE(p1->pi_servp, nullptr);
    EXPECT_EQ(p1->pi_servp->cmpiserv_flags2 & PISERV2_PLACEHOLDER, 0);
    struct Row {
        int k, expected;
    } rows[] = {{0, 11}, {1, 7}, {2, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.k);
        EXPECT_EQ(qelm_set_aggunion_id(d.h, p1, r.k, kQuery), r.expected);
    }
    // -999 gives the kind back to the group.
    ASSERT_EQ(qelm_set_aggunion_id(d.h, p1, 1, AGGUN_ID_NONE), 0);
    EXPECT_EQ(qelm_set_aggunion_id(d.h, p1, 1, kQuery), 12);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    // A pool in a group the deal does not have.
    const int g = p2->pi_groupno;
    p2->pi_groupno = 77;
    EXPECT_EQ(qelm_set_aggunion_id(d.h, p2, 2, kQuery), 1);
    EXPECT_NE(d.msg().find("can't find GROUP# 77 "), std::string::npos) << d.msg();
    p2->pi_groupno = g;
}

TEST(QelmAggUnion, KindOutsideTheThreeFails)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    for (int k : {-1, 3, 1000}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(qelm_set_aggunion_id(d.h, d.pool(1), k, 5), 1);
        EXPECT_EQ(qelm_set_aggunion_id(d.h, d.pool(1), k, kQuery), 1);
        EXPECT_EQ(qelm_get_aggunion(d.h, k, 0), nullptr);
    }
    EXPECT_EQ(d.pool(1)->pi_servp ? d.pool(1)->pi_servp->cmpiserv_deal_defaults[0] : AGGUN_ID_NONE, AGGUN_ID_NONE);
}

TEST(QelmAggUnion, AnswerRecordOfAUnion)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    // Before the mode made any union.
    EXPECT_EQ(qelm_get_aggunion(d.h, 0, 7), nullptr);
    EXPECT_EQ(d.msg(), "Unable to get information for aggunion_id=7.");
    d.clear();

    ASSERT_EQ(qelm_set_aggunion_id(d.h, d.pool(1), 0, 7), 0);
    qelm_set_pmt_to_pmt_mode(d.h, 0, host_speed, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    AGGUNION *u7 = nullptr, *u0 = nullptr;
    for (AGGUNION *up = d.c->cmo_aggunps[0]; up; up = up->aggun_nextp) (up->aggun_id == 7 ? u7 : u0) = up;
    ASSERT_NE(u7, nullptr);
    ASSERT_NE(u0, nullptr);
    u7->aggun_base_amt = 6e6;
    u7->aggun_factor = 0.25;
    u0->aggun_base_amt = 4e6;
    u0->aggun_factor = 0.5;
    AGGUNION_INFO *a = qelm_get_aggunion(d.h, 0, 7);
    ASSERT_NE(a, nullptr) << d.msg();
    EXPECT_EQ(a->agguninfo_id, 7);
    EXPECT_DOUBLE_EQ(a->agguninfo_base_amt, 6e6);
    EXPECT_DOUBLE_EQ(a->agguninfo_factor, 0.25);
    // One record, overwritten by the next call.
    AGGUNION_INFO *b = qelm_get_aggunion(d.h, 0, 0);
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->agguninfo_id, 0);
    EXPECT_DOUBLE_EQ(a->agguninfo_base_amt, 4e6);
    EXPECT_DOUBLE_EQ(a->agguninfo_factor, 0.5);
    // An identifier no pool or group names.
    EXPECT_EQ(qelm_get_aggunion(d.h, 1, 7), nullptr);
    EXPECT_EQ(d.msg(), "Unable to get information for aggunion_id=7. All unions must be established prior to "
                       "cashflow call.");
}

// Forward aggregate defaults through a host speed function: the pool's
// kind-0 union starts its defaults no later than the first period of the
// loss vector with a positive entry. The vector below is positive from its
// first entry on, so that period is 1 whatever the deal's age.
TEST(QelmAggUnion, ForwardAggregateDefaultsOfAHostSpeedFunction)
{
    TwoGroup d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    POOL_INFO *p1 = d.pool(1);
    CFASSUM *cfa = &d.h->qelm_cfassum;
    double speeds[] = {0.0, 6.0};
    double losses[] = {0.0, 2.0, 2.0, 2.0};
    auto set_assumptions = [&] {
        cfa->cfa_speed_type = QELMSPDT_CPR;
        cfa->cfa_n_speeds = 1;
        cfa->cfa_vspeeds = speeds;
        cfa->cfa_prepay_fcn = (void *)host_speed_fcn;
        cfa->cfa_loss_type = QELMDEFAULT_VFWDAGGMDR;
        cfa->cfa_loss_n_defaults = 3;
        cfa->cfa_loss_vdefaults = losses;
    };
    struct Back {
        CFASSUM *cfa;
        void clear() const
        {
            cfa->cfa_vspeeds = nullptr;
            cfa->cfa_n_speeds = 0;
            cfa->cfa_prepay_fcn = nullptr;
            cfa->cfa_loss_vdefaults = nullptr;
            cfa->cfa_loss_n_defaults = 0;
            cfa->cfa_loss_type = 0;
        }
        ~Back() { clear(); }
    } back{cfa};
    // The conversion runs inside a month of the run.
    auto convert = [&] {
        const int state = d.h->qelm_run_state;
        d.h->qelm_run_state = 3;
        const int rc = run_trapped(d.c, [&] { qelm_cf_conv2pmt_prepay_fcn(d.h, p1, 1, 1, 1); });
        d.h->qelm_run_state = state;
        return rc;
    };
    // A deal without unions converts as before.
    set_assumptions();
    ASSERT_EQ(convert(), 0) << d.msg();

    // The mode is entered without loss assumptions (an aggregate loss type
    // needs severity vectors there); the conversion then sees them. The
    // host is asked at the pool's first period of a set-up only, so each
    // row enters the mode afresh.
    ASSERT_EQ(qelm_set_aggunion_id(d.h, p1, 0, 7), 0);
    struct Row {
        int before, after;
    } rows[] = {{1200, 1}, {5, 1}, {1, 1}, {0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.before);
        back.clear();
        qelm_set_pmt_to_pmt_mode(d.h, 0, host_speed, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        AGGUNION *u7 = cm_get_aggunp(d.c, 0, 7, 0);
        ASSERT_NE(u7, nullptr);
        u7->aggun_reset_per = r.before;
        set_assumptions();
        ASSERT_EQ(convert(), 0) << d.msg();
        EXPECT_EQ(u7->aggun_reset_per, r.after);
    }
}

} // namespace
