// The calendar path of the present-value sums on a small tranche: four
// monthly payments on the 25th from 20200725 (a Saturday; 20201025 is a
// Sunday) after a settlement of 20200630, flows 100, 100, 100 and 10100, at
// a yield of 6 % compounded twice a year, under the block's day count, its
// business-day rule and its stages, and the host's forced methods.
//
// The expected sums are printed by the independent script
// tests/data/stats/calendar_figures.py ("table" lines).
#include <gtest/gtest.h>

#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/results/cmostats.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/results/qelm_stats.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"

namespace {

using testsupport::OneRecordDeal;

// A centre whose only holiday is 20200825.
struct OneHoliday {
    int64_t days[2] = {20200825, BDCENTER_HOLIDAY_END};
    BDCENTER centre{};
    OneHoliday()
    {
        centre.bdcenter_holidays = days;
        centre.bdcenter_nholidays = 1;
        centre.bdcenter_daymap[8 * 32 + 25] = (unsigned char)(1u << (2020 % 8));
    }
};

struct CalendarDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr[2]{};
    TRANCHE *vtr[2] = {&tr[0], &tr[1]};
    BLOCK blk{};
    BLOCK_REF ent{};
    MB mb{};
    double cf[5] = {0, 100, 100, 100, 10100};
    MB *saved_util_mbp = cmop->cmo_util_mbp;

    CalendarDeal()
    {
        blk.pb_stage.stage_pay_dd = 25;
        blk.pb_stage.stage_freq_mos = 1;
        blk.pb_firstpay_curper = 1;
        ent.trblk_blkp = &blk;
        tr[1].t_trancheno = 1;
        tr[1].t_block_list = &ent;
        cmop->cmo_vtranches = vtr;
        cmop->cmo_ntranches = 1;
        cmop->cmo_curper_anchor_date = 20200225; // period 1 pays 20200225, period 6 20200725
        cmop->cmo_deal_paydd = 25;
        cmop->cmo_deal_pay_dd = 25;
        cmop->cmo_utilmb_first_period = 6;
        cmop->cmo_settle_date = 20200630;
        cmop->cmo_stats_trancheno = 1;
    }
    ~CalendarDeal()
    {
        // The records are the test's.
        cmop->cmo_vtranches = nullptr;
        cmop->cmo_ntranches = 0;
        cmop->cmo_cf_force_daycountp = nullptr;
        cmop->cmo_cf_force_bdayp = nullptr;
        cmop->cmo_util_mbp = saved_util_mbp;
        cmop->cmo_assoc_qelmp = nullptr;
    }
    double sum(int mode, int daycount, BUSINESSDAY *calendarp)
    {
        double r = 0;
        EXPECT_EQ(deal.trapped([&] {
                      r = cmo_stats_docalc_using_calendar(6.0, cmop, &tr[1], mode, 20200630, 4, daycount, calendarp,
                                                          cf, &mb, 2, 0, 0, 0);
                  }),
                  0)
            << deal.msg();
        return r;
    }
};

TEST(CmoStatsCalendar, DayCountsAndBusinessDays)
{
    OneHoliday hol;
    BUSINESSDAY following{}, following_hol{};
    following.bday_method = BDAY_FOLLOWING;
    following_hol.bday_method = BDAY_FOLLOWING;
    following_hol.bday_bdcp = &hol.centre;
    struct Row {
        const char *name;
        int daycount;
        BUSINESSDAY *calendarp;
        double pv, durn; // calendar_figures.py
    } rows[] = {
        {"30360 none", DAYCOUNT_30360, nullptr, 10208.3583898805, 3211.3711633909},
        {"ACT360 none", DAYCOUNT_ACTUAL360, nullptr, 10205.0551707348, 3266.1876154932},
        {"30360 following", DAYCOUNT_30360, &following, 10206.6982710679, 3238.9283043595},
        {"ACT365 following holiday", DAYCOUNT_ACTUAL365, &following_hol, 10206.0472486199, 3249.7334681068},
        {"ACT360 following", DAYCOUNT_ACTUAL360, &following, 10203.3955863284, 3293.7268499746},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CalendarDeal d;
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_PV, r.daycount, r.calendarp), r.pv, 1e-8);
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_DURN, r.daycount, r.calendarp), r.durn, 1e-8);
    }
}

