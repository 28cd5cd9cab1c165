// PAC collars through the search's seam: a fake trial meets the schedules
// inside a band of speeds, so the collars the search must find are the
// band's ends on the search's grid (M / 1000 per step), computed by hand.
// Also the growth of the collar list and the fatal speed type.
#include <gtest/gtest.h>

#include <string>

#include "engine/accounting/cmocollars.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

struct Band {
    CMO *cmop;
    double lo, hi;
    int trials = 0;
    bool abort_on_fail = false;
    bool raise_at = false;
};

int band_trial(void *ctxp, double s)
{
    Band *b = (Band *)ctxp;
    b->trials++;
    if (b->raise_at) cm_errdie(b->cmop, CM_ERRLEVEL_FATAL, nullptr, "trial failed", "", "");
    const bool ok = s >= b->lo && s <= b->hi;
    if (!ok && b->abort_on_fail) b->cmop->cmo_collars_abort = 1;
    return ok ? 1 : 0;
}

TEST(Collars, SearchFindsTheBandOnItsGrid)
{
    struct Row {
        const char *what;
        int type;
        double lo, hi; // the band that meets the schedules
        double low, high;
    };
    // CPR: s0 12, M 90, H 100, step 0.09. PSA: s0 the pricing speed 150, M 1000, H 1600, step 1.
    const Row rows[] = {
        // 7.3: the first grid speed at or above it is 82 x 0.09 = 7.38; 23.55: the last below it 261 x 0.09 = 23.49.
        {"CPR band around 12", 2, 7.3, 23.55, 7.38, 23.49},
        // 0 meets: lower collar 0; upper 555 x 0.09 = 49.95.
        {"CPR band from 0", 12, 0.0, 50.0, 0.0, 49.95},
        // 100 meets: no upper collar; lower 56 x 0.09 = 5.04.
        {"CPR band past 100", 2, 5.0, 200.0, 5.04, CMCOLLARS_NONE},
        // The scan visits 12, 3, 21 (-6 not tried), 30: lower 334 x 0.09 = 30.06, upper 444 x 0.09 = 39.96.
        {"CPR band found by the scan", 2, 30.0, 40.0, 30.06, 39.96},
        {"PSA band", 3, 100.0, 300.0, 100.0, 300.0},
        // SMM: s0 1.2, M 10, step 0.01.
        {"SMM band", 1, 0.5, 2.0, 0.5, 2.0},
        {"nothing meets", 2, 500.0, 400.0, CMCOLLARS_NONE, CMCOLLARS_NONE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        OneRecordDeal d("");
        CMO *c = d.cmop;
        c->cmo_pricing_speed = 150.0;
        c->cmo_dskio_mode = -1;
        cmcollars_push_blklist(c, 7);
        Band b{c, r.lo, r.hi};
        double low = 0, high = 0;
        int rc = -1;
        ASSERT_EQ(d.trapped([&] { rc = cmcollars_search(c, r.type, 3, &low, &high, band_trial, &b); }), 0) << d.msg();
        EXPECT_EQ(rc, 0);
        EXPECT_NEAR(low, r.low, 1e-9);
        EXPECT_NEAR(high, r.high, 1e-9);
        EXPECT_EQ(c->cmo_collars_tranche, 3);
        // The storage mode is restored and the list freed.
        EXPECT_EQ(c->cmo_dskio_mode, -1);
        EXPECT_EQ(c->cmo_collars_blklist, nullptr);
        EXPECT_EQ(c->cmo_collars_nblks, 0);
    }
}

TEST(Collars, NothingToTestAbortAndErrors)
{
    OneRecordDeal d("");
    CMO *c = d.cmop;
    Band b{c, 0.0, 100.0};
    double low = 0, high = 0;
    // An empty list: nothing to test, no trial.
    EXPECT_EQ(cmcollars_search(c, 2, 1, &low, &high, band_trial, &b), 1);
    EXPECT_EQ(low, CMCOLLARS_NONE);
    EXPECT_EQ(high, CMCOLLARS_NONE);
    EXPECT_EQ(b.trials, 0);
    // A missed schedule in the first period aborts at the first failed trial.
    Band ab{c, 30.0, 40.0};
    ab.abort_on_fail = true;
    cmcollars_push_blklist(c, 1);
    ASSERT_EQ(d.trapped([&] { cmcollars_search(c, 2, 1, &low, &high, band_trial, &ab); }), 0) << d.msg();
    EXPECT_EQ(ab.trials, 1);
    EXPECT_EQ(low, CMCOLLARS_NONE);
    EXPECT_EQ(high, CMCOLLARS_NONE);
    c->cmo_collars_abort = 0;
    // A bad speed type is fatal.
    cmcollars_push_blklist(c, 1);
    EXPECT_NE(d.trapped([&] { cmcollars_search(c, 4, 1, &low, &high, band_trial, &b); }), 0);
    EXPECT_NE(d.msg().find("COLLARS: Illegal prepayment type"), std::string::npos) << d.msg();
    cmcollars_free_blklist(c);
    // An error in a trial restores the storage mode and frees the list.
    c->cmo_dskio_mode = -2;
    cmcollars_push_blklist(c, 1);
    Band bad{c, 0.0, 100.0};
    bad.raise_at = true;
    EXPECT_NE(d.trapped([&] { cmcollars_search(c, 2, 1, &low, &high, band_trial, &bad); }), 0);
    EXPECT_EQ(c->cmo_dskio_mode, -2);
    EXPECT_EQ(c->cmo_collars_blklist, nullptr);
}

TEST(Collars, BisectionWithoutRoomCountsAsFailure)
{
    // low above high: no trial; m = 0 counts as a failure: direction 1
    // gives (0 + 1) x step, direction 0 gives (0 - 1) x step.
    Band b{nullptr, 0.0, 100.0};
    EXPECT_DOUBLE_EQ(cmcollars_bsearch(5.0, 1.0, 0.5, 1, band_trial, &b), 0.5);
    EXPECT_DOUBLE_EQ(cmcollars_bsearch(5.0, 1.0, 0.5, 0, band_trial, &b), -0.5);
    EXPECT_EQ(b.trials, 0);
}

TEST(Collars, ListGrowsPastItsFirstRoom)
{
    // A deal without blocks starts with room for 10000 entries.
    OneRecordDeal d("");
    CMO *c = d.cmop;
    for (int i = 0; i < 25000; i++) cmcollars_push_blklist(c, i + 1);
    ASSERT_EQ(c->cmo_collars_nblks, 25000);
    EXPECT_GE(c->cmo_collars_room, 25000);
    EXPECT_EQ(c->cmo_collars_blklist[0], 1);
    EXPECT_EQ(c->cmo_collars_blklist[9999], 10000);
    EXPECT_EQ(c->cmo_collars_blklist[24999], 25000);
    cmcollars_free_blklist(c);
    EXPECT_EQ(c->cmo_collars_blklist, nullptr);
}

TEST(Collars, ForwardPrepayRateSetAndCleared)
{
    OneRecordDeal d("");
    CMO *c = d.cmop;
    ASSERT_EQ(d.trapped([&] { set_forward_preprate(8.5, c); }), 0) << d.msg();
    EXPECT_EQ(c->cmo_fwd_preprate, 8.5);
    ASSERT_EQ(d.trapped([&] { set_forward_preprate(CMCOLLARS_NONE, c); }), 0) << d.msg();
    EXPECT_EQ(c->cmo_fwd_preprate, CMCOLLARS_NONE);
}

} // namespace

