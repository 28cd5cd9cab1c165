// The collateral entry's period-0 information: the level-payment
// arithmetic, the interest-only flags of groups and of groups of groups,
// the INTEREST_ONLY and PASS_THRU checks, and the groups' bond-value
// records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmobval.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "support/collat_deal.h"
#include "support/deal_record.h"

namespace {

using testsupport::CollatDeal;
using testsupport::PoolTerms;

// Expected rates by bisection on b r g / (g - 1) = payment (python3):
// 599.55 on 100,000 over 360 months is 0.004999993193 a month.
TEST(PoolAnnuity, RatePaymentAndTerm)
{
    testsupport::OneRecordDeal deal("X");
    double r = 0.0;
    ASSERT_EQ(deal.trapped([&] { r = cm_calc_pool_rate(deal.cmop, 360, 100000.0, 599.55); }), 0) << deal.msg();
    EXPECT_NEAR(r, 0.0049999932, 5e-11);
    EXPECT_NEAR(cm_calc_pool_curpmt(nullptr, 1, 100000.0, r, 360), 599.55, 1e-6);

    EXPECT_DOUBLE_EQ(cm_calc_pool_curpmt(nullptr, 1, 36000.0, 0.0, 360), 100.0); // b / n
    EXPECT_DOUBLE_EQ(cm_calc_pool_curpmt(nullptr, 0, 36000.0, 0.0, 360), 100.0);
    EXPECT_EQ(cm_calc_pool_curpmt(nullptr, 1, 36000.0, 0.0, 0), 0.0);
    EXPECT_EQ(cm_calc_pool_curpmt(nullptr, 0, 36000.0, -1.5, 12), 0.0); // 1 + r below 0
    // 6 % on 100,000 over 360 months: 599.550525 (the published level payment).
    EXPECT_NEAR(cm_calc_pool_curpmt(nullptr, 0, 100000.0, 0.005, 360), 599.550525, 1e-6);
    EXPECT_NEAR(cm_calc_pool_curpmt(nullptr, 1, 100000.0, 0.005, 360.7), 599.550525, 1e-6); // whole periods
    EXPECT_EQ(cm_calc_pool_remterm(nullptr, 100000.0, 0.005, 400.0), -1.0); // below the interest

    struct Bad {
        int term;
        double bal, pmt;
        const char *msg;
    };
    const Bad bad[] = {
        {360, 0.005, 599.55, "CM_CALC_POOL_RATE: bad origbal"},
        {0, 100000.0, 599.55, "CM_CALC_POOL_RATE: bad origterm"},
        {360, 100000.0, 277.0, "CM_CALC_POOL_RATE: bad curpmt"}, // 277 < 100,000 / 360
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.msg);
        EXPECT_NE(deal.trapped([&] { cm_calc_pool_rate(deal.cmop, b.term, b.bal, b.pmt); }), 0);
        EXPECT_EQ(deal.msg(), b.msg);
    }
}

constexpr PoolTerms pool(const char *name, double coupon, double origbal)
{
    return PoolTerms{name, coupon, 1.0, origbal, 0.5, 360, 360, 0};
}

// Two fixed-rate pools at 6.5 and 6.5001 on a deal with PASS_THRU
// tranches: 0.0001 x 1,000 / 1200 = 8.3e-5 reaches 5e-5 and is refused;
// 0.0001 x 500 / 1200 = 4.2e-5 does not. A pool without interest share
// is not compared; below error-checking level 1 nothing is checked.
TEST(GroupInfo, PassThruCouponsMustBeHomogeneous)
{
    struct Row {
        double origbal;
        int level;
        bool refused;
    };
    const Row rows[] = {{1000.0, 1, true}, {500.0, 1, false}, {1000.0, 0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.origbal);
        SCOPED_TRACE(r.level);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        d.deal.set_level(r.level);
        d.deal.collect();
        d.c->cmo_has_pass_thru_tranches = 1;
        d.add(pool("P1", 6.5, r.origbal));
        d.add(pool("P2", 6.5001, r.origbal));
        d.add(pool("P3", 7.0, r.origbal))->pi_pct_int = 0.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        if (!r.refused) {
            EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages[0];
            continue;
        }
        ASSERT_EQ(d.deal.messages.size(), 1u);
        const std::string &m = d.deal.messages[0];
        const std::string tail = " collateral coupon is not homogeneous for FIX RATE pool: P2, 6.5001 (differs from "
                                 "first pool P1, 6.5000) - deal can't have a PASS_THRU tranches or be a mega pool";
        EXPECT_EQ(m.rfind("For deal ", 0), 0u) << m;
        ASSERT_GE(m.size(), tail.size());
        EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
    }
}

