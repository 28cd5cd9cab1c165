// ARM rate stages and the servicing record: the ARM keyword body, the stage
// chain with the record in force at a loan month, the servicing keywords,
// FREQ, the special servicing fee and the reverse-mortgage record.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "engine/lang/cmodefine.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "support/countdown_alloc.h"
#include "support/formula_deal.h"
#include "support/symbl_check_double.h"
#include "support/holiday_double.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Coupon 7, factor 1, balance 100, fees 0.5, remaining 300 of 360: age 60.
const std::string kLine = "M L WL 00 7 1 100 0.5 0.5 300 300 360 ";
// A body without caps of note: LIBOR_1MO + 2, resets 1 and 12.
const std::string kBody = " LIBOR_1MO 2 1 12 1 12 5 1 1 125 45";

constexpr double kNotSet = -1e20;
// Positions of the two indexes in the environment's built-in list.
constexpr int kLibor1mo = 0, kLibor3mo = 1;

// A line whose keywords raise, with the message it must hold.
struct RaiseRow {
    const char *rest;
    const char *msg;
};

void expect_raises(const RaiseRow *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(rows[i].rest);
        CollatDeal deal;
        auto e = deal.line(kLine + rows[i].rest);
        ASSERT_TRUE(e.raised);
        EXPECT_NE(e.msg.find(rows[i].msg), std::string::npos) << e.msg;
    }
}

TEST(ArmTerms, Bodies)
{
    struct Row {
        const char *body;
        int index;
        double mult, margin;
        int reset, resetper, pmt_reset, pmt_resetper;
        double life_cap, reset_cap, reset_floor, life_floor, max_negam;
        int lookback;
    } rows[] = {
        {"LIBOR_1MO 2.5 3 12 3 12 11.5 2 : 1.5 1 125 45", kLibor1mo, kNotSet, 2.5, 3, 12, 3, 12, 11.5, 2,
         1.5, 1, 125, 45},
        // SYNC_PAYDATE, SYNC_INT and NO_CAPFLRS.
        {"LIBOR_3MO 2 SYNC_PAYDATE SYNC_INT NO_CAPFLRS 30", kLibor3mo, kNotSet, 2, -998, -998, -998, -998,
         99999, 99999, 99999, 0, 0, 30},
        // A life cap of 0 reads as none; a numeric reset cap without ":"
        // leaves the floor unset; months till reset 0 of the first stage is 1.
        {"LIBOR_1MO 2 0 6 4 6 0 1 1 125 45", kLibor1mo, kNotSet, 2, 1, 6, 4, 6, 99999, 1, kNotSet, 1, 125,
         45},
        // A payment reset of 0 is the interest reset's month.
        {"LIBOR_1MO 2 5 6 0 6 8 1 1 0 45", kLibor1mo, kNotSet, 2, 5, 6, 5, 6, 8, 1, kNotSet, 1, 0, 45},
        {"DUMMY; 2 1 12 1 12 5 1 1 99999 45", ARM_INDEX_DUMMY, kNotSet, 2, 1, 12, 1, 12, 5, 1, kNotSet, 1, 99999, 45},
        {"0.5 * LIBOR_3MO 2 1 12 1 12 5 1 1 125 45", kLibor3mo, 0.5, 2, 1, 12, 1, 12, 5, 1, kNotSet, 1,
         125, 45},
    };
    // The pool completion then fills what the body left unset: a multiplier
    // of 1, caps and maximum negative amortisation 99999, a floor of 0, a
    // reset floor at the reset cap, payment resets at the interest reset, and
    // a SYNC_PAYDATE reset at the next payment (month 1 of a monthly loan)
    // plus 1, reset every payment.
    auto completed = [](Row r) {
        if (r.mult == kNotSet) r.mult = 1.0;
        if (r.reset == ARM_SYNC_PAYDATE) {
            r.reset = 2;
            r.resetper = 1;
            if (r.pmt_reset == ARM_SYNC_PAYDATE) {
                r.pmt_reset = 2;
                r.pmt_resetper = 1;
            }
        }
        for (double *cap : {&r.life_cap, &r.reset_cap, &r.reset_floor, &r.max_negam})
            if (*cap == kNotSet) *cap = 99999;
        if (r.life_floor == kNotSet) r.life_floor = 0;
        if (r.reset_floor == 99999) r.reset_floor = r.reset_cap;
        return r;
    };
    for (const Row &given : rows) {
        const Row r = completed(given);
        SCOPED_TRACE(r.body);
        CollatDeal deal;
        auto e = deal.line(kLine + "ARM " + r.body);
        ASSERT_FALSE(e.raised) << e.msg;
        const PI_ARM *a = deal.pool(0)->pi_armp;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->arm_indexno, r.index);
        EXPECT_DOUBLE_EQ(a->arm_index_mult, r.mult);
        EXPECT_DOUBLE_EQ(a->arm_margin, r.margin);
        EXPECT_EQ(a->arm_nmos_till_reset, r.reset);
        EXPECT_EQ(a->arm_resetper, r.resetper);
        EXPECT_EQ(a->arm_nmos_till_pmt_reset, r.pmt_reset);
        EXPECT_EQ(a->arm_pmt_resetper, r.pmt_resetper);
        EXPECT_DOUBLE_EQ(a->arm_life_cap, r.life_cap);
        EXPECT_DOUBLE_EQ(a->arm_reset_cap, r.reset_cap);
        EXPECT_DOUBLE_EQ(a->arm_reset_floor, r.reset_floor);
        EXPECT_DOUBLE_EQ(a->arm_life_floor, r.life_floor);
        EXPECT_DOUBLE_EQ(a->arm_max_negam, r.max_negam);
        EXPECT_EQ(a->arm_lookback, r.lookback);
        EXPECT_STREQ(a->arm_index_subname, (std::string("LOOKBK") + std::to_string(r.lookback)).c_str());
        EXPECT_EQ(a->arm_next_amort_type, 99);
        EXPECT_DOUBLE_EQ(a->arm_minpmt_pct, 100.0);
        EXPECT_EQ(a->arm_next, nullptr);
        EXPECT_EQ(deal.cmop->cmo_has_arm, 1);
    }
}