#include "engine/accounting/cmoacct.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmolists_min.h"

namespace {

// The section "sched 2: blocks 5, (9621 passed over), 6; 9603; sched 3:
// block 7; 9618 (the token 99 after it passed over); sched 1: block 8".
struct Section {
    PAY_RULE_ARG a[11]{};
    SCHED s[4]{};
    SCHED *vs[4] = {nullptr, &s[1], &s[2], &s[3]};
    explicit Section(CMO *c, int first_sched = 2)
    {
        const int codes[11] = {first_sched, 5, 9621, 6, 9603, 3, 7, 9618, 99, 1, 8};
        for (int i = 0; i < 11; i++) {
            a[i].prap_code = codes[i];
            a[i].prap_next = i < 10 ? &a[i + 1] : nullptr;
        }
        c->cmo_vschedules = vs;
        c->cmo_nschedules = 3;
    }
};

TEST(CollarList, SectionTestAndPush)
{
    OneRecordDeal d("");
    CMO *c = d.cmop;
    Section sec(c);
    struct Row {
        int block;
        double share;
        int found, sched;
    } rows[] = {{7, 1.0, 1, 3}, {8, 0.5, 1, 1}, {5, 1.0, 1, 2}, {99, 1.0, 0, -1}, {7, 0.0, 0, -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.block) + " share " + std::to_string(r.share));
        BLOCK_REF e{nullptr, r.block, nullptr, 0, r.share, 1.0};
        TRANCHE tr{};
        tr.t_block_list = &e;
        int sched = -1, found = -1;
        ASSERT_EQ(d.trapped([&] { found = tranche_in_argsect(c, &tr, sec.a, &sched); }), 0) << d.msg();
        EXPECT_EQ(found, r.found);
        if (r.found) {
            EXPECT_EQ(sched, r.sched);
        }
    }
    // A given block: 6 is in the section, 99 is not.
    EXPECT_EQ(cmcollars_argsect(c, nullptr, sec.a, 0, nullptr, 6), 1);
    EXPECT_EQ(cmcollars_argsect(c, nullptr, sec.a, 0, nullptr, 99), 0);
    // Push: every member block joins the list; the three schedules are tested.
    ASSERT_EQ(d.trapped([&] { cmcollars_argsect(c, nullptr, sec.a, 1, nullptr, 0); }), 0) << d.msg();
    ASSERT_EQ(c->cmo_collars_nblks, 4);
    const int want[4] = {5, 6, 7, 8};
    for (int i = 0; i < 4; i++) EXPECT_EQ(c->cmo_collars_blklist[i], want[i]);
    for (int k = 1; k <= 3; k++) EXPECT_EQ(sec.s[k].sched_collars_tested, 1) << k;
    // Freeing the list clears the marks.
    cmcollars_free_blklist(c);
    for (int k = 1; k <= 3; k++) EXPECT_EQ(sec.s[k].sched_collars_tested, 0) << k;
    c->cmo_vschedules = nullptr;
    c->cmo_nschedules = 0;
}

