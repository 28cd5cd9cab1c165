// A loan's terms, age and payment frequency, the servicing fee, and the
// prefund shifts, on pools made in code and on collateral lines.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// A pool with the given terms whose servicing record pays pmts times a
// year (no record for 12).
POOL_INFO *pool(CMO *cmop, int remterm, int wala, int pmts)
{
    POOL_INFO *pip = cm_alloc_pip(cmop);
    pip->pi_remterm = pip->pi_bv_remterm = remterm;
    pip->pi_wala = pip->pi_wala_raw = pip->pi_wala_issue = wala;
    pip->pi_origterm = remterm + wala;
    pip->pi_balloon = 0;
    if (pmts != 12) cm_pip_servp(cmop, pip)->cmpiserv_pmts_per_year = pmts;
    return pip;
}

TEST(LoanTerms, NextPayment)
{
    struct Row {
        int pmts, remterm, prefund, freq, nextpay;
    } rows[] = {
        {4, 7, 0, 3, 1},   // 7 mod 3
        {4, 9, 0, 3, 3},   // 9 mod 3 = 0: a whole period
        {2, 10, 2, 6, 6},  // (10 + 2) mod 6 = 0
        {2, 11, 2, 6, 1},  // 13 mod 6
        {12, 7, 0, 1, 1},  // monthly
        {1, 30, 0, 12, 6}, // 30 mod 12
    };
    CollatDeal deal;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.remterm);
        POOL_INFO *pip = pool(deal.cmop, r.remterm, 0, r.pmts);
        if (r.prefund) cm_pip_servp(deal.cmop, pip)->cmpiserv_prefund_nmos = r.prefund;
        int freq = 0, next = 0;
        ASSERT_FALSE(deal.trapped([&] {
            freq = cm_pi_freqmos(deal.cmop, pip, nullptr);
            next = cm_pi_nextpay(deal.cmop, pip, nullptr);
        }).raised);
        EXPECT_EQ(freq, r.freq);
        EXPECT_EQ(next, r.nextpay);
        EXPECT_GE(deal.cmop->cmo_max_freq_mos, r.freq);
        cm_free_pip(deal.cmop, &pip);
    }
}

TEST(LoanTerms, FrequencyCachedThenChangedIsTooLate)
{
    CollatDeal deal;
    POOL_INFO *pip = pool(deal.cmop, 9, 0, 4);
    ASSERT_FALSE(deal.trapped([&] { cm_pi_freqmos(deal.cmop, pip, nullptr); }).raised);
    EXPECT_EQ(pip->pi_servp->cmpiserv_freq_mos, 3);
    pip->pi_servp->cmpiserv_pmts_per_year = 2;
    auto e = deal.trapped([&] { cm_pi_freqmos(deal.cmop, pip, nullptr); });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("FREQ too late"), std::string::npos) << e.msg;
    cm_free_pip(deal.cmop, &pip);
}

// A servicing record with more payments a year than months, or none, has
// no whole months per payment: the next payment is every month and nothing
// divides by zero.
TEST(LoanTerms, FrequencyOutsideOneToTwelveDoesNotDivideByZero)
{
    CollatDeal deal;
    for (int pmts : {0, -3, 24}) {
        SCOPED_TRACE(pmts);
        POOL_INFO *pip = pool(deal.cmop, 9, 0, 4);
        pip->pi_servp->cmpiserv_pmts_per_year = pmts;
        int next = -1;
        ASSERT_FALSE(deal.trapped([&] { next = cm_pi_nextpay(deal.cmop, pip, nullptr); }).raised);
        EXPECT_EQ(next, 1);
        cm_free_pip(deal.cmop, &pip);
    }
}

TEST(LoanTerms, NextPayAlignment)
{
    struct Row {
        int target, remterm, wala, pmts;
        int want_remterm, want_balloon; // balloon -1: left unset (0)
    } rows[] = {
        // f = 6, next payment 8 mod 6 = 2; target 5: d = 3, the old
        // maturity 8 + 10 = 18 stays as a balloon.
        {5, 8, 10, 2, 11, 18},
        {14, 8, 10, 2, 8, 0},  // 14 is 2: already aligned
        {-1, 8, 10, 2, 11, 18}, // -1 is 5
        {1, 7, 0, 4, 7, 0},    // 7 mod 3 = 1: aligned
        {2, 7, 0, 4, 8, 7},    // d = 1
        {1, 7, 0, 12, 7, 0},   // monthly: nothing to do
    };
    CollatDeal deal;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.target);
        POOL_INFO *pip = pool(deal.cmop, r.remterm, r.wala, r.pmts);
        const int d = r.want_remterm - r.remterm;
        const int f = 12 / r.pmts;
        ASSERT_FALSE(deal.trapped([&] { cmo_adjust_remterm_by_nextpay(deal.cmop, pip, nullptr, r.target, f, 0); }).raised);
        EXPECT_EQ(pip->pi_remterm, r.want_remterm);
        EXPECT_EQ(pip->pi_bv_remterm, r.remterm + d);
        EXPECT_EQ(pip->pi_origterm, r.remterm + r.wala + d);
        EXPECT_EQ(pip->pi_balloon, r.want_balloon);
        EXPECT_EQ(pip->pi_balloon_sched, d ? 5 : 0);
        EXPECT_GE(deal.cmop->cmo_max_remterm, r.want_remterm);
        cm_free_pip(deal.cmop, &pip);
    }
}