// A VECTOR day count counts each element by the method of its deal period;
// a staged block takes the day count, business-day rule and payment day of
// the stage in force at each payment, and its stage in force is put back.
TEST(CmoStatsCalendar, PerPeriodDayCountsAndStages)
{
    {
        SCOPED_TRACE("vector");
        CalendarDeal d;
        int methods[9] = {0, 0, 0, 0, 0, 0, 0, 0, DAYCOUNT_ACTUAL360}; // periods 8 on: ACT/360
        DAYCOUNT vec{};
        vec.daycount_method = DAYCOUNT_VECTOR;
        vec.daycount_nvect = 8;
        vec.daycount_vmethods = methods;
        d.blk.pb_stage.stage_daycountp = &vec;
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_PV, DAYCOUNT_VECTOR, nullptr), 10205.0714433061, 1e-8);
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_DURN, DAYCOUNT_VECTOR, nullptr), 3265.9148665575, 1e-8);
    }
    {
        SCOPED_TRACE("staged");
        CalendarDeal d;
        DAYCOUNT act360{};
        act360.daycount_method = DAYCOUNT_ACTUAL360;
        BUSINESSDAY following{};
        following.bday_method = BDAY_FOLLOWING;
        BLOCK_STAGE september{};
        september.stage_start = 20200901;
        september.stage_start_given = 20200901;
        september.stage_daycountp = &act360;
        september.stage_businessdayp = &following;
        september.stage_pay_dd = 25;
        september.stage_freq_mos = 1;
        d.blk.pb_stage.stage_nextp = &september;
        d.blk.pb_curstagep = &d.blk.pb_stage;
        int dc = -1;
        void *cal = nullptr;
        int allocated = 1;
        ASSERT_EQ(d.deal.trapped([&] { cmo_stats_calendar_methods(d.cmop, &d.mb, &dc, &cal, &allocated); }), 0);
        EXPECT_EQ(dc, DAYCOUNT_VECTOR);
        EXPECT_EQ(allocated, 0);
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_PV, dc, nullptr), 10203.4445620853, 1e-8);
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_DURN, dc, nullptr), 3292.9032743188, 1e-8);
        EXPECT_EQ(d.blk.pb_curstagep, &d.blk.pb_stage);
        // As a floater over the host's flat forecast of 2 % with a margin
        // of 1 % ("mm_staged"): the chaining takes each stage's day count
        // and payment dates.
        double rates[13];
        int64_t dates[13];
        for (int k = 0; k < 13; k++) rates[k] = 2.0, dates[k] = k == 0 ? 0 : 20200601 + (k - 1) * 100;
        dates[8] = 20210101, dates[9] = 20210201, dates[10] = 20210301, dates[11] = 20210401, dates[12] = 20210501;
        QELM_INDEX_FCAST fc{};
        fc.inf_index_fcast_method = QELMINDEX_FCAST_MONTHLY_ANCHORED;
        fc.inf_vindex_rates = rates;
        fc.inf_vindex_dates = dates;
        fc.inf_nindex_rates = 13;
        QELM h{};
        h.qelm_index_fcastp = &fc;
        d.cmop->cmo_assoc_qelmp = &h;
        d.blk.pb_is_floater = 1;
        d.cmop->cmo_stats_dm_indexno = QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
        double r = 0;
        ASSERT_EQ(d.deal.trapped([&] {
                      r = cmo_stats_docalc_using_calendar(1.0, d.cmop, &d.tr[1], CMOSTATS_MODE_DMARGIN, 20200630, 4,
                                                          dc, nullptr, d.cf, &d.mb, 12, 0, 0, 0);
                  }),
                  0)
            << d.deal.msg();
        EXPECT_NEAR(r, 10300.7451169643, 1e-8);
        EXPECT_EQ(d.blk.pb_curstagep, &d.blk.pb_stage);
    }
}