TEST(CollarList, MissingSchedules)
{
    {
        // Pushing the members of an element without a schedule is fatal.
        OneRecordDeal d("");
        Section sec(d.cmop, 0);
        EXPECT_NE(d.trapped([&] { cmcollars_argsect(d.cmop, nullptr, sec.a, 1, nullptr, 0); }), 0);
        EXPECT_NE(d.msg().find("TRANCHE_IN_ARGSECT: (A) building sched#0"), std::string::npos) << d.msg();
        cmcollars_free_blklist(d.cmop);
        d.cmop->cmo_vschedules = nullptr;
        d.cmop->cmo_nschedules = 0;
    }
    {
        // A schedule number beyond the deal's schedules raises the lookup error.
        OneRecordDeal d("");
        Section sec(d.cmop, 4);
        EXPECT_NE(d.trapped([&] { cmcollars_argsect(d.cmop, nullptr, sec.a, 0, nullptr, 6); }), 0);
        d.cmop->cmo_vschedules = nullptr;
        d.cmop->cmo_nschedules = 0;
    }
}

} // namespace

namespace {

// One PAY statement with two sections: section 0 "sched 1: block 5",
// section 1 "sched 2: block 7". Tranche 1 owns block 5, tranche 2 block 7,
// tranche 3 block 9 (named nowhere), tranche 4 a notional block on
// tranche 2, tranche 5 a notional block of another kind.
struct RuleDeal {
    OneRecordDeal d{""};
    CMO *c = d.cmop;
    PAY_RULE_ARG s0[2]{}, s1[2]{};
    PAY_RULE_ARG *segs[2] = {s0, s1};
    PAY_RULE_PART part{};
    PAY_RULE rule{};
    PAYRULE_LIST list{};
    void *lists[1] = {&list};
    SCHED s[3]{};
    SCHED *vs[3] = {nullptr, &s[1], &s[2]};
    BLOCK b[5]{};
    BLOCK_REF e[5]{};
    TRANCHE tr[5]{};
    TRANCHE *vtr[6] = {};
    RuleDeal()
    {
        s0[0].prap_code = 1, s0[0].prap_next = &s0[1], s0[1].prap_code = 5;
        s1[0].prap_code = 2, s1[0].prap_next = &s1[1], s1[1].prap_code = 7;
        part.prp_nsegs = 2;
        part.prp_segs = segs;
        rule.pr_subject = &part;
        list.prl_rules = &rule;
        c->cmo_payrule_lists = lists;
        c->cmo_payrule_nlists = 1;
        c->cmo_vschedules = vs;
        c->cmo_nschedules = 2;
        const int blocks[5] = {5, 7, 9, 11, 12};
        for (int i = 0; i < 5; i++) {
            b[i].pb_blockno = blocks[i];
            e[i] = BLOCK_REF{nullptr, blocks[i], &b[i], 0, 1.0, 1.0};
            tr[i].t_trancheno = (int16_t)(i + 1);
            tr[i].t_block_list = &e[i];
            vtr[i + 1] = &tr[i];
        }
        b[3].pb_notional_kind = 2, b[3].pb_notional_ref = 2;
        b[4].pb_notional_kind = 1;
        c->cmo_vtranches = vtr;
        c->cmo_vtranches_n = 5;
        c->cmo_ntranches = 5;
    }
    ~RuleDeal()
    {
        cmcollars_free_blklist(c);
        c->cmo_payrule_lists = nullptr;
        c->cmo_payrule_nlists = 0;
        c->cmo_vschedules = nullptr;
        c->cmo_nschedules = 0;
        c->cmo_vtranches = nullptr;
        c->cmo_vtranches_n = 0;
        c->cmo_ntranches = 0;
    }
};

TEST(CollarList, BuiltFromThePaymentRules)
{
    struct Row {
        const char *what;
        int trno;
        int rc;        // 1 nothing to test
        int block;     // the one block listed, 0 none
        int tested[2]; // schedules 1 and 2 marked
    };
    const Row rows[] = {
        {"named in section 0: its own blocks", 1, 0, 5, {1, 0}},
        {"named in section 1: the members of section 0", 2, 0, 5, {1, 0}},
        {"named nowhere", 3, 1, 0, {0, 0}},
        {"notional on tranche 2: tranche 2's schedules", 4, 0, 5, {1, 0}},
        {"notional of another kind", 5, 1, 0, {0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RuleDeal d;
        int rc = -1;
        ASSERT_EQ(d.d.trapped([&] { rc = cmcollars_build_blklist(d.c, r.trno, 0); }), 0) << d.d.msg();
        EXPECT_EQ(rc, r.rc);
        ASSERT_EQ(d.c->cmo_collars_nblks, r.block ? 1 : 0);
        if (r.block) {
            EXPECT_EQ(d.c->cmo_collars_blklist[0], r.block);
        }
        EXPECT_EQ(d.s[1].sched_collars_tested, r.tested[0]);
        EXPECT_EQ(d.s[2].sched_collars_tested, r.tested[1]);
    }
}

} // namespace