TEST(LoanTerms, AlignmentOfABlockMovesItsLastPeriodOnly)
{
    CollatDeal deal;
    POOL_INFO *pip = pool(deal.cmop, 8, 10, 2);
    MB mb{};
    mb.mb_curper = 3;
    mb.mb_maturity_per = 11; // 8 periods left: next payment 2
    ASSERT_FALSE(deal.trapped([&] { cmo_adjust_remterm_by_nextpay(deal.cmop, pip, &mb, 5, 6, 0); }).raised);
    EXPECT_EQ(mb.mb_maturity_per, 14);
    EXPECT_EQ(mb.mb_saved_maturity_per, 11);
    EXPECT_EQ(pip->pi_remterm, 8);
    EXPECT_EQ(pip->pi_balloon, 0);
    cm_free_pip(deal.cmop, &pip);
}

TEST(LoanTerms, DealAge)
{
    CollatDeal deal;
    CMO *c = deal.cmop;
    c->cmo_issue_cdu_date = 20200115;
    c->cmo_latest_cdu_date = 20210301;
    c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    EXPECT_EQ(cm_collat_deal_age(c), 0);
    c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    EXPECT_EQ(cm_collat_deal_age(c), 14); // 2020-01 to 2021-03
    c->cmo_user_instr_line = 1;
    EXPECT_EQ(cm_collat_deal_age(c), 0);
}

// The term readers on collateral lines: the fixed fields "rem:age bv orig".
TEST(LoanTerms, TermReaders)
{
    struct Row {
        const char *line;
        int level;
        const char *msg; // "" none
        int remterm, origterm;
    } rows[] = {
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 ORIGTERM 360", 1, "", 300, 360},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 ORIGTERM 348", 1,
         "ORIGTERM set too late or twice. If referred in the preceding formula, use INIT there", 300, 348},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 REMTERM 300", 1, "", 300, 360},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 REMTERM 299", 1,
         "REMTERM/MATURITY set too late or twice. If referred in the preceding formula, use INIT there", 299, 360},
        {"M L WL 00 7 1 100 0.5 0.5 -5 300 360", 1, "For deal  loan L has negative remterm -5", 0, 360},
        {"M L WL 00 7 1 100 0.5 0.5 0 0 360", 10, "Loan L has zero remterm and non-zero factor 1.000000", 0, 360},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        CollatDeal deal;
        deal.set_level(r.level);
        deal.collect();
        ASSERT_FALSE(deal.line(r.line).raised);
        if (*r.msg) {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_NE(deal.messages[0].find(r.msg), std::string::npos) << deal.messages[0];
        } else {
            EXPECT_TRUE(deal.messages.empty()) << deal.messages[0];
        }
        EXPECT_EQ(deal.pool(0)->pi_remterm, r.remterm);
        EXPECT_EQ(deal.pool(0)->pi_origterm, r.origterm);
    }
}