TEST(ArmTerms, SingleTermKeywordsAndSetTwice)
{
    CollatDeal deal;
    deal.set_level(1);
    deal.collect();
    ASSERT_FALSE(deal.line(kLine + "ARM" + kBody + " LIFE_CAP 5 LIFE_CAP 6 GROSS_MARGIN 2.75 LOOKBACK 30").raised);
    const PI_ARM *a = deal.pool(0)->pi_armp;
    EXPECT_DOUBLE_EQ(a->arm_life_cap, 6);
    EXPECT_DOUBLE_EQ(a->arm_margin, 2.75);
    EXPECT_EQ(a->arm_lookback, 30);
    // LIFE_CAP 5 restates silently; 6, 2.75 and 30 differ at level 1.
    ASSERT_EQ(deal.messages.size(), 3u);
    EXPECT_EQ(deal.messages[0], "ARM LIFE CAP set too late or twice. If referred in the preceding formula, use INIT there");
    EXPECT_EQ(deal.levels[0], 1);
    EXPECT_NE(deal.messages[1].find("ARM MARGIN set too late"), std::string::npos);
    EXPECT_NE(deal.messages[2].find("ARM LOOKBACK set too late"), std::string::npos);

    CollatDeal bare;
    auto e = bare.line(kLine + "LIFE_CAP 5");
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("For deal  loan L keyword LIFE_CAP only allowed after ARM"), std::string::npos) << e.msg;
}

// The checks of MAX_NEGAM and of life caps under COLL_NET_LIFECAP, on
// values read at the cursor with the data's date.
TEST(ArmTerms, NegamAndLifeCapChecks)
{
    struct Row {
        const char *what;
        int update;        // 1: an update file dated `date`
        int64_t date;
        int net_lifecap;   // the deal uses COLL_NET_LIFECAP
        const char *value; // the MAX_NEGAM (or life cap) text
        bool life_cap;
        double stored;
        const char *msg; // "" none
        int level;
    } rows[] = {
        {"negam 50", 0, 0, 0, "50", false, 50, "For deal  loan L ARM's max negam (50.00000) should be a percentage >= 100.", 1},
        {"negam 125", 0, 0, 0, "125", false, 125, "", 0},
        {"negam 0", 0, 0, 0, "0", false, 0, "", 0},
        {"negam -5", 0, 0, 0, "-5", false, -5, "", 0},
        {"negam 99999", 0, 0, 0, "99999", false, 99999, "", 0},
        {"negam 10000", 0, 0, 0, "10000", false, 10000, "For deal  loan L ARM's max negam (10000.00000) should be a percentage >= 100.", 1},
        {"negam 50 in an update of 1995-07", 1, 19950715, 0, "50", false, 0, "", 0},
        {"negam 50 in an update of 1995-08", 1, 19950801, 0, "50", false, 50, "For deal  loan L ARM's max negam (50.00000) should be a percentage >= 100.", 1},
        {"life cap 60 from 2004-04", 1, 20040401, 1, "60", true, 60,
         "Loan L lifecap 60.00 is too high for a deal using COLL_NET_LIFECAP. The limit is 50. Please check if "
         "collateral should have lower lifecaps.",
         12},
        {"life cap 60 before 2004-04", 1, 20040315, 1, "60", true, 60, "", 0},
        {"life cap 60 without COLL_NET_LIFECAP", 1, 20040401, 0, "60", true, 60, "", 0},
        {"life cap 50", 1, 20040401, 1, "50", true, 50, "", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CollatDeal deal;
        CMO *c = deal.cmop;
        deal.set_level(20);
        deal.collect();
        ASSERT_FALSE(deal.line(kLine + "ARM" + kBody).raised);
        POOL_INFO *p = deal.pool(0);
        PI_ARM *a = p->pi_armp;
        a->arm_max_negam = a->arm_life_cap = kNotSet;
        c->cmo_pars_status.cmo_pars_state = r.update ? CMO_PARS_CDU : CMO_PARS_CDI;
        c->cmo_pars_cdu_date = r.date;
        if (r.net_lifecap) c->cmo_coll_need_bits |= 1u;
        deal.set_record(r.value, 0);
        ASSERT_FALSE(deal.trapped([&] {
            if (r.life_cap) cm_pars_life_cap(c, p, a, 20);
            else cm_pars_negam(c, p, a, 20);
        }).raised);
        EXPECT_DOUBLE_EQ(r.life_cap ? a->arm_life_cap : a->arm_max_negam, r.stored);
        if (*r.msg) {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], r.msg);
            EXPECT_EQ(deal.levels[0], r.level);
        } else {
            EXPECT_TRUE(deal.messages.empty()) << deal.messages[0];
        }
    }
}