// A group declared INTEREST_ONLY: a pool with principal percentage 0 in it
// passes, a pool paying principal is reported (the message begins with a
// blank); the declared mark stays 2 and the deal's collateral is
// interest-only.
TEST(GroupInfo, DeclaredInterestOnlyGroup)
{
    CollatDeal d;
    d.c->cmo_first_curper = 1;
    d.deal.set_level(1);
    d.deal.collect();
    d.g0()->group_io_kind = 2;
    d.c->cmo_has_io_groups = 1;
    d.add(pool("IO1", 6.0, 1000.0))->pi_pct_princ = 0.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
    EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages[0];
    EXPECT_EQ(d.g0()->group_interest_only, 2);
    EXPECT_EQ(d.c->cmo_collat_interest_only, 2);
    EXPECT_EQ(d.g0()->group_has_pools, 1);

    d.add(pool("P3", 6.0, 1000.0));
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
    // the set-up's check, then the transfer's of the loan's period 0: a
    // loan of an interest-only group without a notional balance
    ASSERT_EQ(d.deal.messages.size(), 2u);
    const std::string &m = d.deal.messages[0];
    const std::string tail = " is INTEREST_ONLY, but loan P3 is not";
    EXPECT_EQ(m[0], ' ') << m;
    ASSERT_GT(m.size(), tail.size());
    EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
    EXPECT_NE(d.deal.messages[1].find("CMO_POOL_TO_COLL_1PER: GRP 0 is pure io, but mb_vnotional is NULL"),
              std::string::npos)
        << d.deal.messages[1];
}

// Without declared groups every flag starts at 1, and a group whose pools
// pay principal ends at 0; so does the deal's collateral.
TEST(GroupInfo, GroupOfPrincipalPayingPoolsIsNotInterestOnly)
{
    CollatDeal plain;
    plain.c->cmo_first_curper = 1;
    plain.add(pool("P1", 6.0, 1000.0));
    plain.c->cmo_collat_interest_only = 1;
    ASSERT_EQ(plain.deal.trapped([&] { cm_cluster_collat(plain.c, -1, 1); }), 0) << plain.deal.msg();
    EXPECT_EQ(plain.g0()->group_interest_only, 0);
    EXPECT_EQ(plain.c->cmo_collat_interest_only, 0);
    EXPECT_EQ(plain.g0()->group_has_pools, 1);
}

// A hand-built child deal with an ordinary tranche A (its block pays 6.0)
// and a kind-2 interest-only tranche K2.
struct ChildDeal {
    CMO *childp = cmo_allocate_cmop();
    TRANCHE trs[2]{};
    BLOCK blk{};
    BLOCK_REF entry{};
    ChildDeal()
    {
        snprintf(trs[0].t_name, sizeof trs[0].t_name, "A");
        snprintf(trs[1].t_name, sizeof trs[1].t_name, "K2");
        trs[0].t_trancheno = 1;
        trs[1].t_trancheno = 2;
        trs[0].t_next = &trs[1];
        trs[1].t_kind = 2;
        blk.pb_coupon = 6.0;
        entry.trblk_blkp = &blk;
        trs[0].t_block_list = &entry;
        childp->cmo_first_trp = &trs[0];
        childp->cmo_ntranches = 2;
    }
    ~ChildDeal()
    {
        childp->cmo_first_trp = nullptr;
        childp->cmo_ntranches = 0;
        cm_free_pi_cmop(nullptr, &childp);
    }
};