TEST(ServicingFee, DayCountBusinessDayAndValue)
{
    CollatDeal deal;
    ASSERT_FALSE(deal.line("M L WL 00 7 1 100 ACTUAL360 FOLLOWING 0.25 0.5 300 300 360").raised);
    POOL_INFO *p = deal.pool(0);
    EXPECT_DOUBLE_EQ(p->pi_servfee, 0.25);
    EXPECT_DOUBLE_EQ(p->pi_bv_servfee, 0.5);
    EXPECT_EQ(p->pi_serv_daycount_method, DAYCOUNT_ACTUAL360);
    // The completion brings a servicing business-day method other than the
    // loan's own (none here) back to the loan's.
    EXPECT_EQ(p->pi_serv_businessday_method, BDAY_NONE);
    ASSERT_NE(p->pi_servp, nullptr);
    ASSERT_NE(p->pi_servp->cmpiserv_serv_daycountp, nullptr);
    EXPECT_EQ(p->pi_servp->cmpiserv_serv_daycountp->daycount_method, DAYCOUNT_ACTUAL360);
    EXPECT_TRUE(p->pi_servp->cmpiserv_flags & PISERV_TERMS_GIVEN);

    // A fee without phrases makes no servicing record; a restated fee
    // follows the set-twice rule.
    CollatDeal plain;
    plain.set_level(1);
    plain.collect();
    ASSERT_FALSE(plain.line("M L WL 00 7 1 100 0.25 0.5 300 300 360 SERVFEE 0.375").raised);
    EXPECT_EQ(plain.pool(0)->pi_servp, nullptr);
    EXPECT_DOUBLE_EQ(plain.pool(0)->pi_servfee, 0.375);
    ASSERT_EQ(plain.messages.size(), 1u);
    EXPECT_NE(plain.messages[0].find("SERVFEE set too late or twice. If referred in the preceding formula, use INIT "
                                     "there"),
              std::string::npos);
}

// A fee's text decides whether a day count goes before it: fees written as
// plain numbers (whatever their first digit) and day counts whose names
// begin with a digit.
TEST(ServicingFee, PlainNumbersAndDigitLedDayCounts)
{
    struct Row {
        const char *fee_text;
        double fee;
        bool servp;   // a servicing record is made
        int daycount; // its day count
    };
    const Row rows[] = {
        {"0.25", 0.25, false, 0},  {".25", 0.25, false, 0},
        {"3.5", 3.5, false, 0},    {"30365 0.25", 0.25, true, DAYCOUNT_30365},
        {"ACTUAL365 1", 1.0, true, DAYCOUNT_ACTUAL365},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fee_text);
        CollatDeal deal;
        const std::string line = std::string("M L WL 00 7 1 100 ") + r.fee_text + " 0.5 300 300 360";
        ASSERT_FALSE(deal.line(line.c_str()).raised);
        POOL_INFO *p = deal.pool(0);
        EXPECT_DOUBLE_EQ(p->pi_servfee, r.fee);
        EXPECT_DOUBLE_EQ(p->pi_bv_servfee, 0.5);
        EXPECT_EQ(p->pi_remterm, 300);
        ASSERT_EQ(p->pi_servp != nullptr, r.servp);
        if (r.servp) {
            EXPECT_EQ(p->pi_serv_daycount_method, r.daycount);
        }
    }
}

// ---- Prefunding ----

struct Terms {
    int remterm, bv_remterm, origterm, wala, wala_raw, wala_issue, reset, pmt_reset;
};

Terms terms_of(const POOL_INFO *p)
{
    const PI_ARM *a = p->pi_armp;
    return {p->pi_remterm,       p->pi_bv_remterm, p->pi_origterm, p->pi_wala, p->pi_wala_raw, p->pi_wala_issue,
            a ? a->arm_nmos_till_reset : 0, a ? a->arm_nmos_till_pmt_reset : 0};
}

// Apply then undo gives every field back; a field that was unset comes
// back as 0.
TEST(Prefund, ApplyThenUndoGivesTheTermsBack)
{
    CollatDeal deal;
    CMO *c = deal.cmop;
    for (int prefund : {0, 3})
        for (int pre_exist : {0, 2, 5})
            for (int age : {PI_NOT_SET_INT, 0, 7})
                for (bool arm : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << prefund << " " << pre_exist << " " << age << " " << arm);
                    POOL_INFO *p = pool(c, 100, age, 12);
                    p->pi_bv_remterm = PI_NOT_SET_INT;
                    p->pi_gtpm_term = pre_exist;
                    if (prefund) cm_pip_servp(c, p)->cmpiserv_prefund_nmos = prefund;
                    if (arm) {
                        p->pi_armp = cm_malloc_pi_armp(c, p, 1, ARM_MODE_ARM);
                        p->pi_armp->arm_nmos_till_reset = 4;
                        p->pi_armp->arm_nmos_till_pmt_reset = PI_NOT_SET_INT;
                    }
                    const Terms before = terms_of(p);
                    cm_adjust_pi_for_prefund(c, p, 0);
                    const Terms shifted = terms_of(p);
                    cm_adjust_pi_for_prefund(c, p, 1);
                    const Terms after = terms_of(p);
                    const auto back = [](int v) { return v == PI_NOT_SET_INT ? 0 : v; };
                    const bool moved = prefund || pre_exist;
                    EXPECT_EQ(after.remterm, moved ? back(before.remterm) : before.remterm);
                    EXPECT_EQ(after.bv_remterm, prefund ? 0 : before.bv_remterm);
                    EXPECT_EQ(after.origterm, before.origterm);
                    EXPECT_EQ(after.wala, moved ? back(before.wala) : before.wala);
                    EXPECT_EQ(after.wala_raw, moved ? back(before.wala_raw) : before.wala_raw);
                    EXPECT_EQ(after.wala_issue, moved ? back(before.wala_issue) : before.wala_issue);
                    if (arm) {
                        EXPECT_EQ(after.reset, 4);
                        EXPECT_EQ(after.pmt_reset, prefund ? 0 : PI_NOT_SET_INT);
                        EXPECT_EQ(shifted.reset, 4 + prefund);
                    }
                    // Applied: the loan matures prefund months later and
                    // counts its pre-existence months as life.
                    EXPECT_EQ(shifted.remterm, 100 + prefund);
                    EXPECT_EQ(shifted.origterm, before.origterm + pre_exist);
                    EXPECT_EQ(shifted.wala, moved ? back(age) - prefund + pre_exist : age);
                    cm_free_pip(c, &p);
                }
}