// Stages at months 13 and 25: month 12 is the pool's record, 13 to 24 the
// first stage's, 25 on the second's.
TEST(ArmTerms, StagesAndTheRecordInForce)
{
    CollatDeal deal;
    const std::string line = kLine + "FREQ Q ARM" + kBody + " NEXTSTAGE 13 ARM LIBOR_3MO 2.5 1 12 1 12 5 1 1 125 45" +
                             " NEXTSTAGE 25 ARM" + kBody;
    auto e = deal.line(line);
    ASSERT_FALSE(e.raised) << e.msg;
    POOL_INFO *p = deal.pool(0);
    CMO *c = deal.cmop;
    PI_ARM *first = p->pi_armp;
    ASSERT_NE(first, nullptr);
    PI_ARM *s1 = first->arm_next;
    ASSERT_NE(s1, nullptr);
    PI_ARM *s2 = s1->arm_next;
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(first->arm_start_month, 1);
    EXPECT_EQ(s1->arm_start_month, 13);
    EXPECT_EQ(s2->arm_start_month, 25);
    EXPECT_EQ(s1->arm_indexno, kLibor3mo);
    EXPECT_DOUBLE_EQ(s1->arm_margin, 2.5);
    EXPECT_TRUE(p->pi_servp->cmpiserv_flags & PISERV_USES_NEXTSTAGE);
    // Each NEXTSTAGE stage took over its predecessor's frequency.
    ASSERT_NE(s1->arm_servp, nullptr);
    ASSERT_NE(s2->arm_servp, nullptr);
    EXPECT_EQ(s1->arm_servp->cmpiserv_pmts_per_year, 4);
    EXPECT_EQ(s1->arm_servp->cmpiserv_freq_mos, 3);
    EXPECT_EQ(s2->arm_servp->cmpiserv_pmts_per_year, 4);
    const struct {
        int month;
        CMO_PISERV_INFO *want;
    } months[] = {{1, p->pi_servp}, {12, p->pi_servp}, {13, s1->arm_servp}, {24, s1->arm_servp},
                  {25, s2->arm_servp}, {400, s2->arm_servp}};
    for (const auto &m : months) EXPECT_EQ(cmo_current_pi_stage_cmpiservp(c, p, m.month), m.want) << m.month;

    // Day counts by month once the record asks for stage rules: a stage
    // with a rule of its own gives it, one without falls back to the pool's.
    p->pi_servp->cmpiserv_flags |= PISERV_STAGE_DAYCOUNT;
    p->pi_servp->cmpiserv_daycountp = cmopars_zalloc<DAYCOUNT>(c);
    p->pi_servp->cmpiserv_daycountp->daycount_method = DAYCOUNT_ACTUAL360;
    s1->arm_servp->cmpiserv_daycountp = cmopars_zalloc<DAYCOUNT>(c);
    s1->arm_servp->cmpiserv_daycountp->daycount_method = DAYCOUNT_ACTUAL365;
    MB mb{};
    mb.mb_age_offset = 12; // period 1 is loan month 13
    mb.mb_curper = 1;
    EXPECT_EQ(cm_pi_daycountp(c, p, &mb), s1->arm_servp->cmpiserv_daycountp);
    mb.mb_curper = 0;
    EXPECT_EQ(cm_pi_daycountp(c, p, &mb), p->pi_servp->cmpiserv_daycountp);
    mb.mb_curper = 13; // month 25: the second stage has no rule of its own
    EXPECT_EQ(cm_pi_daycountp(c, p, &mb), nullptr);
    p->pi_servp->cmpiserv_flags &= ~PISERV_STAGE_DAYCOUNT;
    EXPECT_EQ(cm_pi_daycountp(c, p, &mb), p->pi_servp->cmpiserv_daycountp);
}

TEST(ArmTerms, NextarmStagesHaveNoRecordOfTheirOwn)
{
    CollatDeal deal;
    ASSERT_FALSE(deal.line(kLine + "ARM" + kBody + " NEXTARM 13" + kBody).raised);
    POOL_INFO *p = deal.pool(0);
    ASSERT_NE(p->pi_armp->arm_next, nullptr);
    EXPECT_EQ(p->pi_armp->arm_next->arm_servp, nullptr);
    EXPECT_TRUE(p->pi_servp->cmpiserv_flags & PISERV_USES_NEXTARM);
    // A stage without a record: the record in force is none, and the day
    // count falls back to the pool's own.
    EXPECT_EQ(cmo_current_pi_stage_cmpiservp(deal.cmop, p, 13), nullptr);
    p->pi_servp->cmpiserv_flags |= PISERV_STAGE_DAYCOUNT;
    p->pi_servp->cmpiserv_bday_pay = cmopars_zalloc<BUSINESSDAY>(deal.cmop);
    p->pi_wala_raw = 20;
    EXPECT_EQ(cm_pi_businessdayp(deal.cmop, p, nullptr, 0), p->pi_servp->cmpiserv_bday_pay);
    EXPECT_EQ(cm_pi_businessdayp(deal.cmop, p, nullptr, 1), nullptr);
}

