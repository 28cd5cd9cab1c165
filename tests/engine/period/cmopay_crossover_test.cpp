// The deal's crossover date: the thin deal (tests/data/thin/) with a
// CROSSOVER WHEN expression, run at 6% CPR, records the date of the first
// payment month in which the expression holds, once; and the signal itself
// sets the date only while none is recorded and DBAL is at least 1.0.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/period/cmopay_period.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "support/qelm_misc.h"
#include "support/thin_variant.h"

namespace {

// The thin deal's base file with `line` before its payment rules.
std::string with_line_before_rules(const std::string &line)
{
    std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    cdi.insert(cdi.find("! CMO Block Payment Rules"), line + "\n!\n");
    return cdi;
}

// The thin deal with `line` before its payment rules, in a temporary folder.
struct CrossoverDeal {
    testsupport::ThinVariant deal;
    QELM *h;
    explicit CrossoverDeal(const std::string &line)
        : deal(with_line_before_rules(line), testsupport::thin_text("cdu/2006/test1.cdu")), h(deal.h)
    {
        if (h) h->qelm_return_if_error = 1;
    }
    int run()
    {
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
};

// DBAL, the bonds' balance when a payment month's expression is tested,
// falls below 9,000,000 after period 9 (20210325: 8,983,790 by
// tests/data/thin/expected_figures.py), so the date is that of period 10,
// 20210425; the later months, where the expression still holds, leave it.
TEST(Crossover, WhenExpressionRecordsTheFirstDate)
{
    CrossoverDeal d("! CROSSOVER WHEN DBAL < 9000000");
    ASSERT_NE(d.h, nullptr) << d.deal.msg();
    ASSERT_NE(d.h->qelm_cmop->cmo_crossover_when, nullptr);
    ASSERT_EQ(d.run(), 0) << cm_cmoerrp(d.h->qelm_cmop)->cmoerr_msgbuf;
    EXPECT_EQ(d.h->qelm_cmop->cmo_crossover_date, 20210425);
}

TEST(Crossover, SignalSetsTheDateOnce)
{
    testsupport::OneRecordDeal deal("");
    CMO *c = deal.cmop;
    c->cmo_crossover_nocheck = 1;
    c->cmo_curdate = 20210125;
    c->cmo_deal_curbal = 0.99; // below 1.0: nothing
    ASSERT_EQ(deal.trapped([&] { cm_signal_crossover(c); }), 0) << deal.msg();
    EXPECT_EQ(c->cmo_crossover_date, 0);
    c->cmo_deal_curbal = 1.0; // at 1.0 the date is taken
    ASSERT_EQ(deal.trapped([&] { cm_signal_crossover(c); }), 0) << deal.msg();
    EXPECT_EQ(c->cmo_crossover_date, 20210125);
    c->cmo_curdate = 20210225;
    ASSERT_EQ(deal.trapped([&] { cm_signal_crossover(c); }), 0) << deal.msg();
    EXPECT_EQ(c->cmo_crossover_date, 20210125);
}

} // namespace