TEST(Prefund, PreExistenceMonths)
{
    CollatDeal deal;
    struct Row {
        int total, age, want;
    } rows[] = {{3, 0, 3}, {3, 5, 0}, {12, 5, 7}, {3, PI_NOT_SET_INT, 3}, {3, -4, 3}, {0, 0, 0}};
    for (const Row &r : rows) {
        POOL_INFO *p = pool(deal.cmop, 100, r.age, 12);
        EXPECT_EQ(cm_pi_prefund_nmos_pre_exist(deal.cmop, p, r.total), r.want) << r.total << " " << r.age;
        cm_free_pip(deal.cmop, &p);
    }
}

// PREFUND on collateral lines of a base file: the state, and the terms
// after the shift at the end of the line.
TEST(Prefund, Keyword)
{
    struct Row {
        const char *line;
        int prefund_nmos, gtpm_term, remterm, wala, origterm;
        double init_coup;
    } rows[] = {
        // Age 0: remaining 3, total 3, all of it before the loan exists.
        {"M L WL 00 7 1 100 0.5 0.5 PREFUND 3 300:0 300 360", 3, 3, 303, 0, 363, -1},
        // Age 5: no pre-existence; the loan is 3 months younger as seen now.
        {"M L WL 00 7 1 100 0.5 0.5 PREFUND 3 300:5 300 360", 3, 0, 303, 2, 360, -1},
        // Gross coupon: 0.01 less the fee 0.0025.
        {"M L WL 00 WAC 7 1 100 0.0025 0.5 PREFUND 3 AT 0.01 300:5 300 360", 3, 0, 303, 2, 360, 0.0075},
        {"M L WL 00 WAC 7 1 100 0.0025 0.5 PREFUND 3 AT NET 0 300:5 300 360", 3, 0, 303, 2, 360, 1e-12},
        {"M L WL 00 7 1 100 0.5 0.5 XPREFUND STAGE 2 300:5 300 360", 2, 0, 302, 3, 360, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        CollatDeal deal;
        auto e = deal.line(r.line);
        ASSERT_FALSE(e.raised) << e.msg;
        const POOL_INFO *p = deal.pool(0);
        EXPECT_EQ(p->pi_gtpm_type, 4);
        ASSERT_NE(p->pi_servp, nullptr);
        EXPECT_EQ(p->pi_servp->cmpiserv_prefund_nmos, r.prefund_nmos);
        EXPECT_EQ(p->pi_gtpm_term, r.gtpm_term);
        EXPECT_EQ(p->pi_remterm, r.remterm);
        EXPECT_EQ(p->pi_wala, r.wala);
        EXPECT_EQ(p->pi_origterm, r.origterm);
        if (r.init_coup >= 0) {
            EXPECT_NEAR(p->pi_gtpm_init_coup, r.init_coup, 1e-15);
        }
    }
}

TEST(Prefund, UpdateFileMonthsCountFromTheLatestUpdate)
{
    struct Row {
        int now, months, want_type, want_nmos;
    } rows[] = {
        {1, 2, 4, 2}, // XPREFUND 2: remaining 2, total 12
        {0, 6, 0, 0}, // PREFUND 6 ten months after issue: over already
    };
    for (const Row &r : rows) {
        CollatDeal deal;
        CMO *c = deal.cmop;
        c->cmo_issue_cdu_date = 20200115;
        c->cmo_latest_cdu_date = 20201115;
        c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        POOL_INFO *p = pool(c, 100, 0, 12);
        p->pi_gtpm_term = PI_NOT_SET_INT;
        deal.set_record(std::to_string(r.months), 0);
        ASSERT_FALSE(deal.trapped([&] { cm_pars_prefund(c, p, r.now, 1, 20); }).raised);
        EXPECT_EQ(p->pi_gtpm_type, r.want_type);
        EXPECT_EQ(p->pi_servp ? p->pi_servp->cmpiserv_prefund_nmos : 0, r.want_nmos);
        EXPECT_EQ(p->pi_gtpm_term, r.want_type ? (r.now ? 12 : r.months) : 0);
        cm_free_pip(c, &p);
    }
}

TEST(Prefund, Errors)
{
    struct Row {
        const char *line;
        const char *msg;
    } rows[] = {
        {"M L WL 00 7 1 100 0.5 0.5 PREFUND 3 PREFUND 3 300 300 360", "PREFUND/XPREFUND keyword repeated for loan L"},
    };
    for (const Row &r : rows) {
        CollatDeal deal;
        auto e = deal.line(r.line);
        ASSERT_TRUE(e.raised);
        EXPECT_NE(e.msg.find(r.msg), std::string::npos) << e.msg;
    }
    CollatDeal deal;
    deal.set_level(10);
    deal.collect();
    ASSERT_FALSE(deal.line("M L WL 00 7 1 100 0.5 0.5 PREFUND -2 300 300 360").raised);
    ASSERT_FALSE(deal.messages.empty());
    EXPECT_NE(deal.messages[0].find("For deal  loan L negative PREFUND term "), std::string::npos);
    EXPECT_EQ(deal.pool(0)->pi_gtpm_type, 0);
}

} // namespace

namespace {

// A remaining term written as a date marks the servicing record and keeps
// the date; the second pool takes the same months.
TEST(LoanTerms, RemainingTermAsADate)
{
    CollatDeal deal;
    CMO *c = deal.cmop;
    c->cmo_coll_day = 25;
    c->cmo_issue_date = c->cmo_issue_cdu_date = 20050125;
    c->cmo_latest_cdu_date = 20070101;
    c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    POOL_INFO *p = pool(c, 0, 0, 12);
    POOL_INFO *second = pool(c, 0, 0, 12);
    p->pi_remterm = PI_NOT_SET_INT;
    deal.set_record("01/25/2030", 0);
    int64_t date = -1;
    auto e = deal.trapped([&] { cm_pars_remterm(c, p, second, &date, 1); });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(date, 20300125);
    EXPECT_EQ(p->pi_remterm, 300); // 2005-01 to 2030-01 from the deal's issue
    EXPECT_EQ(second->pi_remterm, 300);
    ASSERT_NE(p->pi_servp, nullptr);
    EXPECT_TRUE(p->pi_servp->cmpiserv_flags & PISERV_REMTERM_AS_DATE);
    EXPECT_EQ(p->pi_servp->cmpiserv_maturity_date, 20300125);
    cm_free_pip(c, &p);
    cm_free_pip(c, &second);
}

} // namespace

namespace {

// A record that asks for next-pay extensions keeps the months it added; a
// block takes an earlier extension back before it aligns.
TEST(LoanTerms, NextPayExtensions)
{
    CollatDeal deal;
    CMO *c = deal.cmop;
    POOL_INFO *p = pool(c, 8, 10, 2); // f = 6, next payment 2
    p->pi_servp->cmpiserv_flags |= PISERV_NEXTPAY_EXT;
    ASSERT_FALSE(deal.trapped([&] { cmo_adjust_remterm_by_nextpay(c, p, nullptr, 5, 6, 0); }).raised);
    ASSERT_NE(p->pi_servp->cmpiserv_amortinfop, nullptr);
    EXPECT_EQ(p->pi_servp->cmpiserv_amortinfop->amort_nextpay_ext, 3);
    EXPECT_EQ(p->pi_remterm, 11);

    MB mb{};
    mb.mb_curper = 0;
    mb.mb_maturity_per = 10; // 8 once the extension of 2 is taken back
    p->pi_servp->cmpiserv_amortinfop->amort_nextpay_ext = 2;
    ASSERT_FALSE(deal.trapped([&] { cmo_adjust_remterm_by_nextpay(c, p, &mb, 5, 6, 0); }).raised);
    EXPECT_EQ(mb.mb_maturity_per, 11); // 8 mod 6 = 2, target 5: 3 more
    EXPECT_EQ(mb.mb_saved_maturity_per, 8);
    cm_free_pip(c, &p);
}

} // namespace