// A NEXTSTAGE stage after a record without payments a year (but with a day
// count) counts it as monthly instead of dividing 12 by 0.
TEST(ArmTerms, StageAfterARecordWithoutPaymentsCountsMonthly)
{
    CollatDeal deal;
    ASSERT_FALSE(deal.line(kLine + "ARM" + kBody).raised);
    POOL_INFO *p = deal.pool(0);
    CMO_PISERV_INFO *sp = cm_pip_servp(deal.cmop, p);
    sp->cmpiserv_pmts_per_year = 0;
    sp->cmpiserv_daycountp = cmopars_zalloc<DAYCOUNT>(deal.cmop);
    sp->cmpiserv_flags |= PISERV_USES_NEXTSTAGE;
    deal.set_record("13 ARM" + kBody, 0);
    ASSERT_FALSE(deal.trapped([&] { cm_pars_loan_arm(deal.cmop, p, 1, 0, ARM_MODE_NEXTSTAGE, 'M'); }).raised);
    const CMO_PISERV_INFO *stage = p->pi_armp->arm_next->arm_servp;
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->cmpiserv_pmts_per_year, 12);
    EXPECT_EQ(stage->cmpiserv_freq_mos, 1);
    ASSERT_NE(stage->cmpiserv_daycountp, nullptr);
    EXPECT_NE(stage->cmpiserv_daycountp, sp->cmpiserv_daycountp); // a copy
}

// A loan that is no ARM changes its terms by plain NEXTSTAGE stages: they
// stay out of the ARM chain, in the pool's internal record, and give the
// record in force as ARM stages do. Quarterly until month 12, the stage at
// 13 takes the quarterly frequency over, the stage at 25 pays monthly.
TEST(ArmTerms, PlainStagesOfALoanWithoutArm)
{
    CollatDeal deal;
    auto e = deal.line(kLine + "FREQ Q NEXTSTAGE 13 NEXTSTAGE 25 FREQ M");
    ASSERT_FALSE(e.raised) << e.msg;
    POOL_INFO *p = deal.pool(0);
    EXPECT_EQ(p->pi_armp, nullptr);
    EXPECT_EQ(deal.cmop->cmo_has_arm, 0);
    ASSERT_NE(p->pi_internalp, nullptr);
    PI_ARM *s1 = p->pi_internalp->piinternal_stagep;
    ASSERT_NE(s1, nullptr);
    PI_ARM *s2 = s1->arm_next;
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s2->arm_next, nullptr);
    EXPECT_EQ(cm_pi_stage_list(p), s1);
    EXPECT_EQ(s1->arm_start_month, 13);
    EXPECT_EQ(s2->arm_start_month, 25);
    EXPECT_TRUE(p->pi_servp->cmpiserv_flags & PISERV_USES_NEXTSTAGE);
    ASSERT_NE(s1->arm_servp, nullptr);
    ASSERT_NE(s2->arm_servp, nullptr);
    EXPECT_EQ(s1->arm_servp->cmpiserv_pmts_per_year, 4);
    EXPECT_EQ(s2->arm_servp->cmpiserv_pmts_per_year, 12);
    EXPECT_EQ(s2->arm_servp->cmpiserv_freq_mos, 1);
    const struct {
        int month;
        CMO_PISERV_INFO *want;
    } months[] = {{1, p->pi_servp}, {12, p->pi_servp}, {13, s1->arm_servp}, {24, s1->arm_servp},
                  {25, s2->arm_servp}, {400, s2->arm_servp}};
    for (const auto &m : months) EXPECT_EQ(cmo_current_pi_stage_cmpiservp(deal.cmop, p, m.month), m.want) << m.month;
    // A stage of another frequency makes the pool's record variable.
    EXPECT_EQ(p->pi_servp->cmpiserv_flags & 0x4004, 0x4004);
}

TEST(ArmTerms, Errors)
{
    const RaiseRow rows[] = {
        {"ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTARM 1 LIBOR_1MO 2 1 12 1 12 5 1 1 125 45",
         "For deal  loan L NEXTSTAGE or NEXTARM start month (1) is not increasing (previous=1)"},
        {"ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTARM 13 LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTARM 13 LIBOR_1MO "
         "2 1 12 1 12 5 1 1 125 45",
         "For deal  loan L NEXTSTAGE or NEXTARM start month (13) is not increasing (previous=13)"},
        {"ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTARM 13 LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTSTAGE 25 ARM "
         "LIBOR_1MO 2 1 12 1 12 5 1 1 125 45",
         "For deal  loan L NEXTARM could not be combined with NEXTSTAGE"},
        {"ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTSTAGE 13 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTARM 25 "
         "LIBOR_1MO 2 1 12 1 12 5 1 1 125 45",
         "For deal  loan L NEXTARM could not be combined with NEXTSTAGE"},
        {"ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTARM 13 LIBOR_1MO 2 1 12 1 12 5 1 1 125 30",
         "For deal  loan L NEXTSTAGE with ARM or NEXTARM lookback (30) could not change (previous=45)"},
        {"NEXTARM 13 LIBOR_1MO 2 1 12 1 12 5 1 1 125 45",
         "For deal  loan L NEXTARM or NEXTSTAGE with ARM could be used only for ARM or STEPUP loan "},
        {"ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTSTAGE 13",
         "For deal  loan L NEXTSTAGE without ARM could not be used for ARM or STEPUP loan "},
        // Plain stages follow one another as ARM stages do.
        {"NEXTSTAGE 13 NEXTSTAGE 13",
         "For deal  loan L NEXTSTAGE or NEXTARM start month (13) is not increasing (previous=13)"},
        // A plain stage list cannot be followed by ARM stages.
        {"NEXTSTAGE 13 NEXTSTAGE 25 ARM" " LIBOR_1MO 2 1 12 1 12 5 1 1 125 45",
         "For deal  loan L NEXTARM or NEXTSTAGE with ARM could be used only for ARM or STEPUP loan "},
        {"ARM NOSUCHINDEX 2 1 12 1 12 5 1 1 125 45", "Unknown index name NOSUCHINDEX"},
        // Reset frequencies past the 32-bit range are no months.
        {"ARM LIBOR_1MO 2 1 3000000000 1 12 5 1 1 125 45",
         "For deal  loan L ARM INTEREST RESET FREQ 3e+09 is out of range "},
        {"ARM LIBOR_1MO 2 1 12 1 5000000000 5 1 1 125 45",
         "For deal  loan L ARM PAYMENT RESET FREQ 5e+09 is out of range "},
    };
    expect_raises(rows, std::size(rows));
}

