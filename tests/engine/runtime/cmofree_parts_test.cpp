// The release of a deal's tranches, blocks, stages, classes and calculator
// records: the single-record destructors on hand-made records, and whole
// fixture deals opened, run and freed again (also with an allocation
// failing part-way through the open) with nothing left outstanding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/workers/cmoisubs_drs.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "sys/commutil_mem.h"

namespace {

template <class T>
T *deal_new(CMO *c, size_t n = 1)
{
    return (T *)norvasys_sizemalloc_exact((int64_t)(n * sizeof(T)), &c->cmo_sys, nullptr);
}

// A chain of n allocated stages.
BLOCK_STAGE *stage_chain(CMO *c, int n)
{
    BLOCK_STAGE *firstp = nullptr;
    for (int i = 0; i < n; ++i) {
        BLOCK_STAGE *sp = deal_new<BLOCK_STAGE>(c);
        sp->stage_nextp = firstp;
        firstp = sp;
    }
    return firstp;
}

// A block of the deal's list with a stage vector of nscen slots; every slot
// whose bit is set in filled holds a chain of two stages.
BLOCK *scen_block(CMO *c, int nscen, unsigned filled)
{
    BLOCK *bp = deal_new<BLOCK>(c);
    bp->pb_next = c->cmo_first_blkp;
    c->cmo_first_blkp = bp;
    if (nscen > 0) {
        bp->pb_v_scen_stages = deal_new<BLOCK_STAGE *>(c, (size_t)nscen);
        bp->pb_n_scen_stages = nscen;
        for (int k = 0; k < nscen; ++k)
            if (filled & (1u << k)) bp->pb_v_scen_stages[k] = stage_chain(c, 2);
    }
    return bp;
}

TEST(BlockRelease, ScenarioStagesOfEveryBlockGoWithTheirVectors)
{
    testsupport::OneRecordDeal deal("");
    CMO *c = deal.cmop;
    testsupport::CountdownAlloc alloc;
    BLOCK *b3 = scen_block(c, 3, 0b101);  // scenarios 0 and 2 hold chains
    BLOCK *b5 = scen_block(c, 5, 0b11010); // scenarios 1, 3 and 4
    BLOCK *b0 = scen_block(c, 0, 0);
    // A block whose current stage is one of scenario 1's stages takes its
    // built-in stage again.
    b5->pb_curstagep = b5->pb_v_scen_stages[1];

    cm_free_v_scen_stages(c, 1);
    EXPECT_EQ(b5->pb_v_scen_stages[1], nullptr);
    EXPECT_EQ(b5->pb_curstagep, &b5->pb_stage);
    EXPECT_NE(b5->pb_v_scen_stages[3], nullptr); // other scenarios stay
    EXPECT_NE(b3->pb_v_scen_stages[0], nullptr);

    cm_free_all_pb_v_scen_stages(c);
    for (BLOCK *bp : {b3, b5, b0}) {
        EXPECT_EQ(bp->pb_v_scen_stages, nullptr);
        EXPECT_EQ(bp->pb_n_scen_stages, 0);
    }
    cm_free_all_pb_v_scen_stages(c); // nothing is left to release
    cm_free_declared_tranches(c);
    EXPECT_EQ(c->cmo_first_blkp, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(BlockRelease, ElementsTwiceReleaseOnceAndTheRecordGoesLast)
{
    testsupport::OneRecordDeal deal("");
    CMO *c = deal.cmop;
    testsupport::CountdownAlloc alloc;
    BLOCK *bp = deal_new<BLOCK>(c);
    bp->pb_stage.stage_nextp = stage_chain(c, 3); // NEXTSTAGE stages
    bp->pb_hist_stagep = stage_chain(c, 2);
    bp->pb_v_scen_stages = deal_new<BLOCK_STAGE *>(c, 2);
    bp->pb_n_scen_stages = 2;
    bp->pb_v_scen_stages[1] = stage_chain(c, 1);
    cmo_free_blkp_elements(c, bp);
    EXPECT_EQ(bp->pb_stage.stage_nextp, nullptr);
    EXPECT_EQ(bp->pb_hist_stagep, nullptr);
    EXPECT_EQ(bp->pb_v_scen_stages, nullptr);
    EXPECT_EQ(alloc.outstanding(), 1); // the block record alone
    cmo_free_blkp_elements(c, bp);
    EXPECT_EQ(alloc.outstanding(), 1);
    cmo_free_blkp(c, &bp);
    EXPECT_EQ(bp, nullptr);
    cmo_free_blkp(c, &bp); // an empty holder does nothing
    cmo_free_blkp(c, nullptr);

    BLOCK_STAGE *sp = stage_chain(c, 1);
    cm_free_stage(c, &sp);
    EXPECT_EQ(sp, nullptr);
    cm_free_stage(c, &sp);
    cmo_free_stages_list(c, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// A request of tranche t (its balance schedule allocated) and one of the
// deal, in one reset-forecast record of the deal.
CMODRF *requests_of(CMO *c, int t)
{
    CMODRF *p = deal_new<CMODRF>(c);
    p->cmodrf_v_mod = deal_new<QELMDRF_MOD>(c, 3);
    p->cmodrf_req.qelmdrf_n_modp = 3;
    const int trnos[2] = {t, t + 1};
    for (int i = 0; i < 2; ++i) {
        QELMDRF_MOD *m = &p->cmodrf_v_mod[i];
        m->qelmdrf_mod_type = QELMDRF_MOD_TYPE_TRANCHE;
        m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno = trnos[i];
        m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_n_balance_sched = 2;
        m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_v_balance_sched = deal_new<double>(c, 2);
    }
    p->cmodrf_v_mod[2].qelmdrf_mod_type = QELMDRF_MOD_TYPE_DEAL;
    p->cmodrf_v_mod[2].qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_terminate_date = 2; // a 2 that is no tranche
    c->cmo_first_drfp = p;
    return p;
}

TEST(TrancheRelease, RequestsNamingTheTrancheAreEmptied)
{
    testsupport::OneRecordDeal deal("");
    CMO *c = deal.cmop;
    testsupport::CountdownAlloc alloc;
    CMODRF *p = requests_of(c, 2);
    TRANCHE *trp = deal_new<TRANCHE>(c);
    trp->t_trancheno = 2;
    trp->t_block_list = deal_new<BLOCK_REF>(c);
    cmo_free_tranche(c, &trp);
    EXPECT_EQ(trp, nullptr);
    const QELMDRF_MOD *m = p->cmodrf_v_mod;
    EXPECT_EQ(m[0].qelmdrf_mod_type, 0);
    EXPECT_EQ(m[0].qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_v_balance_sched, nullptr);
    EXPECT_EQ(m[1].qelmdrf_mod_type, QELMDRF_MOD_TYPE_TRANCHE); // another tranche's
    EXPECT_NE(m[1].qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_v_balance_sched, nullptr);
    EXPECT_EQ(m[2].qelmdrf_mod_type, QELMDRF_MOD_TYPE_DEAL);
    cmo_free_tranche(c, &trp); // an empty holder does nothing
    cm_free_cmodrf_list(c);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(CalculatorRelease, PerLoanRecordKeptOrReleased)
{
    testsupport::OneRecordDeal deal("");
    CMO *c = deal.cmop;
    testsupport::CountdownAlloc alloc;
    MB_WORK w{};
    WAD *wadp = cm_alloc_wadp(c, &w);
    for (int i = 0; i < 2; ++i) {
        WAD_RATEMOD *m = deal_new<WAD_RATEMOD>(c);
        m->ratemod_next = wadp->wad_ratemods;
        wadp->wad_ratemods = m;
    }
    cm_free_wadp(c, &w.w_wadp, 1); // keep: the record stays, emptied
    EXPECT_EQ(w.w_wadp, wadp);
    EXPECT_EQ(wadp->wad_ratemods, nullptr);
    EXPECT_EQ(alloc.outstanding(), 1);
    cm_free_wadp(c, &w.w_wadp, 0);
    EXPECT_EQ(w.w_wadp, nullptr);
    cm_free_wadp(c, &w.w_wadp, 0);
    cm_free_wadp(c, nullptr, 0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// ---- Whole deals ----

struct Fixture {
    const char *folder;
    const char *deal;
    int mode;
    long settle;
};

// Deals of the fixture folders with tranches, blocks, stages, classes,
// schedules, triggers, expenses, loans and child deals between them.
const Fixture kFixtures[] = {
    {"thin", "TEST1", 1, 20200630},        {"thincls", "TEST1", 0, 20200130}, {"thinstep", "TEST1", 1, 20200630},
    {"floater", "TEST1", 0, 20200130},     {"pac", "TEST2", 0, 20200130},     {"thintrig", "TEST1", 0, 20200130},
    {"expense", "TEST1", 0, 20200130},     {"thinloan", "TEST1", 0, 20200130}, {"stl", "TEST1", 0, 20200130},
    {"twogroup", "TEST2G", 1, 20200630},   {"thinxirr", "TEST1", 0, 20200130}, {"balloonext", "TEST1", 1, 20200630},
    {"resec", "RESEC1", 1, 20200630},      {"treeclock", "TEST2", 1, 20200630},
    {"addl_credit", "TEST1", 1, 20200630}, {"addl_pool", "TEST1", 0, 20200130}, {"amortsched", "TEST1", 0, 20200130},
    {"arrearage", "TEST1", 1, 20200630},   {"balloon", "TEST1", 1, 20200630}, {"bdcal", "TEST1", 1, 20200630},
    {"cduw", "TEST2", 1, 20200630},        {"cduwdyn", "TEST1", 1, 20200630}, {"cduwfee", "TEST1", 1, 20200630},
    {"cduwgrp", "TEST2G", 1, 20200630},    {"hpi", "TEST1", 1, 20200630},     {"optcoupon", "COUP2", 1, 20200630},
    {"payscript", "TEST1", 1, 20200630},   {"prepscript", "TEST1", 1, 20200630}, {"rateedit", "TEST1", 1, 20200630},
    {"rmtg", "TEST1", 0, 20200130},        {"schedpool", "TEST1", 0, 20200130}, {"term", "TEST1", 1, 20200630},
    {"terminate", "TEST1", 1, 20200630},   {"thinac", "TEST1", 0, 20200130},  {"thincall", "TEST2", 0, 20200130},
    {"thincombo", "TEST1", 0, 20200130},   {"thinnoneg", "TEST1", 1, 20200630}, {"thinoc", "TEST1", 0, 20200130},
    {"thinq", "TEST1", 0, 20200130},       {"thinr6", "TEST1", 0, 20200130},  {"thinra", "TEST1", 0, 20200130},
    {"thinres", "TEST1", 0, 20200130},     {"thinrf", "TEST1", 0, 20200130},  {"thinrv", "TEST1", 0, 20200130},
    {"thinsched", "TEST1", 0, 20200130},   {"thinz", "TEST1", 0, 20200130},   {"handle", "HANDLE1", 1, 20200630},
    {"mbspool", "FNM#123456", 1, 19940715}, {"pac", "TEST1", 0, 20200130},
};

// Opens, runs and frees each deal twice: every block made is given back.
TEST(DealRelease, OpenRunFreeGivesEveryBlockBack)
{
    for (const Fixture &f : kFixtures) {
        SCOPED_TRACE(std::string(f.folder) + " " + f.deal);
        testsupport::CountdownAlloc alloc;
        for (int round = 0; round < 2; ++round) {
            testsupport::FixtureDeal d(f.folder, f.deal, f.mode, f.settle);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            d.run_cpr(6.0);
            d.run_cpr(20.0); // a second run over the first run's records
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// Counts the requests of one open of the deal, then fails each of them in
// turn (the first 40, then one in every total / samples): whether or not
// the open goes through, the release leaves nothing behind.
// QELM_FREE_FAIL_AT=n fails request n alone; QELM_FREE_FIXTURE=folder
// runs that fixture alone.
void expect_failed_loads_leave_nothing(const Fixture &f, int samples)
{
    long total = 0;
    {
        testsupport::CountdownAlloc alloc;
        {
            testsupport::FixtureDeal d(f.folder, f.deal, f.mode, f.settle);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            total = alloc.requests();
        }
        ASSERT_EQ(alloc.outstanding(), 0);
    }
    ASSERT_GT(total, 0);
    const long step = total / samples > 0 ? total / samples : 1;
    long first = 1;
    if (const char *e = getenv("QELM_FREE_FAIL_AT")) first = total = atol(e);
    for (long n = first; n <= total; n += (n < 40 ? 1 : step)) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        {
            alloc.fail_at(n);
            testsupport::FixtureDeal d(f.folder, f.deal, f.mode, f.settle, nullptr, nullptr,
                                       [](QELMMISC *m) { m->qelmmisc_hide_errmsgs = 1; });
            if (!d.h) {
                EXPECT_FALSE(d.open_msg().empty()); // a refused open says why
            }
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(DealRelease, LoadFailingAtAnAllocationLeavesNothing)
{
    const char *only = getenv("QELM_FREE_FIXTURE"); // one folder alone
    for (const Fixture &f : kFixtures) {
        if (only && std::string(only) != f.folder) continue;
        // The pool-data connection of a pool deal is made with the process's
        // fatal memory path, not the deal's: a failure there ends the run.
        if (std::string(f.folder) == "mbspool") continue;
        SCOPED_TRACE(std::string(f.folder) + " " + f.deal);
        expect_failed_loads_leave_nothing(f, 100000);
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace
