// A deal where the load hands its collateral to the collateral entry:
// group 0 and a pool list made from pool terms.
#ifndef TESTS_SUPPORT_COLLAT_DEAL_H
#define TESTS_SUPPORT_COLLAT_DEAL_H

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace testsupport {

struct PoolTerms {
    const char *name;
    double coupon, factor, origbal, servfee;
    int remterm, origterm, wala;
};

// tests/data/thin: the update file's line
//   M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360
// and the base file's
//   M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360
inline constexpr PoolTerms kPool1Update{"POOL1", 5.5, 0.95, 10000000.0, 0.5, 355, 360, 5};
inline constexpr PoolTerms kPool1Issue{"POOL1", 5.5, 1.0, 10000000.0, 0.5, 360, 360, 0};

// The deal where the load hands its collateral to the collateral entry:
// group 0 (the root of its group tree) and the pool list, with the
// reader's longest terms.
struct CollatDeal {
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    POOL_INFO *tail = nullptr;

    explicit CollatDeal(int nper = 480)
    {
        c->cmo_max_cf_vectsize = nper;
        EXPECT_EQ(deal.trapped([&] { c->cmo_root_groupp = cm_setup_group(c, 0); }), 0) << deal.msg();
    }
    POOL_INFO *add(const PoolTerms &t)
    {
        POOL_INFO *pip = cm_alloc_pip(c);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", t.name);
        pip->pi_agency = 1; // FNMA
        pip->pi_coupon = t.coupon;
        pip->pi_factors[0] = t.factor;
        pip->pi_origbal = t.origbal;
        pip->pi_servfee = t.servfee;
        pip->pi_bv_servfee = t.servfee;
        pip->pi_remterm = pip->pi_bv_remterm = t.remterm;
        pip->pi_origterm = t.origterm;
        pip->pi_wala = pip->pi_wala_raw = pip->pi_wala_issue = t.wala;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        if (tail)
            tail->pi_nextp = pip;
        else
            c->cmo_mpip = pip;
        tail = pip;
        if (t.remterm > c->cmo_max_remterm) c->cmo_max_remterm = t.remterm;
        if (t.origterm > c->cmo_max_origterm) c->cmo_max_origterm = t.origterm;
        c->cmo_coll_has_pools = 1;
        return pip;
    }
    GROUP *g0() { return c->cmo_vgroupp[0]; }
};

} // namespace testsupport

#endif