TEST(ArmTerms, GradedMessages)
{
    struct Row {
        const char *rest;
        int level;
        const char *msg;
    } rows[] = {
        {"ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45", 1,
         "For deal  loan L has multiple ARM and/or STEPUP keywords "},
        {"ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 NEXTARM 13 LIBOR_1MO 2 1 12 1 12 5 1 1 125 45", 12,
         "For deal  loan L  NEXTSTAGE or NEXTARM start month (13) should be greater than loan age(60) in CDI "},
        {"ARM 0 * LIBOR_1MO 2 1 12 1 12 5 1 1 125 45", 10, "ARM Index Multiplier 0. is not allowed "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        CollatDeal deal;
        deal.set_level(r.level);
        deal.collect();
        ASSERT_FALSE(deal.line(kLine + r.rest).raised);
        ASSERT_FALSE(deal.messages.empty());
        EXPECT_EQ(deal.messages[0], r.msg);
        EXPECT_EQ(deal.levels[0], r.level);
        // One level below, the check does not run.
        CollatDeal quiet;
        quiet.set_level(r.level - 1);
        quiet.collect();
        ASSERT_FALSE(quiet.line(kLine + r.rest).raised);
        for (const std::string &m : quiet.messages) EXPECT_NE(m, r.msg);
    }
}

TEST(ArmTerms, RecordOfAnInstrumentLineTakesNoBody)
{
    CollatDeal deal;
    POOL_INFO *p = cm_alloc_pip(deal.cmop);
    deal.set_record("LIBOR_1MO 2", 0);
    PI_ARM *a = nullptr;
    ASSERT_FALSE(deal.trapped([&] { a = cm_pars_loan_arm(deal.cmop, p, 1, 0, ARM_MODE_ARM, 'U'); }).raised);
    ASSERT_EQ(a, p->pi_armp);
    EXPECT_EQ(a->arm_indexno, ARM_INDEX_NOT_SET);
    EXPECT_DOUBLE_EQ(a->arm_margin, kNotSet);
    EXPECT_EQ(a->arm_lookback, PI_NOT_SET_INT);
    EXPECT_EQ(deal.cursor(), 0u);
    cm_free_pip(deal.cmop, &p);
}

// ---- The servicing record ----

TEST(ServicingRecord, Frequency)
{
    struct Row {
        const char *rest;
        bool record;
        int pmts, mos;
    } rows[] = {
        {"FREQ M", false, 0, 0},
        {"FREQ Q", true, 4, 3},
        {"FREQ SEMIANNUAL", true, 2, 6},
        {"FREQ Q FREQ QUARTERLY", true, 4, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        CollatDeal deal;
        auto e = deal.line(kLine + r.rest);
        ASSERT_FALSE(e.raised) << e.msg;
        const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
        ASSERT_EQ(sp != nullptr, r.record);
        if (!sp) continue;
        EXPECT_EQ(sp->cmpiserv_pmts_per_year, r.pmts);
        EXPECT_EQ(sp->cmpiserv_freq_mos, r.mos);
        EXPECT_TRUE(sp->cmpiserv_flags & PISERV_TERMS_GIVEN);
        EXPECT_FALSE(sp->cmpiserv_flags2 & PISERV2_PLACEHOLDER);
        EXPECT_EQ(deal.cmop->cmo_max_freq_mos, r.mos);
    }
    const RaiseRow bad[] = {
        {"FREQ Q FREQ S", "FREQ set twice or too late"},
        {"FREQ WEEKLY", "Not a valid keyword"},
    };
    expect_raises(bad, std::size(bad));
}

TEST(ServicingRecord, Keywords)
{
    CollatDeal deal;
    auto e = deal.line("M L WL 00 7 1 100 ACTUAL360 0.25 0.5 300 300 360 MASTER_SERV 0.1 TRUSTEE 0.05 ACCRUAL_LAG 2 "
                       "INIT_SURV_FACTOR 0.9 VAR_SCHEDCF");
    ASSERT_FALSE(e.raised) << e.msg;
    const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
    ASSERT_NE(sp, nullptr);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_master_serv, 0.1);
    // Without a phrase of its own the master fee takes the fee's day count.
    ASSERT_NE(sp->cmpiserv_master_daycountp, nullptr);
    EXPECT_NE(sp->cmpiserv_master_daycountp, sp->cmpiserv_serv_daycountp);
    EXPECT_EQ(sp->cmpiserv_master_daycountp->daycount_method, DAYCOUNT_ACTUAL360);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_trustee, 0.05);
    EXPECT_EQ(sp->cmpiserv_accrual_lag, 2);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_init_surv_factor, 0.9);
    EXPECT_TRUE(sp->cmpiserv_flags & PISERV_USES_INDEX);
    EXPECT_EQ(sp->cmpiserv_pmts_per_year, 12);
    EXPECT_EQ(deal.cmop->cmo_has_piserv, 1);

    CollatDeal own;
    e = own.line(kLine + "MASTER_SERV ACTUAL365 FOLLOWING 0.2");
    ASSERT_FALSE(e.raised) << e.msg;
    sp = own.pool(0)->pi_servp;
    ASSERT_NE(sp->cmpiserv_master_daycountp, nullptr);
    EXPECT_EQ(sp->cmpiserv_master_daycountp->daycount_method, DAYCOUNT_ACTUAL365);
    // The completion then brings MASTER_SERV's business days to the loan's
    // (NONE): a servicing business-day method must be NONE or the loan's.
    EXPECT_EQ(sp->cmpiserv_master_bday_method, BDAY_NONE);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_master_serv, 0.2);

    CollatDeal bad;
    POOL_INFO *p = cm_alloc_pip(bad.cmop);
    bad.set_record("1", 0);
    e = bad.trapped([&] { pars_piserv(bad.cmop, p, nullptr, 1, 5); });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("For deal  loan   Bad PISERV keyword."), std::string::npos) << e.msg;
    cm_free_pip(bad.cmop, &p);
}