// The host's forced methods: a forced business day of NONE leaves the
// rule's dates unmoved, a forced day count replaces the block's, and
// host or parameter flows lose their calendar under a method of 0.
TEST(CmoStatsCalendar, ForcedMethods)
{
    BUSINESSDAY following{}, forced_none{}, forced_following{};
    following.bday_method = BDAY_FOLLOWING;
    forced_none.bday_method = BDAY_NONE;
    forced_following.bday_method = BDAY_FOLLOWING;
    DAYCOUNT act365{}, forced_act360{};
    act365.daycount_method = DAYCOUNT_ACTUAL365;
    forced_act360.daycount_method = DAYCOUNT_ACTUAL360;
    {
        SCOPED_TRACE("forced none");
        CalendarDeal d;
        d.cmop->cmo_cf_force_bdayp = &forced_none;
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_PV, DAYCOUNT_30360, &following), 10208.3583898805, 1e-8);
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_PV, DAYCOUNT_ACTUAL360, &following), 10205.0551707348, 1e-8);
    }
    {
        SCOPED_TRACE("block day count, then forced");
        CalendarDeal d;
        d.blk.pb_stage.stage_daycountp = &act365;
        d.blk.pb_stage.stage_businessdayp = &following;
        int dc = -1;
        void *cal = nullptr;
        int allocated = 0;
        ASSERT_EQ(d.deal.trapped([&] { cmo_stats_calendar_methods(d.cmop, &d.mb, &dc, &cal, &allocated); }), 0);
        EXPECT_EQ(dc, DAYCOUNT_ACTUAL365);
        EXPECT_EQ(cal, &following);
        d.cmop->cmo_cf_force_daycountp = &forced_act360;
        ASSERT_EQ(d.deal.trapped([&] { cmo_stats_calendar_methods(d.cmop, &d.mb, &dc, &cal, &allocated); }), 0);
        EXPECT_EQ(dc, DAYCOUNT_ACTUAL360);
        EXPECT_NEAR(d.sum(CMOSTATS_MODE_PV, dc, static_cast<BUSINESSDAY *>(cal)), 10203.3955863284, 1e-8);
    }
    {
        SCOPED_TRACE("parameter flows");
        CalendarDeal d;
        d.cmop->cmo_stats_trancheno = QELM_TRANCHE_STATSPARAM;
        BUSINESSDAY given{};
        int dc = -1, allocated = 0;
        void *cal = &given;
        d.cmop->cmo_cf_force_bdayp = &forced_following;
        ASSERT_EQ(d.deal.trapped([&] { cmo_stats_calendar_methods(d.cmop, &d.mb, &dc, &cal, &allocated); }), 0);
        EXPECT_EQ(dc, DAYCOUNT_30360);
        EXPECT_EQ(cal, &given);
        EXPECT_EQ(given.bday_method, BDAY_FOLLOWING);
        d.cmop->cmo_cf_force_bdayp = &forced_none;
        ASSERT_EQ(d.deal.trapped([&] { cmo_stats_calendar_methods(d.cmop, &d.mb, &dc, &cal, &allocated); }), 0);
        EXPECT_EQ(cal, nullptr);
        EXPECT_EQ(allocated, 0);
    }
}

} // namespace

namespace {

// The horizon's payment date: a date from the block's payment date of its
// month (of the month before when the payment day is later) up to that
// date's business-day adjustment moves to the adjustment.
TEST(CmoStatsCalendar, HorizonDateOnTheBlocksBusinessDays)
{
    CalendarDeal d;
    QELM h{};
    h.qelm_cmop = d.cmop;
    BUSINESSDAY following{};
    following.bday_method = BDAY_FOLLOWING;
    struct Row {
        int64_t date, want;
    } rows[] = {
        {20200726, 20200727}, // Sunday after Saturday the 25th: Monday
        {20200725, 20200727}, {20200727, 20200727},
        {20200728, 20200728}, // past the adjusted date
        {20200724, 20200724}, // before the 25th: June's 25th is a Thursday
        {20201025, 20201026},
    };
    EXPECT_EQ(cmo_horizon_YyyyMmDd_bd_adj(&h, &d.blk, 20200726), 20200726); // no rule
    d.blk.pb_stage.stage_businessdayp = &following;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.date);
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_horizon_YyyyMmDd_bd_adj(&h, &d.blk, r.date); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.want);
    }
}

} // namespace

