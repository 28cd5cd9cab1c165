// PV_HEDGE over the swap of the thin hedge deal (tests/data/pvhedge/: the
// deal of tests/data/thinhedge/ with the NYC holiday file of the default
// business-day centre):
// the leg "PAYFIX" pays BBAL("A") * 3.5 / 1200, and A's balance stays at
// 6,000,000 while the leg is projected (nothing is paid in a side
// projection), so each of the three remaining periods pays 17,500.
//
// Discounting, by the definition: each period's factor is 1 + r/100 times
// its year fraction, chained. With the 30/360 count and a current pay date
// on the 25th of a 30-day month, the first payment (30 days on) and every
// later one are a month apart, each 30/360 = 1/12 of a year:
//   rate 0: 3 x 17,500 = 52,500
//   rate 6: 17,500 x (1.005^-1 + 1.005^-2 + 1.005^-3) = 51,979.342416
// (python3: 17500*sum(1.005**-k for k in (1,2,3))).
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval_int.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

using testsupport::FixtureDeal;

constexpr double kPerPeriod = 6000000.0 * 3.5 / 1200.0;

struct SwapDeal {
    FixtureDeal d; // from the base file, at issue
    CMO *c = d.c;
    int c0 = 0;
    int32_t saved_per = 0, saved_last = 0, saved_first = 0;
    int64_t saved_date = 0;
    bool ok = false;
    explicit SwapDeal(const char *folder = "pvhedge") : d(folder, "TEST1", 0, 20200130)
    {
        if (!c) return;
        saved_per = c->cmo_curper, saved_last = c->cmo_last_curper, saved_first = c->cmo_first_curper;
        saved_date = c->cmo_curdate;
        // a period paying on the 25th of April, three periods before the end
        for (int p = 1; p < 400 && !c0; p++)
            if (cm_curper_to_deal_paydate(c, p) / 100 % 100 == 4) c0 = p;
        if (!c0) return;
        c->cmo_curper = c0;
        c->cmo_curdate = cm_curper_to_deal_paydate(c, c0);
        c->cmo_last_curper = c0 + 3;
        c->cmo_first_curper = 1;
        ok = c->cmo_curdate % 100 == 25;
    }
    ~SwapDeal()
    {
        if (!c) return;
        c->cmo_curper = saved_per, c->cmo_last_curper = saved_last, c->cmo_first_curper = saved_first;
        c->cmo_curdate = saved_date;
    }
    // The formula's value; *err the deal's message when it raised.
    double eval(const std::string &text, std::string *err = nullptr)
    {
        EXPR e = nullptr;
        double v = -1;
        int jump = run_trapped(c, [&] { e = cm_pars_expr_str(c, text.c_str()); });
        if (jump == 0) jump = run_trapped(c, [&] { v = cm_eval_expr(c, e); });
        if (e) free_expr_unlink(e);
        if (err) *err = jump ? d.msg() : "";
        return v;
    }
    HEDGE_LEG *leg(const char *name)
    {
        for (HEDGE_LEG *lp = c->cmo_first_hedgep ? c->cmo_first_hedgep->hedge_legs : nullptr; lp; lp = lp->hleg_next)
            if (std::string(lp->hleg_name) == name) return lp;
        return nullptr;
    }
};

TEST(PvHedge, FormulaLegDiscountedPeriodByPeriod)
{
    SwapDeal s;
    ASSERT_TRUE(s.ok) << s.d.open_msg() << s.d.msg();
    // the floating leg needs an index; leave it out of the all-legs sum
    HEDGE_LEG *rec = s.leg("RECFLT");
    ASSERT_NE(rec, nullptr);
    rec->hleg_flags |= HLEG_EXCLUDE_FROM_PV;
    struct Row {
        const char *text;
        double want;
    } rows[] = {
        {"PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", \"PAYFIX\", 0, 30360)", 3 * kPerPeriod},
        {"PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", \"PAYFIX\", 6, 30360)", 51979.342416},
        {"PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", \"PAYFIX\", 6, 30360, NONE, DEFAULT)", 51979.342416},
        // every leg: the pay leg counts minus
        {"PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", ALL, 6, 30360)", -51979.342416},
        // the override leg formula replaces the leg's own
        {"PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", ALL, 0, 30360, DEFAULT, DEFAULT, DEFAULT, 100)", -300.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        std::string err;
        EXPECT_NEAR(s.eval(r.text, &err), r.want, 1e-5) << err;
    }
    rec->hleg_flags &= ~HLEG_EXCLUDE_FROM_PV;
}