TEST(ServicingRecord, SpecialServicingFee)
{
    CollatDeal deal;
    auto e = deal.line(kLine + "SPECIAL_SERVICING_FEE_RATE ACTUAL360 0.25");
    ASSERT_FALSE(e.raised) << e.msg;
    const INTRATE *ip = deal.pool(0)->pi_servp->cmpiserv_special_servfeep;
    ASSERT_NE(ip, nullptr);
    EXPECT_DOUBLE_EQ(ip->intrate_rate, 0.25);
    ASSERT_NE(ip->intrate_daycountp, nullptr);
    EXPECT_EQ(ip->intrate_daycountp->daycount_method, DAYCOUNT_ACTUAL360);
    EXPECT_EQ(ip->intrate_bdayp, nullptr);

    const RaiseRow rows[] = {
        {"SPECIAL_SERVICING_FEE_RATE 0.25 SPECIAL_SERVICING_FEE_RATE 0.25", "asset special servfee already defined"},
        {"SPECIAL_SERVICING_FEE_RATE (0.25)", "asset special servfee not allowed to have formula"},
    };
    expect_raises(rows, std::size(rows));
}

TEST(ServicingRecord, ReverseMortgageRecord)
{
    CollatDeal deal;
    POOL_INFO *p = cm_alloc_pip(deal.cmop);
    PI_RML *rp = cm_malloc_pirmlp(deal.cmop, p, 0);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp, p->pi_servp->cmpiserv_rmlp);
    EXPECT_DOUBLE_EQ(rp->rml_growth_rate, -1.0);
    EXPECT_DOUBLE_EQ(rp->rml_principal_limit, -999.0);
    EXPECT_DOUBLE_EQ(rp->rml_avail_loc, -999.0);
    EXPECT_TRUE(p->pi_servp->cmpiserv_flags & PISERV_TERMS_GIVEN);
    PI_RML *initp = cm_malloc_pirmlp(deal.cmop, p, 1);
    ASSERT_NE(initp, nullptr);
    EXPECT_EQ(initp, rp->rml_initp);
    EXPECT_DOUBLE_EQ(initp->rml_avail_loc, 0.0);
    EXPECT_EQ(cm_malloc_pirmlp(deal.cmop, p, 1), initp);
    EXPECT_EQ(cm_malloc_pirmlp(deal.cmop, p, 0), rp);
    cm_free_pip(deal.cmop, &p);
}

TEST(ServicingRecord, MadeOnceWithItsDefaults)
{
    CollatDeal deal;
    CMO *c = deal.cmop;
    c->cmo_piserv_deal_defaults[0] = 3;
    c->cmo_piserv_deal_defaults[2] = 7;
    POOL_INFO *p = cm_alloc_pip(c);
    CMO_PISERV_INFO *sp = cm_malloc_piservp(c, p);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(p->pi_servp, sp);
    EXPECT_EQ(sp->cmpiserv_pmts_per_year, 12);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_init_surv_factor, 1.0);
    EXPECT_EQ(sp->cmpiserv_deal_defaults[0], 3);
    EXPECT_EQ(sp->cmpiserv_deal_defaults[2], 7);
    EXPECT_EQ(cm_malloc_piservp(c, p), nullptr); // the pool has one
    sp->cmpiserv_flags2 = PISERV2_PLACEHOLDER;
    EXPECT_EQ(cm_pip_servp(c, p), sp);
    EXPECT_EQ(sp->cmpiserv_flags2, 0);
    cm_free_pip(c, &p);
}

} // namespace

namespace {

// LOANVAL stores only into loan-value #vars: a #var without a declaration
// and one declared otherwise are refused with their names.
TEST(ServicingRecord, LoanvalOfVariablesThatAreNoLoanValues)
{
    CollatDeal deal;
    CMO *c = deal.cmop;
    deal.set_record("#PLAIN", 0);
    ASSERT_FALSE(deal.trapped([&] { cm_pars_varname2(c, 1, 1, 0); }).raised);
    auto e = deal.line(kLine + "LOANVAL #PLAIN = 5");
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("\"#PLAIN\" is not defined"), std::string::npos) << e.msg;
    EXPECT_EQ(e.msg.find("as LOANVAL"), std::string::npos) << e.msg;
}

} // namespace