// A pool backed by a child's tranche in a group declared INTEREST_ONLY:
// an interest-only tranche makes the pool interest-only (its notional is
// b x interest share, here 900,000 x 0.8), an ordinary one is reported as
// the child's tranche, and a tranche the child does not have brings no
// interest and is reported too. The first interest is the tranche's
// coupon on the pool's share: 6.0 / 1200 x 900,000 x 0.8 = 3,600.
TEST(GroupInfo, ChildTranchesInDeclaredInterestOnlyGroup)
{
    struct Row {
        const char *trname;
        double interest, notional;
        bool reported;
    };
    const Row rows[] = {{"A", 3600.0, 0.0, true}, {"K2", 0.0, 720000.0, false}, {"NONE", 0.0, 0.0, true}};
    ChildDeal child;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.trname);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        d.deal.set_level(1);
        d.add(pool("P1", 6.0, 1000.0))->pi_pct_princ = 0.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        MB *mbp = cm_thread_get_pool_mbp(d.c);
        ASSERT_NE(mbp, nullptr);
        d.deal.collect();
        d.g0()->group_interest_only = 2;
        POOL_INFO pool_rec{};
        POOL_INFO *pip = &pool_rec;
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "C1");
        snprintf(pip->pi_type, sizeof pip->pi_type, "%s", r.trname);
        pip->pi_cmop = child.childp;
        pip->pi_factors[0] = 0.9;
        pip->pi_origbal = 1000000.0;
        pip->pi_pct_princ = 100.0;
        pip->pi_pct_int = 80.0;
        mbp->mb_vinterest[0] = -1.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_set_init_pool_info(d.c, pip, mbp); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(mbp->mb_vbalance[0], 900000.0);
        EXPECT_NEAR(mbp->mb_vinterest[0], r.interest, 1e-9);
        if (r.notional > 0.0) {
            ASSERT_NE(mbp->mb_vnotional, nullptr);
            EXPECT_DOUBLE_EQ(mbp->mb_vnotional[0], r.notional);
        }
        if (!r.reported) {
            EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages[0];
        } else {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            const std::string &m = d.deal.messages[0];
            const std::string tail = std::string(" is INTEREST_ONLY, but child's tranche C1,") + r.trname + " is not";
            EXPECT_EQ(m[0], ' ') << m;
            ASSERT_GT(m.size(), tail.size());
            EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
        }
        pip->pi_cmop = nullptr;
        cm_release_vect(d.c, &mbp->mb_vnotional);
    }
}

// Reinvestment pools: without declared interest-only groups a reinvestment
// pool clears its group's mark; with them the group keeps its declared
// mark and a reinvestment pool paying principal is reported, one that pays
// none is not.
TEST(GroupInfo, ReinvestmentPoolsAndInterestOnlyGroups)
{
    struct Row {
        bool declared;
        double pct_princ;
        int group_io;
        bool reported;
    };
    const Row rows[] = {{false, 100.0, 0, false}, {true, 100.0, 2, true}, {true, 0.0, 2, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.declared);
        SCOPED_TRACE(r.pct_princ);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        d.deal.set_level(1);
        d.deal.collect();
        if (r.declared) {
            d.g0()->group_io_kind = 2;
            d.c->cmo_has_io_groups = 1;
        }
        d.add(pool("IO1", 6.0, 1000.0))->pi_pct_princ = 0.0;
        POOL_INFO *reinv = cm_alloc_pip(d.c);
        snprintf(reinv->pi_pnum, sizeof reinv->pi_pnum, "R1");
        reinv->pi_factors[0] = 1.0;
        reinv->pi_origbal = 500.0;
        reinv->pi_coupon = 6.0;
        reinv->pi_remterm = reinv->pi_origterm = 360;
        reinv->pi_pct_princ = r.pct_princ;
        reinv->pi_pct_int = 100.0;
        POOL_INFO *list[2] = {reinv, nullptr};
        d.c->cmo_vreinv_pips = list;
        d.c->cmo_n_reinv_pips = 1;
        const int rc = d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); });
        d.c->cmo_vreinv_pips = nullptr;
        d.c->cmo_n_reinv_pips = 0;
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_EQ(d.g0()->group_interest_only, r.group_io);
        if (r.reported) {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            const std::string tail = " is INTEREST_ONLY, but loan R1 is not";
            const std::string &m = d.deal.messages[0];
            ASSERT_GT(m.size(), tail.size());
            EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
        } else {
            EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages[0];
        }
        cm_free_pip(d.c, &reinv);
    }
}