// tests/data/pvhedgeterm/ is the same deal with the swap terminating on
// 20200601. The current period pays on 20200425; the projected periods pay
// on 20200525, 20200625 and 20200725, the last two after the termination
// date. While a leg is projected no hedge counts as terminated, so a leg
// formula reading the swap's optimal payment (HEDGE(.., "OPTIMAL_PMT", ..),
// 0 for a terminated hedge) sees 17,500 in all three periods:
//   rate 0: 3 x 17,500 = 52,500 (with termination in force: 17,500)
//   rate 6: 51,979.342416 as above
TEST(PvHedge, NoHedgeTerminatesWhileLegsAreProjected)
{
    SwapDeal s("pvhedgeterm");
    ASSERT_TRUE(s.ok) << s.d.open_msg() << s.d.msg();
    const char *leg = "HEDGE(\"SWAP\", \"OPTIMAL_PMT\", \"PAYFIX\")";
    struct Row {
        const char *rate;
        double want;
    } rows[] = {{"0", 3 * kPerPeriod}, {"6", 51979.342416}};
    for (const Row &r : rows) {
        const std::string text = std::string("PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", \"PAYFIX\", ") + r.rate +
                                 ", 30360, DEFAULT, DEFAULT, DEFAULT, " + leg + ")";
        SCOPED_TRACE(text);
        std::string err;
        EXPECT_NEAR(s.eval(text, &err), r.want, 1e-5) << err;
    }
    // The deal's own clock is back in the current period, before the
    // termination date: the swap pays there.
    std::string err;
    EXPECT_NEAR(s.eval(leg, &err), kPerPeriod, 1e-9) << err;
}

// The projection moves the clock and the index-need date; they are put
// back after the call, also when the leg formula raises mid-projection.
TEST(PvHedge, DealStateIsPutBackOnEveryExit)
{
    SwapDeal s;
    ASSERT_TRUE(s.ok) << s.d.open_msg() << s.d.msg();
    const int64_t need = s.c->cmo_idx_need_date, date = s.c->cmo_curdate;
    const int64_t term = s.c->cmo_deal_terminate_date;
    const int per = s.c->cmo_curper, last = s.c->cmo_last_curper;
    const char *texts[] = {"PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", \"PAYFIX\", 6, 30360)",
                           "PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", \"PAYFIX\", 6, 30360, DEFAULT, DEFAULT, DEFAULT, TBAL(99))"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        std::string err;
        s.eval(t, &err);
        EXPECT_EQ(s.c->cmo_curper, per);
        EXPECT_EQ(s.c->cmo_last_curper, last);
        EXPECT_EQ(s.c->cmo_curdate, date);
        EXPECT_EQ(s.c->cmo_idx_need_date, need);
        EXPECT_EQ(s.c->cmo_deal_terminate_date, term);
    }
    std::string err;
    s.eval(texts[1], &err);
    EXPECT_EQ(err, "Bad tranche# 99 ");
    // and the next call computes
    EXPECT_NEAR(s.eval(texts[0], &err), 51979.342416, 1e-5) << err;
}

TEST(PvHedge, RefusedCalls)
{
    SwapDeal s;
    ASSERT_TRUE(s.ok) << s.d.open_msg() << s.d.msg();
    std::string err;
    s.eval("PV_HEDGE(\"REMAIN_CF\", \"SWAP\", \"PAYFIX\", 6, 30360)", &err);
    EXPECT_EQ(err, "Incorrect first PV_HEDGE() argument 1");
    // a FORMULA leg without its day count and business day, graded at level 10
    CMOERR *ep = cm_cmoerrp(s.c);
    const int level = ep->cmoerr_errchk_level;
    ep->cmoerr_errchk_level = 10;
    s.eval("PV_HEDGE(\"WOULDBE_CF\", \"SWAP\", \"PAYFIX\", 6)", &err);
    EXPECT_EQ(err, "PV_HEDGE(\"SWAP\"..) for leg \"PAYFIX\" with FORMULA requires explicit daycount and business day "
                   "parameters ");
    // with the host's checks off (a negative level) the first argument
    // raises nothing and the leg is valued as ever: 51,979.342416 at 6 %
    // (the header's sum)
    ep->cmoerr_errchk_level = -1;
    EXPECT_NEAR(s.eval("PV_HEDGE(\"REMAIN_CF\", \"SWAP\", \"PAYFIX\", 6, 30360)", &err), 51979.342416, 1e-5) << err;
    EXPECT_EQ(err, "");
    ep->cmoerr_errchk_level = level;
}

} // namespace