namespace {

TEST(InterestRate, Readers)
{
    CollatDeal deal;
    CMO *c = deal.cmop;
    INTRATE rate{};
    deal.set_record("DAYCOUNT ACTUAL360 5.5", 0);
    EXPR e = reinterpret_cast<EXPR>(1);
    ASSERT_FALSE(deal.trapped([&] { e = cm_pars_intrate(c, &rate, 1); }).raised);
    EXPECT_EQ(e, nullptr);
    EXPECT_DOUBLE_EQ(rate.intrate_rate, 5.5);
    ASSERT_NE(rate.intrate_daycountp, nullptr);
    EXPECT_EQ(rate.intrate_daycountp->daycount_method, DAYCOUNT_ACTUAL360);
    // A formula goes back to the caller; the day count stays.
    deal.set_record("(1 + 2)", 0);
    ASSERT_FALSE(deal.trapped([&] { e = cm_pars_intrate(c, &rate, 1); }).raised);
    ASSERT_NE(e, nullptr);
    free_expr_unlink(e);
    EXPECT_EQ(rate.intrate_daycountp->daycount_method, DAYCOUNT_ACTUAL360);
    cmo_free_daycountp(c, &rate.intrate_daycountp);

    auto r = deal.trapped([&] { cm_pars_intrate(c, nullptr, 1); });
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("CM_PARS_INTRATE: NULL intratep parameter"), std::string::npos) << r.msg;

    // The full form: an explicit 30360 and NONE are rules of method 0.
    INTRATE *full = cmopars_zalloc<INTRATE>(c);
    deal.set_record("DAYCOUNT 30360 BUSINESSDAY NONE 4.25", 0);
    ASSERT_FALSE(deal.trapped([&] { cm_pars_full_intrate(c, full); }).raised);
    ASSERT_NE(full->intrate_daycountp, nullptr);
    EXPECT_EQ(full->intrate_daycountp->daycount_method, DAYCOUNT_30360);
    ASSERT_NE(full->intrate_bdayp, nullptr);
    EXPECT_EQ(full->intrate_bdayp->bday_method, BDAY_NONE);
    EXPECT_DOUBLE_EQ(full->intrate_rate, 4.25);
    EXPECT_EQ(full->intrate_expr, nullptr);
    cm_free_intratep(c, &full);
    EXPECT_EQ(full, nullptr);
}

} // namespace

namespace {

// A special fee with a business-day rule takes the deal's centre, NYC when
// the deal names none.
TEST(ServicingRecord, SpecialServicingFeeBusinessCentre)
{
    CollatDeal deal;
    testsupport::use_test_holidays(deal.cmop);
    auto e = deal.line(kLine + "SPECIAL_SERVICING_FEE_RATE BUSINESSDAY FOLLOWING 0.25");
    ASSERT_FALSE(e.raised) << e.msg;
    const INTRATE *ip = deal.pool(0)->pi_servp->cmpiserv_special_servfeep;
    ASSERT_NE(ip->intrate_bdayp, nullptr);
    EXPECT_EQ(ip->intrate_bdayp->bday_method, BDAY_FOLLOWING);
    ASSERT_NE(deal.cmop->cmo_deal_bdcenter, nullptr);
    EXPECT_STREQ(deal.cmop->cmo_deal_bdcenter, "NYC");
    EXPECT_NE(ip->intrate_bdayp->bday_bdcp, nullptr);
}

} // namespace

namespace {

// A frequency word that is not one (its syntax error skipped) gives no
// payments a year: FREQ refuses it, naming the value, and stores nothing.
TEST(ServicingRecord, FrequencyOutsideOneToTwelveIsRefused)
{
    CollatDeal deal;
    deal.collect();
    ASSERT_FALSE(deal.line(kLine + "FREQ WEEKLY").raised);
    ASSERT_GE(deal.messages.size(), 2u);
    EXPECT_NE(deal.messages[1].find("For deal  loan L FREQ -1 is not 1 to 12 payments a year"), std::string::npos)
        << deal.messages[1];
    const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
    EXPECT_TRUE(!sp || sp->cmpiserv_pmts_per_year == 12);
}

} // namespace

namespace {

// FREQ after a NEXTSTAGE stage is that stage's: the pool keeps its own.
TEST(ServicingRecord, FrequencyOfALaterStage)
{
    CollatDeal deal;
    auto e = deal.line(kLine + "ARM" + kBody + " NEXTSTAGE 13 ARM" + kBody + " FREQ S");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = deal.pool(0);
    const CMO_PISERV_INFO *stage = p->pi_armp->arm_next->arm_servp;
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->cmpiserv_pmts_per_year, 2);
    EXPECT_EQ(stage->cmpiserv_freq_mos, 6);
    // A stage of another frequency makes the pool's record variable: it
    // takes the frequency in force at the loan's age (60, past month 13).
    EXPECT_EQ(p->pi_servp->cmpiserv_pmts_per_year, 2);
    EXPECT_EQ(p->pi_servp->cmpiserv_flags & 0x4004, 0x4004);
    EXPECT_EQ(deal.cmop->cmo_max_freq_mos, 6);
}

} // namespace

