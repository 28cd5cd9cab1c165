// Import runs of a source deal: when the source is already far enough
// nothing runs; an import read inside the collateral processing of an
// asset the source does not back runs nothing and is refused only at
// error-checking level 12 and above; a payment-to-payment deal asks the
// source's own period-by-period run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/symbols/cmosymbl.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

char kMain[] = "MAIN";
char kSource[] = "SRC";
char kOther[] = "OTHER";

struct ImportPair {
    FormulaDeal d{"", 0};
    FormulaDeal src{"", 0};
    POOL_INFO pool{};
    char *saved_main = nullptr, *saved_src = nullptr;
    ImportPair()
    {
        saved_main = d.cmop->cmo_dealname, saved_src = src.cmop->cmo_dealname;
        d.cmop->cmo_dealname = kMain;
        src.cmop->cmo_dealname = kSource;
        src.cmop->cmo_child_last_run_per = 5;
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "%s", kOther);
    }
    ~ImportPair()
    {
        d.cmop->cmo_cur_pip = nullptr;
        d.cmop->cmo_pmt_to_pmt_prepay_fcn = nullptr;
        d.cmop->cmo_dealname = saved_main, src.cmop->cmo_dealname = saved_src;
    }
    // The jump of the run up to source period q (0 none); the message in msg().
    int run(int q)
    {
        return d.trapped([&] { cm_run_cf_for_import_cmop(d.cmop, src.cmop, q, 0); });
    }
};

TEST(ImportRun, SourceAlreadyFarEnoughRunsNothing)
{
    ImportPair p;
    p.d.set_level(12);
    p.d.cmop->cmo_cur_pip = &p.pool; // unrelated, but nothing to run
    for (int q : {1, 5}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(p.run(q), 0) << p.d.msg();
    }
    EXPECT_EQ(p.src.cmop->cmo_child_last_run_per, 5);
}

TEST(ImportRun, UnrelatedAssetIsRefusedOnlyAtLevel12)
{
    ImportPair p;
    p.d.cmop->cmo_cur_pip = &p.pool;
    struct Row {
        int level;
        bool refused;
    } rows[] = {{0, false}, {10, false}, {12, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.level);
        p.d.set_level(r.level);
        const int jump = p.run(9);
        EXPECT_EQ(jump != 0, r.refused);
        if (r.refused) {
            EXPECT_EQ(p.d.msg(), "For deal MAIN import from deal SRC used within COLLAT environment of unrelated asset OTHER");
        }
        EXPECT_EQ(p.src.cmop->cmo_child_last_run_per, 5) << "an unrelated import runs nothing";
    }
    // A source with one backing tranche, none of them flagged: nothing to
    // run, and so nothing unrelated.
    p.src.cmop->cmo_n_backing_trps = 1;
    EXPECT_EQ(p.run(9), 0) << p.d.msg();
    p.src.cmop->cmo_n_backing_trps = 0;
}

TEST(ImportRun, PaymentToPaymentDealRunsTheSourcePeriodByPeriod)
{
    ImportPair p;
    static int marker;
    p.d.cmop->cmo_pmt_to_pmt_prepay_fcn = &marker; // a host callback: payment-to-payment mode
    // the source's own period run: it has reached period 3; for period 9
    // a source prepared for its parent's run and run whole (catch-up
    // period 9999) runs nothing more
    EXPECT_EQ(p.run(3), 0) << p.d.msg();
    p.src.cmop->cmo_child_has_run = 1;
    p.src.cmop->cmo_child_run_thru_per = 9999;
    const int at = p.src.cmop->cmo_curper;
    EXPECT_EQ(p.src.trapped([&] { cm_run_cf_for_import_cmop(p.d.cmop, p.src.cmop, 9, 0); }), 0) << p.src.msg();
    EXPECT_EQ(p.src.cmop->cmo_curper, at);
    // the asset the source does not back: nothing is run
    p.d.cmop->cmo_cur_pip = &p.pool;
    EXPECT_EQ(p.run(9), 0) << p.d.msg();
}

} // namespace