// The groups' bond-value records: made on demand, found again by table,
// answered for a group of groups from its first group that holds one,
// and refused for a group that does not exist when one is to be made.
TEST(GroupBondValues, RecordsByGroupAndTable)
{
    CollatDeal d;
    GROUP *g[4] = {};
    ASSERT_EQ(d.deal.trapped([&] {
        for (int i = 1; i <= 3; i++) g[i] = cm_setup_group(d.c, i);
        cm_add_subgroup(d.c, g[3], g[1]);
        cm_add_subgroup(d.c, g[3], g[2]);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(cm_get_group_bvip(d.c, 2, 0, 0), nullptr);
    BVINFO *b20 = cm_get_group_bvip(d.c, 2, 0, 1);
    BVINFO *b21 = cm_get_group_bvip(d.c, 2, 1, 1);
    ASSERT_NE(b20, nullptr);
    ASSERT_NE(b21, nullptr);
    EXPECT_NE(b20, b21);
    EXPECT_EQ(b21->bvi_index, 1);
    EXPECT_EQ(b20->bvi_rate, 0.0); // zero-filled
    EXPECT_EQ(cm_get_group_bvip(d.c, 2, 1, 0), b21);
    EXPECT_EQ(cm_get_group_bvip(d.c, 3, 1, 0), b21); // through group 2, group 1 has none
    EXPECT_EQ(cm_get_group_bvip(d.c, 1, 1, 0), nullptr);
    BVINFO *own = cm_get_group_bvip(d.c, 3, 1, 1); // made on the group itself
    EXPECT_NE(own, b21);
    EXPECT_EQ(cm_get_group_bvip(d.c, 3, 1, 0), own);
    EXPECT_EQ(cm_get_group_bvip(d.c, 9, 0, 0), nullptr);
    EXPECT_NE(d.deal.trapped([&] { cm_get_group_bvip(d.c, 9, 0, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "can't find GROUP# 9 ");
}

// The parameters the clustering modes leave in the deal's cluster record:
// mode 3 one bucket a dimension, mode 6 the optimal ones on plain
// collateral and nothing on other collateral; collateral of child-deal
// references only is not clustered in any mode.
TEST(ClusterModes, ParametersOfTheClusteringModes)
{
    auto params = [](CLUSTER &cl) {
        cl = CLUSTER{};
        cl.cluster_ngrossrates = cl.cluster_nremterms = cl.cluster_nwalas = cl.cluster_nnetrates = 5;
    };
    CLUSTER cl{};
    {
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        d.add(pool("P1", 6.0, 1000.0));
        params(cl);
        d.c->cmo_clusterp = &cl;
        EXPECT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 3, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_collat_cluster_state, 3);
        EXPECT_EQ(cl.cluster_ngrossrates, 1);
        EXPECT_EQ(cl.cluster_nremterms, 1);
        EXPECT_EQ(cl.cluster_nwalas, 1);
        EXPECT_EQ(cl.cluster_nnetrates, 1);

        params(cl);
        d.c->cmo_collat_cluster_state = 0;
        EXPECT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 6, 1); }), 0) << d.deal.msg(); // plain
        EXPECT_EQ(d.c->cmo_collat_cluster_state, 2);
        EXPECT_EQ(cl.cluster_ngrossrates, 1);
        EXPECT_EQ(cl.cluster_nremterms, 1);
        EXPECT_EQ(cl.cluster_nwalas, 9999);
        EXPECT_EQ(cl.cluster_nnetrates, 9999);
        EXPECT_EQ(cl.cluster_pct_detail, 1);
        EXPECT_EQ(cl.cluster_with_amort_sched, 1);

        params(cl);
        d.c->cmo_has_bv_tables = 1; // not plain
        d.c->cmo_collat_cluster_state = 0;
        EXPECT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 6, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(cl.cluster_nwalas, 5);
        EXPECT_EQ(d.c->cmo_collat_cluster_state, 0);
        d.c->cmo_clusterp = nullptr;
    }
    CollatDeal kids;
    kids.c->cmo_first_curper = 1;
    kids.add(pool("P1", 6.0, 1000.0));
    kids.c->cmo_coll_has_cmo = 1;
    kids.c->cmo_coll_has_pools = 0;
    for (int mode : {2, 3, 6, 7}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(kids.deal.trapped([&] { cm_cluster_collat(kids.c, mode, 1); }), 0) << kids.deal.msg();
        EXPECT_EQ(kids.c->cmo_collat_cluster_state, 0);
    }
}

// The loan-data names the deal requires take their clustering rule from
// the GRP_CALC column of ASSETINF.IDL (tests/data/refdata: LTV WAVG, AVG
// no rule). At the extended level 12 a number without a rule that is not
// declared CLUSTER SEPARATE is reported, and so is a name an expression
// requires that neither the table nor a pool holds, for deals whose base
// file's control line is after 2017-08-07 or, without one, settled after
// 1998-04-30 (2000-04-30 for an encoded base file).
TEST(LoanDataClusteringFlags, GrpCalcAndTheAssetInfoChecks)
{
    struct Row {
        int level;
        int64_t settle;
        unsigned char encoded;
        int64_t created; // the base file's control line, 0 none
        bool unrated_reported, missing_reported;
    };
    const Row rows[] = {
        {12, 20050101, 0, 0, true, true},
        {12, 19980430, 0, 0, true, false},        // not after the gate
        {12, 19990101, 1, 0, true, false},        // the encoded file's later gate
        {12, 19970101, 0, 20170808, true, true},  // a control line dates the deal
        {12, 20050101, 0, 20170807, true, false},
        {11, 20050101, 0, 0, false, false},       // below the extended level
    };
    const std::string unrated = " ASSET_INFO \"AVG\" type INTEGER clustering type is not provided in GRP_CALC "
                                "column of ASSETINF.IDL and used outside of DEFINE CLUSTER SEPARATE";
    const std::string missing = " ASSET_INFO \"MISSING\" required but not found in ASSETINF.IDL ";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.level);
        SCOPED_TRACE(r.settle);
        testsupport::OneRecordDeal deal("", r.level);
        CMO *c = deal.cmop;
        c->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/refdata/", &c->cmo_sys, nullptr);
        c->cmo_cdi_ctrlno = r.created ? 1 : 0;
        c->cmo_cdi_created_date = r.created;
        c->cmo_deal_settle_date = r.settle;
        c->cmo_cdi_encoded = r.encoded;
        c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
        deal.collect();
        const int ltv = cmo_add_req_loandata(c, "LTV", 1);
        const int avg = cmo_add_req_loandata(c, "AVG", 1);
        const int sep = cmo_add_req_loandata(c, "WAVG_LOWER", 1);
        const int miss = cmo_add_req_loandata(c, "MISSING", 2);
        c->cmo_v_loandata_names[sep].ldn_define_flags = 1; // read under DEFINE ... CLUSTER SEPARATE
        c->cmo_v_loandata_names[miss].ldn_define_flags = 2; // an argument of a deal expression
        ASSERT_EQ(deal.trapped([&] { cm_set_req_loandata_clustering_flags(c); }), 0) << deal.msg();
        EXPECT_EQ(c->cmo_v_loandata_names[ltv].ldn_cluster_sep, ASSETINF_GRP_CALC_WAVG);
        EXPECT_EQ(c->cmo_v_loandata_names[avg].ldn_cluster_sep, ASSETINF_GRP_CALC_NONE);
        size_t want = (r.unrated_reported ? 1u : 0u) + (r.missing_reported ? 1u : 0u);
        ASSERT_EQ(deal.messages.size(), want);
        auto ends_with = [](const std::string &m, const std::string &tail) {
            return m.size() >= tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0 &&
                   m.rfind("For deal ", 0) == 0;
        };
        if (r.unrated_reported) {
            EXPECT_TRUE(ends_with(deal.messages[0], unrated)) << deal.messages[0];
        }
        if (r.missing_reported) {
            EXPECT_TRUE(ends_with(deal.messages.back(), missing)) << deal.messages.back();
        }
    }
}

} // namespace

namespace {

// A group with a PNOTE tag list holds at period 0 the loans' listed notes
// in place of the loans: the loan of 1,000,000 in group 1 with a listed note
// of 300,000 leaves group 1 at 300,000; without the list the loan itself.
// (The lookup of a loan's listed notes is the test double of
// tests/support/group_double.cpp: the pool's own association.)
TEST(GroupInfo, PnoteGroupHoldsTheListedNotes)
{
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        GROUP *g1 = nullptr;
        ASSERT_EQ(d.deal.trapped([&] { g1 = cm_setup_group(d.c, 1); }), 0) << d.deal.msg();
        POOL_INFO *loan = d.add(pool("L1", 6.0, 1000000.0));
        loan->pi_groupno = 1;
        POOL_INFO *note = cm_alloc_pip(d.c);
        snprintf(note->pi_pnum, sizeof note->pi_pnum, "N1");
        note->pi_agency = loan->pi_agency;
        note->pi_coupon = 6.0;
        note->pi_servfee = note->pi_bv_servfee = 0.5;
        note->pi_factors[0] = 1.0;
        note->pi_origbal = 300000.0;
        note->pi_remterm = note->pi_bv_remterm = note->pi_origterm = 360;
        note->pi_pct_princ = note->pi_pct_int = 100.0;
        note->pi_groupno = 1;
        PI_PNOTE_ASSOC assoc{};
        assoc.ppa_pip = note;
        loan->pi_pnote_assoc = &assoc;
        char tag[] = "A";
        char *tags_v[2] = {tag, nullptr};
        STRV tags{1, 1, 20, tags_v};
        if (listed) g1->group_pnote_names = &tags;
        // The loan joins its group as the collateral reader adds it: group
        // 1 holds collateral (a ground group).
        ASSERT_EQ(d.deal.trapped([&] { cmo_update_group_from_pip(d.c, loan); }), 0) << d.deal.msg();
        ASSERT_TRUE(cm_group_is_ground(g1));
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        ASSERT_NE(g1->group_mb.mb_vbalance, nullptr);
        EXPECT_NEAR(g1->group_mb.mb_vbalance[0], listed ? 300000.0 : 1000000.0, 1e-6);
        ASSERT_NE(g1->group_wavg_pip, nullptr);
        EXPECT_NEAR(cm_pip_balance(g1->group_wavg_pip), listed ? 300000.0 : 1000000.0, 1e-6);
        g1->group_pnote_names = nullptr;
        loan->pi_pnote_assoc = nullptr;
        cm_free_pip(d.c, &note);
    }
}

} // namespace