namespace {

// A deal with the #var #X, for formulas of loan terms.
struct XDeal : testsupport::FormulaDeal {
    XDeal() : FormulaDeal("", 0)
    {
        cmop->cmo_no_optimize = 1;
        testsupport::symbl_check_answer() = {};
        testsupport::symbl_check_answer().answers = true; // no formula calls INDEX
    }
    ~XDeal() { testsupport::symbl_check_answer() = {}; }
};

TEST(ServicingFee, FormulaIsKeptAndTheFeeLeftUnset)
{
    XDeal deal;
    POOL_INFO *p = cm_alloc_pip(deal.cmop);
    p->pi_servfee = kNotSet;
    deal.set_record("(#X * 2)");
    ASSERT_EQ(deal.trapped([&] { cm_pars_servfee(deal.cmop, p, nullptr, 1); }), 0) << deal.msg();
    EXPECT_DOUBLE_EQ(p->pi_servfee, kNotSet);
    ASSERT_NE(p->pi_servp, nullptr);
    EXPECT_NE(p->pi_servp->cmpiserv_expr_servfee, nullptr);
    EXPECT_TRUE(p->pi_servp->cmpiserv_flags & PISERV_HAS_FORMULAS);
    cm_free_pip(deal.cmop, &p);
}

// A reset cap given as a formula without ":" is read again as the reset
// floor (a formula of the loan's data needs the symbol evaluator to give its
// value now; a constant one shows the second reading).
TEST(ArmTerms, ResetCapFormulaIsTheFloorsToo)
{
    XDeal deal;
    POOL_INFO *p = cm_alloc_pip(deal.cmop);
    deal.set_record("LIBOR_1MO 2 1 12 1 12 5 (1 + 1.5) 1 125 45");
    PI_ARM *a = nullptr;
    ASSERT_EQ(deal.trapped([&] { a = cm_pars_loan_arm(deal.cmop, p, 1, 0, ARM_MODE_ARM, 'M'); }), 0) << deal.msg();
    EXPECT_DOUBLE_EQ(a->arm_reset_cap, 2.5);
    EXPECT_DOUBLE_EQ(a->arm_reset_floor, 2.5);
    EXPECT_DOUBLE_EQ(a->arm_life_floor, 1); // the reader went on after the cap
    EXPECT_DOUBLE_EQ(a->arm_max_negam, 125);
    EXPECT_EQ(a->arm_lookback, 45);
    cm_free_pip(deal.cmop, &p);
}

} // namespace

namespace {

// Every allocation failure while a line with rate stages, servicing terms
// and prefunding is read reaches the memory message and leaves nothing
// behind.
TEST(ServicingRecord, AllocationFailures)
{
    const std::string line = "M L WL 00 WAC 7 1 100 ACTUAL360 FOLLOWING 0.25 0.5 PREFUND 3 AT 1 300:5 300 360 FREQ Q "
                             "MASTER_SERV 0.1 SPECIAL_SERVICING_FEE_RATE ACTUAL360 0.25 ARM" +
                             kBody + " NEXTSTAGE 13 ARM" + kBody + "\n";
    int failures = 0;
    for (long n = 1; n < 400; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        readertest::Raised e;
        {
            CollatDeal deal;
            alloc.fail_at(n);
            e = deal.trapped([&] {
                testsupport::start_memory_text(deal.cmop, line.data(), line.size());
                deal.ps()->cmo_pars_state = CMO_PARS_CDI;
                cm_pars_collat(deal.cmop, 1);
            });
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        if (!e.raised) break;
        failures++;
        EXPECT_NE(e.msg.find("ERROR: Not enough memory to run."), std::string::npos) << e.msg;
    }
    EXPECT_GT(failures, 5);
}

} // namespace

namespace {

// Once a loan's stages begin (NEXTSTAGE, NEXTARM), a keyword after them
// describes a stage: only the stage keywords, and the rate-stage keywords
// of a loan with an ARM record, may follow (a check of level 10).
TEST(ArmTerms, KeywordsAfterAStageBegins)
{
    struct Row {
        const char *rest;
        const char *msg; // "" when nothing is raised
    } rows[] = {
        {" NEXTSTAGE 25 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 LTV 80",
         "For deal  loan L keyword \"LTV\" is not allowed after NEXTSTAGE"},
        {" NEXTSTAGE 25 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 FREQ Q XLINK 3", ""},
        {" NEXTSTAGE 25 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 CONV", ""},
        {" LTV 80 NEXTSTAGE 25 ARM LIBOR_1MO 2 1 12 1 12 5 1 1 125 45", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        CollatDeal deal;
        deal.set_level(10);
        deal.collect();
        auto e = deal.line(kLine + "ARM" + kBody + r.rest);
        ASSERT_FALSE(e.raised) << e.msg;
        if (*r.msg) {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], r.msg);
            EXPECT_EQ(deal.levels[0], 10);
        } else {
            EXPECT_TRUE(deal.messages.empty()) << deal.messages[0];
        }
    }
}

} // namespace

namespace {

// An interest-reset date took the reset day in force when it was read: a
// different INT_RESET_DAY after it is refused; before it, or the same day,
// it is taken.
TEST(ArmTerms, ResetDayAfterAResetDate)
{
    const std::string dated = "ARM LIBOR_1MO 2 20200301 12 1 12 5 1 1 125 45";
    struct Row {
        std::string rest;
        const char *msg; // "" when the line is read
    } rows[] = {
        {dated + " PAY_DAY 1 INT_RESET_DAY 5", "For deal  loan L INT_RESET_DAY must be used before ARM reset date syntax"},
        {"PAY_DAY 1 INT_RESET_DAY 1 " + dated, ""},
        {"ARM" + kBody + " PAY_DAY 1 INT_RESET_DAY 5", ""}, // the reset given in months
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        CollatDeal deal;
        auto e = deal.line(kLine + r.rest);
        if (*r.msg) {
            ASSERT_TRUE(e.raised);
            EXPECT_EQ(e.msg.rfind(r.msg, 0), 0u) << e.msg;
        } else {
            EXPECT_FALSE(e.raised) << e.msg;
        }
    }
}

} // namespace