namespace {

// Mode 103: host flows discounted by money-market chaining at the rate of a
// deal expression (here the constant 3, numbered 1 among the argument
// expressions), without a margin ("mm_expr"); a number outside the list
// has no value.
TEST(CmoStatsCalendar, ExpressionRates)
{
    testsupport::FormulaDeal fd;
    testsupport::FormulaDeal::Parse p = fd.parse("3");
    ASSERT_EQ(p.jump, 0) << fd.msg();
    EXPR exprs[2] = {nullptr, p.exprp};
    CMO *cmop = fd.cmop;
    cmop->cmo_arg_exprs = exprs;
    cmop->cmo_n_arg_exprs = 1;
    cmop->cmo_stats_trancheno = QELM_TRANCHE_OVERRIDE;
    cmop->cmo_utilmb_first_period = 6;
    double cf[5] = {0, 100, 100, 100, 10100};
    MB mb{};
    double r1 = 0, r2 = 0;
    ASSERT_EQ(fd.trapped([&] {
                  r1 = cmo_stats_docalc_using_calendar(1.0, cmop, nullptr, CMOSTATS_MODE_EXPR_PV, 20200630, 4,
                                                       DAYCOUNT_30360, nullptr, cf, &mb, 12, 25, 0, 0);
                  r2 = cmo_stats_docalc_using_calendar(2.0, cmop, nullptr, CMOSTATS_MODE_EXPR_PV, 20200630, 4,
                                                       DAYCOUNT_30360, nullptr, cf, &mb, 12, 25, 0, 0);
              }),
              0)
        << fd.msg();
    cmop->cmo_arg_exprs = nullptr;
    cmop->cmo_n_arg_exprs = 0;
    fd.release(p);
    EXPECT_NEAR(r1, 10302.4163026859, 1e-8);
    EXPECT_EQ(r2, CMOSTATS_NA);
}

} // namespace

namespace {

// A run with prepayment penalties: the interest average life nets the
// tranche's penalties out of its interest. Interest 100 a month at 25, 55,
// 85 and 115 days (30/360) with a penalty of 50 in the second month:
// (25 * 100 + 55 * 50 + 85 * 100 + 115 * 100) / 360 / 350 = 25250 / 126000;
// without the penalty vector the interest average life is not formed.
TEST(CmoStatsCalendar, InterestAverageLifeNetOfPrepaymentPenalties)
{
    CalendarDeal d;
    double bal[5] = {400, 300, 200, 100, 0}, prin[5] = {0, 100, 100, 100, 100}, in[5] = {0, 100, 100, 100, 100};
    double pen[5] = {0, 0, 50, 0, 0};
    d.mb.mb_vbalance = bal;
    d.mb.mb_vprincipal = prin;
    d.mb.mb_vinterest = in;
    d.mb.mb_vcashflow = d.cf;
    QELM h{};
    h.qelm_cmop = d.cmop;
    h.qelm_cfassum.cfa_include_prepaypenalty = 1;
    d.cmop->cmo_util_mbp = &d.mb;
    d.cmop->cmo_utilmb_start = 0;
    d.cmop->cmo_utilmb_length = 4;
    double wal = 0, wal_int = 0, wal_princ = 0;
    ASSERT_EQ(d.deal.trapped([&] { wal = cmo__wal(&h, &d.mb, &wal_int, &wal_princ); }), 0) << d.deal.msg();
    EXPECT_EQ(wal_int, CMOSTATS_NA);
    EXPECT_NEAR(wal, (25 + 55 + 85 + 115) / 360.0 / 4, 1e-12);
    h.qelmt_vresults[20] = pen;
    ASSERT_EQ(d.deal.trapped([&] { wal = cmo__wal(&h, &d.mb, &wal_int, &wal_princ); }), 0) << d.deal.msg();
    EXPECT_NEAR(wal_int, 25250.0 / 126000.0, 1e-12);
    EXPECT_NEAR(wal_princ, (25 + 55 + 85 + 115) / 360.0 / 4, 1e-12);
    EXPECT_EQ(d.mb.mb_vinterest, in); // the run's interest is put back
}

} // namespace