namespace {

// tests/data/groups: GRP1000 and GRP500, each with a PASS_THRU tranche, two
// fixed-rate pools at net 6.5 and 6.5001 in group 1 and an IO pool in group
// 2, all of one original balance. Opened through the interface at
// error-checking level 1, GRP1000 is refused with the FIX RATE message
// (0.0001 x 1,000 / 1200 reaches 5e-5) and GRP500 opens with its groups'
// weighted-average pools as tests/data/groups/expected.py gives them
// (expected.txt).
TEST(GroupInfo, FixtureDealsOpenAsTheScriptSays)
{
    const std::string dir = std::string(TEST_DATA_DIR) + "/groups";
    FILE *f = fopen((dir + "/expected.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    int checked = 0;
    std::string open_deal;
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    auto close = [&] {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        misc = nullptr;
        qelm_finalize();
    };
    while (fgets(line, sizeof line, f)) {
        char deal[32];
        int refused = 0, g = 0;
        double bal = 0, coupon = 0, fee = 0;
        if (sscanf(line, "DEAL %31s REFUSED %d", deal, &refused) == 2) {
            SCOPED_TRACE(deal);
            close();
            qelm_init();
            misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
            ASSERT_NE(misc, nullptr);
            misc->qelmmisc_error_checking_level = 1;
            h = qelm_deal(misc, (dir + "/cdi").c_str(), deal, 1, 20200130, 0, 0, nullptr, nullptr);
            const std::string err = misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "";
            if (refused) {
                EXPECT_EQ(h, nullptr);
                EXPECT_NE(err.find("collateral coupon is not homogeneous for FIX RATE pool: P2, 6.5001 (differs from "
                                   "first pool P1, 6.5000) - deal can't have a PASS_THRU tranches or be a mega pool"),
                          std::string::npos)
                    << err;
            } else {
                EXPECT_NE(h, nullptr) << err;
            }
            open_deal = deal;
            checked++;
        } else if (sscanf(line, "GROUP %31s %d %lf %lf %lf", deal, &g, &bal, &coupon, &fee) == 5) {
            SCOPED_TRACE(std::string(deal) + " group " + std::to_string(g));
            ASSERT_EQ(open_deal, deal);
            ASSERT_NE(h, nullptr);
            const GROUP *gp = cm_groupp(h->qelm_cmop, g);
            ASSERT_NE(gp, nullptr);
            ASSERT_NE(gp->group_wavg_pip, nullptr);
            EXPECT_NEAR(cm_pip_balance(gp->group_wavg_pip), bal, 1e-6);
            EXPECT_NEAR(gp->group_wavg_coupon, coupon, 1e-9);
            EXPECT_NEAR(gp->group_wavg_servfee, fee, 1e-9);
            checked++;
        }
    }
    fclose(f);
    close();
    EXPECT_EQ(checked, 5);
}

} // namespace

// A deal read for information only ('B') and without payment rules stands
// for its collateral as issued: a pool of 1,000 at factor 0.5 and one whose
// factor is its balance of 1,500 make 2,000; with the collateral's original balance 4,000 every pool and the
// weighted-average pool double (through the original balance, or through
// the factor of a pool whose factor is its balance), and group 0's block
// starts from 4,000. Any other deal, or an original balance not above the
// balance, keeps its pools as read.
TEST(GroupInfo, RulelessInformationDealIsScaledToItsOriginalBalance)
{
    struct Row {
        unsigned char kind;
        unsigned char no_rules;
        double orig;
        double ratio;
    };
    const Row rows[] = {{'B', 1, 4000.0, 2.0}, {'B', 0, 4000.0, 1.0}, {1, 1, 4000.0, 1.0}, {'B', 1, 2000.0, 1.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.kind << " " << int(r.no_rules) << " " << r.orig);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        d.c->cmo_trading_accuracy_not_required = r.kind;
        d.c->cmo_no_payrules = r.no_rules;
        d.g0()->group_orig_coll_bal = r.orig;
        POOL_INFO *p1 = d.add(pool("P1", 6.0, 1000.0));
        p1->pi_factors[0] = 0.5;
        POOL_INFO *p2 = d.add(pool("P2", 6.0, 0.0));
        p2->pi_factors[0] = 1500.0; // no original balance: the factor is the balance
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(cm_pip_balance(p1), 500.0 * r.ratio);
        EXPECT_DOUBLE_EQ(p1->pi_origbal, 1000.0 * r.ratio);
        EXPECT_DOUBLE_EQ(p1->pi_factors[0], 0.5);
        EXPECT_DOUBLE_EQ(cm_pip_balance(p2), 1500.0 * r.ratio);
        ASSERT_NE(d.c->cmo_wavg_pip, nullptr);
        EXPECT_NEAR(cm_pip_balance(d.c->cmo_wavg_pip), 2000.0 * r.ratio, 1e-9);
        EXPECT_NEAR(d.g0()->group_mb.mb_balance, 2000.0 * r.ratio, 1e-6);
    }
}
