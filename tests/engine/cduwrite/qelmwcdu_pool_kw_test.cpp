// The keyword stretches of a pool line: lines read by the collateral
// reader, written and read again with the keywords compared, and the exact
// text of each keyword form for pools set up in code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmolists_min.h"
#include "support/collat_fixture.h"
#include "sys/commutil_mem.h"

namespace {

const char *const kLine = "M L FNMA 00 5.5 0.95 10000000 0.5 0.25 355:5 355:5 360";

// The call-protection offset the hook answers (the hook has no user pointer).
int g_callprot_offset = 0;
void offset_hook(const char *key, void *item, void *)
{
    if (strcmp(key, "CALLPROT_OFFSET:") == 0) *static_cast<int *>(item) = g_callprot_offset;
}

// What a line has after its terms (" 355:5 355:5 360"), without the
// prepayment comment line the reader's unknown speeds give.
std::string after_terms(const std::string &out)
{
    const size_t at = out.find(" 355:5 355:5 360");
    std::string rest = at == std::string::npos ? out : out.substr(at + 16);
    const size_t comment = rest.find("\n! CPR");
    return comment == std::string::npos ? rest : rest.substr(0, comment);
}

// A line read by the collateral reader; written with the hook given.
struct ReadLine {
    // dated: the deal's issue and latest update date (YYYYMMDD), the
    // calendar the line's dates are read in and written from.
    explicit ReadLine(const std::string &keywords, bool loss_model = false, int64_t dated = 0)
    {
        if (dated) deal.cmop->cmo_issue_date = deal.cmop->cmo_issue_cdu_date = deal.cmop->cmo_latest_cdu_date = dated;
        deal.cmop->cmo_has_loss_model = loss_model ? 1 : 0;
        if (loss_model) deal.cmop->cmo_forbearance_treatment = 2;
        auto e = deal.section(std::string(kLine) + " " + keywords + "\n");
        EXPECT_FALSE(e.raised) << e.msg;
        handle.qelm_cmop = deal.cmop;
    }
    POOL_INFO *pool() const { return deal.pool(0); }
    // The keywords written after the line's terms (" 355:5 355:5 360").
    std::string keywords(CDU_LABEL_FCN hook = nullptr, bool *raised = nullptr)
    {
        std::string out;
        POOL_INFO *p = pool();
        auto e = deal.trapped([&] { qelm_write_cdu_1pool(&handle, nullptr, &out, p, p->pi_armp, nullptr, 0, 1, hook); });
        if (raised) *raised = e.raised;
        else EXPECT_FALSE(e.raised) << e.msg;
        msg = e.msg;
        return after_terms(out);
    }
    collattest::CollatDeal deal;
    QELM handle{};
    std::string msg;
};

// ---- Call protection ----

struct FlagRow {
    const char *keywords; // as read
    int offset;
    const char *written;  // after the line's terms
};

TEST(WcduPoolKw, PrepayFlagRunsByOffset)
{
    // Three LOCKOUT months, two YM, one NONE. The run that a change closes
    // gets "for <length>" when it lasted two months or more; the last run
    // is open-ended. Offset 2 leaves one LOCKOUT month (no "for"); 6 or
    // more leaves nothing but NONE.
    const FlagRow rows[] = {
        {"PREPAY_FLAG LOCKOUT LOCKOUT LOCKOUT YM YM NONE ; YM_FORMULA 1;", 0,
         " PREPAY_FLAG LOCKOUT for 3 YM for 2 NONE ; YM_FORMULA 1;"},
        {"PREPAY_FLAG LOCKOUT LOCKOUT LOCKOUT YM YM NONE ; YM_FORMULA 1;", 2,
         " PREPAY_FLAG LOCKOUT YM for 2 NONE ; YM_FORMULA 1;"},
        {"PREPAY_FLAG LOCKOUT LOCKOUT LOCKOUT YM YM NONE ; YM_FORMULA 1;", 6, " PREPAY_FLAG NONE ; YM_FORMULA 1;"},
        {"PREPAY_FLAG LOCKOUT LOCKOUT LOCKOUT YM YM NONE ; YM_FORMULA 1;", 9, " PREPAY_FLAG NONE ; YM_FORMULA 1;"},
        // A negative offset lengthens the first closed run by its size.
        {"PREPAY_FLAG LOCKOUT LOCKOUT LOCKOUT YM YM NONE ; YM_FORMULA 1;", -2,
         " PREPAY_FLAG LOCKOUT for 5 YM for 2 NONE ; YM_FORMULA 1;"},
        // Points and original-balance points by value; a change of value
        // alone starts a run.
        {"PREPAY_FLAG 3 3 ORIGBAL_2.5 2 ;", 0, " PREPAY_FLAG 3 for 2 ORIGBAL_2.5 2 ;"},
        {"PREPAY_FLAG DEFEASANCE NRM MAX_YM_OR_1.5 MIN_YM_OR_2 NONE ; YM_FORMULA 1;", 0,
         " PREPAY_FLAG DEFEASANCE NRM MAX_YM_OR_1.5 MIN_YM_OR_2 NONE ; YM_FORMULA 1;"},
        // A rule-of-78 penalty by the word the reader takes.
        {"PREPAY_FLAG LOCKOUT RULE78 RULE78 NONE ;", 0, " PREPAY_FLAG LOCKOUT RULE78 for 2 NONE ;"},
    };
    for (const FlagRow &r : rows) {
        SCOPED_TRACE(std::string(r.keywords) + " offset " + std::to_string(r.offset));
        ReadLine d(r.keywords);
        g_callprot_offset = r.offset;
        EXPECT_EQ(d.keywords(offset_hook), r.written);
        g_callprot_offset = 0;
    }
}

TEST(WcduPoolKw, CallProtectionReadsBack)
{
    ReadLine d("PREPAY_LOCKOUT_WHEN (1); PREPAY_FLAG LOCKOUT LOCKOUT 4 4 4 ORIGBAL_2.5 YM NONE ;"
               " PREPAY_LIMIT BALANCE (2); PREPAY_LIMIT AMOUNT (3); YM_FORMULA 7;"
               " EXTENDED_PENALTY_PERIOD PENALTIES_ON_BALLOON_AMT");
    const std::string text = d.keywords();
    collattest::CollatDeal again;
    auto e = again.section(std::string(kLine) + text + "\n");
    ASSERT_FALSE(e.raised) << e.msg << "\n" << text;
    const YM *a = static_cast<const YM *>(d.pool()->pi_ymp);
    const YM *b = static_cast<const YM *>(again.pool(0)->pi_ymp);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr) << text;
    // LOCKOUT 2, 4 points 3, ORIGBAL 1, YM 1, NONE 1: eight months.
    ASSERT_EQ(a->ym_nflags, 8);
    ASSERT_EQ(b->ym_nflags, a->ym_nflags) << text;
    for (int i = 1; i <= a->ym_nflags; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b->ym_vflags[i], a->ym_vflags[i]);
        EXPECT_EQ(b->ym_vpoints[i], a->ym_vpoints[i]);
    }
    EXPECT_EQ(a->ym_vflags[3], YM_KIND_POINTS);
    EXPECT_EQ(a->ym_vpoints[3], 4.0);
    EXPECT_EQ(a->ym_vflags[6], YM_KIND_ORIGBAL);
    EXPECT_EQ(a->ym_vpoints[6], 2.5);
    for (EXPR YM::*f : {&YM::ym_expr_lockout_when, &YM::ym_expr_formula}) EXPECT_NE(b->*f, nullptr) << text;
    EXPECT_NE(b->ym_expr_limit[0], nullptr) << text;
    EXPECT_NE(b->ym_expr_limit[1], nullptr) << text;
    const int marks = PISERV_EXTENDED_PENALTY_PERIOD | PISERV_PENALTIES_ON_BALLOON_AMT;
    ASSERT_NE(again.pool(0)->pi_servp, nullptr);
    EXPECT_EQ(again.pool(0)->pi_servp->cmpiserv_flags & marks, marks);
    // Written a second time, the line is the same.
    QELM h2{};
    h2.qelm_cmop = again.cmop;
    std::string second;
    POOL_INFO *p2 = again.pool(0);
    e = again.trapped([&] { qelm_write_cdu_1pool(&h2, nullptr, &second, p2, p2->pi_armp, nullptr, 0, 1, nullptr); });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_NE(second.find(text), std::string::npos) << second << "\n" << text;
}

TEST(WcduPoolKw, UnknownPenaltyKindRaises)
{
    ReadLine d("PREPAY_FLAG LOCKOUT NONE ;");
    YM *ymp = static_cast<YM *>(d.pool()->pi_ymp);
    ASSERT_NE(ymp, nullptr);
    const int saved = ymp->ym_vflags[2];
    ymp->ym_vflags[2] = 7;
    bool raised = false;
    d.keywords(nullptr, &raised);
    ymp->ym_vflags[2] = saved;
    EXPECT_TRUE(raised);
    EXPECT_NE(d.msg.find("QELM_WRITE_1POOL_YMP: unknown YM flag (7)"), std::string::npos) << d.msg;
}

// ---- Draws, arrears, PIK and loan status ----

struct KwRow {
    const char *keywords; // as read
    const char *written;  // after the line's terms
};

// Each line is read, written, read again and written again: the second
// text is the first (what the first reading kept, the second keeps).
void expect_fixed_point(const KwRow &r, CDU_LABEL_FCN hook = nullptr, bool loss_model = false)
{
    SCOPED_TRACE(r.keywords);
    ReadLine d(r.keywords, loss_model);
    const std::string first = d.keywords(hook);
    EXPECT_EQ(first, r.written);
    ReadLine again(first, loss_model);
    EXPECT_EQ(again.keywords(hook), first);
}

TEST(WcduPoolKw, DrawsArrearsPikAndStatusReadBack)
{
    const KwRow rows[] = {
        // Two blanks before DRAW_TERM; the maximum draw only with a term.
        {"DRAW_TERM 24 MAX_DRAW 500000", "  DRAW_TERM 24 MAX_DRAW 500000.00"},
        {"MAX_DRAW 500000", ""},
        {"ARREARAGE ( CURBAL 100 CURPMT 5 ORIG_PI 6.126 REMTERM 40 )",
         " ARREARAGE( CURBAL 100.00 CURPMT 5.00 ORIG_PI 6.13 REMTERM 40 )"},
        {"PIK ( 0.05 )", " PIK ( 0.05 )"},
        {"PIK ( 0.0525 STARTBAL 1000 )", " PIK ( 0.0525 STARTBAL 1000.00 )"},
        {"TBA BOUGHT", " TBA BOUGHT"},
        // One status by name, with the numbers its name takes.
        {"LOANSTAT 60", " LOANSTAT 60"},
        {"LOANSTAT FC 3", " LOANSTAT FC 3"},
        {"LOANSTAT SOLD_FC 2 50000 7", " LOANSTAT SOLD_FC 2 50000.00 7"},
        {"LOANSTAT SOLD_REO 2 50000 7 25.5", " LOANSTAT SOLD_REO 2 50000.00 7 25.5"},
        // A current loan's status alone is nothing.
        {"LOANSTAT 00", ""},
        // The P count of the P style (form flag 1 set: no macro).
        {"LOANSTAT 90P 4", " LOANSTAT 90P 4"},
        {"LOANSTAT 90", " LOANSTAT 90"},
    };
    for (const KwRow &r : rows) expect_fixed_point(r);
}

TEST(WcduPoolKw, ArrearsAndPikFieldsReadBack)
{
    ReadLine d("ARREARAGE ( CURBAL 100.25 CURPMT 5 ORIG_PI 6 REMTERM 40 ) PIK ( 0.0525 STARTBAL 1000 )");
    const std::string text = d.keywords();
    ReadLine again(text);
    const CMO_PISERV_INFO *a = d.pool()->pi_servp, *b = again.pool()->pi_servp;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr) << text;
    ASSERT_NE(b->cmpiserv_arrearagep, nullptr) << text;
    ASSERT_NE(b->cmpiserv_pikp, nullptr) << text;
    const auto *x = static_cast<const PI_ARREARAGE *>(a->cmpiserv_arrearagep);
    const auto *y = static_cast<const PI_ARREARAGE *>(b->cmpiserv_arrearagep);
    EXPECT_EQ(y->arrear_curbal, x->arrear_curbal);
    EXPECT_EQ(y->arrear_curpmt, x->arrear_curpmt);
    EXPECT_EQ(y->arrear_orig_pi, x->arrear_orig_pi);
    EXPECT_EQ(y->arrear_remterm, x->arrear_remterm);
    EXPECT_EQ(b->cmpiserv_pikp->pik_rate, 0.0525);
    EXPECT_EQ(b->cmpiserv_pikp->pik_start_bal, 1000.0);
}

TEST(WcduPoolKw, LoanStatusTableAndLossAmount)
{
    // Two statuses set: the table form, every row of it.
    ReadLine d("LOANSTAT 60");
    auto *ls = static_cast<PI_LOANSTAT *>(d.pool()->pi_loanstatp);
    ASSERT_NE(ls, nullptr);
    ls->pls_slots[1].lss_set = 1;
    ls->pls_slots[1].lss_value = 1;
    std::string text = d.keywords();
    EXPECT_EQ(text.rfind(" LOANSTAT TABLE NA 1 1 ", 0), 0u) << text;
    // One status counted twice is a table too.
    ls->pls_slots[1].lss_set = 0;
    ls->pls_slots[2].lss_set = 2;
    text = d.keywords();
    EXPECT_EQ(text.rfind(" LOANSTAT TABLE NA NA 2 2 ", 0), 0u) << text;

    // A loss amount the host gives on a current loan without a status.
    ReadLine plain("");
    auto hook = [](const char *key, void *item, void *) {
        if (strcmp(key, "LOSS_AMOUNT:") == 0) *static_cast<double *>(item) = 12.5;
    };
    EXPECT_EQ(plain.keywords(hook), " LOANSTAT 00 {#VERCOMP}{3.2f}{LOSS_AMOUNT 12.50}{ }");
    EXPECT_EQ(plain.pool()->pi_loanstatp, nullptr);
}

// ---- Amortisation and strip fractions ----

TEST(WcduPoolKw, AmortisationKindsReadBack)
{
    const KwRow rows[] = {
        {"AMORT MINPMT", " AMORT MINPMT"},
        {"AMORT LEVEL_PRINC", " AMORT LEVEL_PRINC"},
        {"AMORT CONSTANT_PMT ( 1500 NO_NEGAM CUR_REMTERM 120 )", " AMORT CONSTANT_PMT ( 1500.00 NO_NEGAM CUR_REMTERM 120 )"},
        // The reader gives a constant payment without a term the loan's.
        {"AMORT CONSTANT_PMT ( 1500.256 )", " AMORT CONSTANT_PMT ( 1500.26 CUR_REMTERM 355 )"},
    };
    for (const KwRow &r : rows) expect_fixed_point(r);
}

TEST(WcduPoolKw, AmortisationByHand)
{
    ReadLine d("");
    POOL_INFO *p = d.pool();
    struct Row {
        int type, noamort;
        const char *written;
    } rows[] = {
        {AMORT_NONE, 24, " AMORT NONE FOR 24"},
        {AMORT_NONE, 999, " AMORT NONE"}, // open-ended: no FOR
        {AMORT_NONE, 0, " AMORT NONE"},
        {AMORT_LEVEL_PRINC, 12, " AMORT NONE FOR 12 LEVEL_PRINC"},
        {AMORT_MINPMT, 0, " AMORT MINPMT"},
        {AMORT_REGULAR, 0, ""},
        {AMORT_CONSTANT_PMT, 0, ""}, // no constant payment
    };
    const unsigned char type0 = p->pi_amort_type;
    const int32_t noamort0 = p->pi_noamort_mos;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.written);
        p->pi_amort_type = (unsigned char)r.type;
        p->pi_noamort_mos = r.noamort;
        EXPECT_EQ(d.keywords(), r.written);
    }
    // The host's interest-only amounts: an amount before a percentage.
    p->pi_amort_type = AMORT_REGULAR;
    auto io = [](const char *key, void *item, void *) {
        if (strcmp(key, "AMORT_IO_AMT:") == 0) *static_cast<double *>(item) = 250.5;
        if (strcmp(key, "AMORT_IO_PCT:") == 0) *static_cast<double *>(item) = 0.125;
    };
    auto io_pct = [](const char *key, void *item, void *) {
        if (strcmp(key, "AMORT_IO_PCT:") == 0) *static_cast<double *>(item) = 0.125;
    };
    EXPECT_EQ(d.keywords(io), " AMORT IO_AMT 250.50 LEVEL_PMT");
    EXPECT_EQ(d.keywords(io_pct), " AMORT IO_PCT 0.12500000 LEVEL_PMT");
    p->pi_amort_type = AMORT_LEVEL_PRINC;
    p->pi_noamort_mos = 0;
    EXPECT_EQ(d.keywords(io_pct), " AMORT IO_PCT 0.12500000 LEVEL_PRINC");
    p->pi_amort_type = type0;
    p->pi_noamort_mos = noamort0;
}

// A deal schedule of ten values, 1..10, referred to by a pool six months
// from maturity: the pool's own schedule has six values, the last the sum
// of values 6 to 10 (6+7+8+9+10 = 40).
TEST(WcduPoolKw, DealScheduleFoldsIntoThePoolsLastMonth)
{
    ReadLine d("");
    CMO *c = d.deal.cmop;
    POOL_INFO *p = d.pool();
    SCHED sched{};
    sched.sched_no = 1;
    long dates[10];
    double values[10];
    for (int i = 0; i < 10; i++) {
        dates[i] = 20200101 + 100 * i;
        values[i] = i + 1.0;
    }
    sched.sched_nvals = 10;
    sched.sched_vdates = dates;
    sched.sched_vvals = values;
    SCHED *const list0 = c->cmo_vsched;
    const int n0 = c->cmo_nschedules;
    c->cmo_vsched = &sched;
    c->cmo_nschedules = 1;
    const int32_t remterm0 = p->pi_remterm;
    p->pi_amort_type = AMORT_SCHEDULE;
    p->pi_remterm = 6;
    p->pi_noamort_mos = -1;
    bool raised = false;
    const std::string text = d.keywords(nullptr, &raised);
    EXPECT_FALSE(raised) << d.msg;
    EXPECT_NE(text.find(" AMORT SCHEDULE;"), std::string::npos) << text;
    ASSERT_NE(p->pi_servp, nullptr);
    ASSERT_EQ(p->pi_servp->cmpiserv_amort_sched_n, 6);
    const double *v = p->pi_servp->cmpiserv_amort_sched;
    for (int i = 1; i <= 5; i++) EXPECT_EQ(v[i], (double)i) << i;
    EXPECT_EQ(v[6], 40.0);
    // A schedule number the deal lacks raises.
    p->pi_servp->cmpiserv_amort_sched_n = 0;
    norvasys_free(p->pi_servp->cmpiserv_amort_sched, 0, &c->cmo_sys, nullptr);
    p->pi_servp->cmpiserv_amort_sched = nullptr;
    p->pi_noamort_mos = -3;
    d.keywords(nullptr, &raised);
    EXPECT_TRUE(raised);
    EXPECT_NE(d.msg.find("Bad schedule # 3."), std::string::npos) << d.msg;
    // A balance below half a tenth of a cent writes no schedule.
    p->pi_remterm = remterm0;
    p->pi_noamort_mos = -1;
    p->pi_origbal = 0.0004;
    p->pi_factors[0] = 1.0;
    EXPECT_EQ(d.keywords(), " AMORT NONE");
    c->cmo_vsched = list0;
    c->cmo_nschedules = n0;
}

TEST(WcduPoolKw, StripFractionsKeptWhenTheGroupIsMissing)
{
    ReadLine d("");
    CMO *c = d.deal.cmop;
    POOL_INFO *p = d.pool();
    auto *own = static_cast<double *>(norvasys_sizemalloc_exact(11 * sizeof(double), &c->cmo_sys, nullptr));
    for (int i = 0; i < 11; i++) own[i] = 0.1 * i;
    p->pi_xrs_frac = own;
    const int g0 = p->pi_groupno;
    p->pi_groupno = 7; // the deal has no group 7
    bool raised = false;
    d.keywords(nullptr, &raised);
    EXPECT_TRUE(raised);
    EXPECT_EQ(p->pi_xrs_frac, own);
    EXPECT_EQ(p->pi_xrs_frac[3], 0.1 * 3);
    p->pi_groupno = g0;
}

// ---- Payment, servicing and forbearance ----

TEST(WcduPoolKw, ServicingKeywordsReadBack)
{
    const KwRow rows[] = {
        {"NON_PERFORMING DEFAULTED", " NON_PERFORMING DEFAULTED"},
        {"NON_PERFORMING DEFERRING", " NON_PERFORMING DEFERRING"},
        {"INIT_SURV_FACTOR 0.8", " INIT_SURV_FACTOR 0.8"},
        {"FULL", " FULL"},
        {"NEXT_PAYDATE 2", " NEXT_PAYDATE 2"},
        {"GPM 4.25 60 7.5", " GPM 4.25 60 7.5"},
        // The terms before a modification; a pre-modification rate equal
        // to the pool's gross rate (5.5 + 0.5) is not written.
        {"UNMODIFIED WAC 6.5 UNMODIFIED ORIGTERM 480", " UNMODIFIED WAC 6.5 UNMODIFIED ORIGTERM 480"},
        {"UNMODIFIED WAC 6", ""},
        {"TPM 3.125 24 0.5", " TPM 3.125 24 0.5"},
        {"DAYCOUNT ACTUAL360 NONE", " DAYCOUNT ACTUAL360 NONE"},
        {"DAYCOUNT ACTUAL365 NONE", " DAYCOUNT ACTUAL365 NONE"},
        {"FIRSTN_ACCRUAL_DAYS 31 30 0 ;", " FIRSTN_ACCRUAL_DAYS 31 30 0 ;"},
        {"FIRSTN_ACCRUAL_DAYS DEAL 28.5 ;", " FIRSTN_ACCRUAL_DAYS DEAL 28.5 ;"},
    };
    for (const KwRow &r : rows) expect_fixed_point(r);
    // Forbearance: 0.005 as balance counts as none.
    const KwRow forbearance[] = {
        {"FORBEARANCE_AMOUNT 500 AS_LOSS", " FORBEARANCE_AMOUNT 500 AS_LOSS"},
        {"FORBEARANCE_AMOUNT 75.25 AS_NONPBAL", " FORBEARANCE_AMOUNT 75.25 AS_NONPBAL"},
    };
    for (const KwRow &r : forbearance) expect_fixed_point(r, nullptr, true);
    // A guarded form the reader of this test does not expand.
    ReadLine d("CLUSTER_INDEPENDENT");
    EXPECT_EQ(d.keywords(), " {#VERCOMP}{3.4c2}{CLUSTER_INDEPENDENT}{}");
}

TEST(WcduPoolKw, ServicingTextsByHand)
{
    ReadLine d("");
    POOL_INFO *p = d.pool();
    CMO_PISERV_INFO *const serv0 = p->pi_servp;
    CMO *c = d.deal.cmop;
    struct Row {
        double as_loss, as_bal, total;
        int method, deal_default, nonperf;
        unsigned char form_flags;
        const char *written;
    } rows[] = {
        // 0.005 as balance counts as none.
        {500, 0.005, 0, 0, 2, 0, 1, " FORBEARANCE_AMOUNT 500 AS_LOSS"},
        // Both amounts: readers from 3.4C take both, older ones the balance (untrimmed).
        {500, 200.5, 0, 0, 2, 0, 1,
         " {#VERCOMP}{3.4C}{FORBEARANCE_AMOUNT 500 AS_LOSS 200.5 AS_NONPBAL}{FORBEARANCE_AMOUNT 200.50 AS_NONPBAL}"},
        // A plain amount whose treatment is not the deal's default is guarded whole.
        {0, 0, 300, 1, 0, 0, 1, " {#VERCOMP}{3.3H}{FORBEARANCE_AMOUNT 300 AS_LOSS}{}"},
        {0, 0, 300, 2, 1, 0, 1, " {#VERCOMP}{3.3H}{FORBEARANCE_AMOUNT 300 AS_NONPBAL}{}"},
        // Else only the treatment is guarded.
        {0, 0, 300, 2, 2, 0, 1, " FORBEARANCE_AMOUNT 300 {#VERCOMP}{3.3H}{AS_NONPBAL}{}"},
        {0, 0, 300.5, 0, 2, 0, 1, " FORBEARANCE_AMOUNT 300.5"},
        // A treatment without an amount.
        {0, 0, 0.005, 1, 2, 0, 1, " {#VERCOMP}{3.3H}{FORBEARANCE_AMOUNT AS_LOSS}{}"},
        // Non-performing kinds through the macro (form flag 1 clear).
        {0, 0, 0, 0, 0, 2, 0, " {#NON_PERFORMING}{DEFAULTED}"},
        {0, 0, 0, 0, 0, 3, 0, " {#NON_PERFORMING}{DEFERRING}"},
        {0, 0, 0, 0, 0, 4, 1, " NON_PERFORMING UNKNOWN_NONPERF_TYPE"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.written);
        CMO_PISERV_INFO serv{};
        serv.cmpiserv_pmts_per_year = 12;
        serv.cmpiserv_forbear_as_loss = r.as_loss;
        serv.cmpiserv_forbear_as_nonpbal = r.as_bal;
        serv.cmpiserv_forbear_total = r.total;
        serv.cmpiserv_forbear_method = (unsigned char)r.method;
        serv.cmpiserv_nonperf_type = r.nonperf;
        c->cmo_forbearance_treatment = (unsigned char)r.deal_default;
        p->pi_servp = &serv;
        std::string out;
        auto e = d.deal.trapped([&] { qelm_write_cdu_1pool(&d.handle, nullptr, &out, p, nullptr, nullptr, 0, r.form_flags, nullptr); });
        p->pi_servp = serv0;
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(after_terms(out), r.written);
    }
    c->cmo_forbearance_treatment = 0;
}

TEST(WcduPoolKw, HostAnswersOfThePaymentStretch)
{
    ReadLine d("NON_PERFORMING DEFERRING");
    auto hook = [](const char *key, void *item, void *) {
        if (strcmp(key, "DEFERINT:") == 0) *static_cast<double *>(item) = 12.5;
        if (strcmp(key, "UNMODIFIED_WAC:") == 0) *static_cast<double *>(item) = 6.25;
        if (strcmp(key, "UNMODIFIED_ORIGTERM:") == 0) *static_cast<int *>(item) = 480;
        if (strcmp(key, "ARM_PREMOD_WAC:") == 0) *static_cast<double *>(item) = 4.5;
        if (strcmp(key, "ADDL_FORBEARANCE_TREATMENT:") == 0) *static_cast<int *>(item) = 2;
    };
    // The DEFERINT amount keeps its two decimals; with no amount the
    // additional method carries the keyword.
    EXPECT_EQ(d.keywords(hook), " NON_PERFORMING DEFERRING DEFERINT 12.50 UNMODIFIED WAC 6.25 UNMODIFIED ORIGTERM 480"
                                " ARM_PREMOD_WAC 4.5 {#VERCOMP}{3.4C}{FORBEARANCE_AMOUNT ADDL_FORBEARANCE_METHOD AS_NONPBAL}{}");
}

// ---- ARM and step-up terms ----

TEST(WcduPoolKw, StepUpScheduleReadsBack)
{
    expect_fixed_point({"STEPUP 0.125 12 NEXTSTEP 0.25 24", " STEPUP 0.12500 12  NEXTSTEP 0.25000 24 "});
}

TEST(WcduPoolKw, ArmKeywordsOfAStepUpRecord)
{
    ReadLine d("");
    POOL_INFO *p = d.pool();
    int32_t months[1] = {12};
    double incr[1] = {0.125};
    STEPUP_INFO up{};
    up.stepup_nsteps = 1;
    up.stepup_vmonths = months;
    up.stepup_vincr = incr;
    PI_ARM arm{};
    arm.arm_indexno = -1;
    arm.arm_stepupp = &up;
    arm.arm_origrate = 0.5;
    const double fee0 = p->pi_servfee;
    p->pi_servfee = 0.25;
    auto write = [&](PI_ARM *a, bool *raised = nullptr) {
        std::string out;
        auto e = d.deal.trapped([&] { qelm_write_cdu_1pool(&d.handle, nullptr, &out, p, a, nullptr, 0, 1, nullptr); });
        if (raised) *raised = e.raised;
        else EXPECT_FALSE(e.raised) << e.msg;
        d.msg = e.msg;
        return out;
    };
    // An original rate of 0.5 over a fee of 0.25: net for a deal of
    // category 0, gross for category 2.
    std::string out = write(&arm);
    EXPECT_NE(out.find(" STEPUP 0.12500 12  ORIGRATE 0.25"), std::string::npos) << out;
    d.handle.qelm_deal_category = 2;
    out = write(&arm);
    EXPECT_NE(out.find(" STEPUP 0.12500 12  ORIGRATE 0.5"), std::string::npos) << out;
    d.handle.qelm_deal_category = 0;
    // Not above the fee: only the gross categories write it.
    arm.arm_origrate = 0.2;
    EXPECT_EQ(write(&arm).find("ORIGRATE"), std::string::npos);
    arm.arm_origrate = 0.0;
    // Caps, recast and the negative-amortisation action.
    arm.arm_pmtcap = 7.5;
    arm.arm_pmtfloor = 7.5; // equal to the cap: not written
    arm.arm_init_percap = 2.0;
    arm.arm_init_resetper = 6;
    arm.arm_teaser = 1;
    arm.arm_init_recast = 60;
    arm.arm_recast = 12;
    arm.arm_negam_limit_action = 1;
    out = write(&arm);
    EXPECT_NE(out.find(" STEPUP 0.12500 12  PMTCAP 7.5 INIT_PERCAP 2 INIT_RESETPER 6 TEASER INIT_RECAST 60 RECAST 12"
                       " NEGAM_LIMIT_ACTION IO"),
              std::string::npos)
        << out;
    // A sub-pool ends the record: the period after it (a later ARM
    // period, and a stage after that) is not written.
    PI_ARM later{};
    later.arm_start_month = 20;
    PI_ARM stage{};
    CMO_PISERV_INFO stage_serv{};
    stage.arm_start_month = 30;
    stage.arm_servp = &stage_serv;
    later.arm_next = &stage;
    arm.arm_next = &later;
    arm.arm_subpool[0] = 0.5;
    arm.arm_subpool[1] = 5.0;
    arm.arm_subpool[2] = 0.25;
    out = write(&arm);
    EXPECT_NE(out.find(" SUBPOOL 0.500000000000 5.000000000 0.250000000"), std::string::npos) << out;
    EXPECT_EQ(out.find("NEXTARM"), std::string::npos) << out;
    EXPECT_EQ(out.find("NEXTSTAGE"), std::string::npos) << out;
    p->pi_servfee = fee0;
}

// The ARM clause of an indexed loan, and its later periods: read, written,
// read again, written again (the same text). The pool's fee is not part of
// the rates here (agency FNMA, deal category 0).
TEST(WcduPoolKw, ArmClausesReadBack)
{
    const KwRow rows[] = {
        // Margin, months to reset and frequency for rate and payment, life
        // cap, reset cap, life floor, negative-amortisation limit, look-back.
        {"ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45", " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45"},
        // A reset floor of its own after a colon; one equal to the cap is
        // the reader's default and is left out.
        {"ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 : 1.5 1 125 45", " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 : 1.5 1 125 45"},
        {"ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 : 2 1 125 45", " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45"},
        // A multiplier within 1e-9 of 1 is none; another one is written
        // with five decimals.
        {"ARM 1.0000000005 * LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45", " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45"},
        {"ARM 0.75 * LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45", " ARM 0.75000 * LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45"},
        // The keywords after the clause.
        {"ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 PMTCAP 7.5 INIT_PERCAP 1.5 TEASER",
         " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 PMTCAP 7.5 INIT_PERCAP 1.5 TEASER"},
        // A later period: its start month, index and compact terms (no
        // reset floor), then its own keywords.
        {"ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 NEXTARM 13 LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 INIT_PERCAP 0.5",
         " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 NEXTARM 13 LIBOR_1MO 2 1 12 1 12 5 1 1 125 45 INIT_PERCAP 0.5"},
    };
    for (const KwRow &r : rows) expect_fixed_point(r);
}

// A stage (an ARM period with servicing terms of its own) comes after the
// call protection, dated; read back, it starts in the same month with the
// same terms.
TEST(WcduPoolKw, ArmStagesReadBack)
{
    // Updated in June 2020: the stage dated in that calendar.
    const int64_t june2020 = 20200601;
    ReadLine d("FREQ Q DAYCOUNT ACTUAL360 ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 PREPAY_FLAG LOCKOUT NONE ;"
               " NEXTSTAGE 13 ARM LIBOR_3MO 2.25 1 12 1 12 5 1 1 125 45",
               false, june2020);
    d.handle.qelm_cdu_yymm = 2006;
    const std::string text = d.keywords();
    const size_t stage = text.find(" NEXTSTAGE ");
    ASSERT_NE(stage, std::string::npos) << text;
    EXPECT_LT(text.find(" PREPAY_FLAG LOCKOUT NONE ;"), stage) << text;
    // The stage's own payment frequency and day count, taken over from the
    // pool; without a business-day rule the stage's is NONE.
    EXPECT_NE(text.find(" ARM  LIBOR_3MO 2.25 1 12 1 12 5 1 1 125 45 FREQ Q DAYCOUNT ACTUAL360 NONE", stage), std::string::npos)
        << text;
    ReadLine again(text, false, june2020);
    const PI_ARM *a = d.pool()->pi_armp->arm_next;
    ASSERT_NE(again.pool()->pi_armp, nullptr) << text;
    const PI_ARM *b = again.pool()->pi_armp->arm_next;
    ASSERT_NE(b, nullptr) << text;
    EXPECT_NE(b->arm_servp, nullptr);
    EXPECT_EQ(b->arm_start_month, a->arm_start_month);
    EXPECT_EQ(b->arm_indexno, a->arm_indexno);
    EXPECT_EQ(b->arm_margin, 2.25);
    again.handle.qelm_cdu_yymm = d.handle.qelm_cdu_yymm;
    EXPECT_EQ(again.keywords(), text);
}

// A collateral-trading update of a CDO deal dates the first reset and
// syncs the payment reset to it; its reset cap stays open (999) and it has
// no negative-amortisation limit. Read back in the same calendar, the
// reset comes in the same month.
TEST(WcduPoolKw, ArmClauseOfACollateralTradingUpdate)
{
    const int64_t june2020 = 20200601;
    ReadLine d("ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45", false, june2020);
    CMO *c = d.deal.cmop;
    c->cmo_deal_type = 19;
    c->cmo_cdo_flag = 2;
    d.handle.qelm_cduqa_type = 6;
    d.handle.qelm_cdu_yymm = 2006;
    // The rate terms alone: the rest of such a line is written elsewhere.
    std::string text;
    WCDU_POOL_LINE pl{};
    pl.pl_qelmp = &d.handle;
    pl.pl_textp = &text;
    pl.pl_pip = d.pool();
    pl.pl_armp = d.pool()->pi_armp;
    auto e = d.deal.trapped([&] { wcdu_pool_arm_terms(&pl); });
    EXPECT_FALSE(e.raised) << e.msg;
    c->cmo_deal_type = 0;
    c->cmo_cdo_flag = 0;
    ASSERT_EQ(text.rfind(" ARM LIBOR_1MO 2.5 ", 0), 0u) << text;
    const std::string tail = " 12 SYNC_INT 11.5 999 1 0 45";
    const size_t at = text.find(tail);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string date = text.substr(19, at - 19);
    ASSERT_EQ(date.size(), 10u) << text;
    EXPECT_EQ(date[2], '/');
    EXPECT_EQ(date[5], '/');
    ReadLine again(text, false, june2020);
    const PI_ARM *b = again.pool()->pi_armp;
    ASSERT_NE(b, nullptr) << text;
    EXPECT_EQ(b->arm_nmos_till_reset, 3) << text;
    EXPECT_EQ(b->arm_resetper, 12);
    EXPECT_EQ(b->arm_nmos_till_pmt_reset, 3);
    EXPECT_EQ(b->arm_pmt_resetper, 12);
    EXPECT_EQ(b->arm_life_cap, 11.5);
    EXPECT_EQ(b->arm_lookback, 45);
}

// The look-back name follows the index unless it is the reader's own.
TEST(WcduPoolKw, ArmLookbackNames)
{
    struct Row {
        const char *name;
        bool written;
    };
    const Row rows[] = {{"NONAME", false}, {"LOOKBK3", false}, {"NONAME2", true}, {"", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ReadLine d("ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45");
        PI_ARM *a = d.pool()->pi_armp;
        ASSERT_NE(a, nullptr);
        snprintf(a->arm_index_subname, sizeof a->arm_index_subname, "%s", r.name);
        const std::string text = d.keywords();
        if (r.written) EXPECT_EQ(text.rfind(std::string(" ARM LIBOR_1MO(\"") + r.name + "\") 2.5 3 12", 0), 0u) << text;
        else EXPECT_EQ(text.rfind(" ARM LIBOR_1MO 2.5 3 12", 0), 0u) << text;
    }
}

// ---- Loan data and reference assets ----

TEST(WcduPoolKw, LoanDataReadsBack)
{
    expect_fixed_point({"COMMERCIAL_OP \"NOI\" 1500 \"BDCENTER\" \"LON\" ;",
                        " COMMERCIAL_OP \"NOI\" 1500 \"BDCENTER\" \"LON\" ; BUSINESS_CENTER LON"});
}

TEST(WcduPoolKw, ReferenceAssetMustComeEarlier)
{
    collattest::CollatDeal deal;
    auto e = deal.section("M A FNMA 00 5.5 0.95 10000000 0.5 0.25 355:5 355:5 360 COMMERCIAL_OP \"REF_ASSET_NAME\" \"B\" ;\n"
                          "M B FNMA 00 5.5 0.95 10000000 0.5 0.25 355:5 355:5 360 COMMERCIAL_OP \"REF_ASSET_NAME\" \"A\""
                          " \"REFPCT\" 40 ;\n");
    ASSERT_FALSE(e.raised) << e.msg;
    QELM h{};
    h.qelm_cmop = deal.cmop;
    auto write = [&](POOL_INFO *p) {
        std::string out;
        auto r = deal.trapped([&] { qelm_write_cdu_1pool(&h, nullptr, &out, p, nullptr, nullptr, 0, 1, nullptr); });
        EXPECT_FALSE(r.raised) << r.msg;
        return after_terms(out);
    };
    // A names B, which comes later: unknown. B names A with a share of 40.
    EXPECT_EQ(write(deal.pool(0)), " COMMERCIAL_OP \"REF_ASSET_NAME\" \"B\" ; REF_PNUM UNKNOWN");
    EXPECT_EQ(write(deal.pool(1)), " COMMERCIAL_OP \"REF_ASSET_NAME\" \"A\" \"REFPCT\" 40 ; REF_PNUM A REF_PCT 40.00000000");
    ASSERT_NE(deal.pool(1)->pi_servp, nullptr);
    EXPECT_EQ(deal.pool(1)->pi_servp->cmpiserv_ref_pip, deal.pool(0));
    // A share of exactly 100 is not written.
    deal.pool(1)->pi_servp->cmpiserv_ref_pct = 100.0;
    deal.pool(1)->pi_loanattrp->loanattr_loandata->ld_next->ld_value = 100.0;
    EXPECT_EQ(write(deal.pool(1)), " COMMERCIAL_OP \"REF_ASSET_NAME\" \"A\" \"REFPCT\" 100 ; REF_PNUM A");
}

// ---- Reverse mortgages ----

const char *const kReverse = "REVERSE_MORTGAGE( TYPE \"HECM\" MIP_RATE 0.5 SERVICING_FEE 35 SCHED_PMT_TERM 120 SCHED_PMT 500"
                             " MAX_CLAIM_AMOUNT 200000 PRINCIPAL_LIMIT 0 AVAILABLE_LOC 50000 GROWTH_RATE 0.25 )";

TEST(WcduPoolKw, ReverseMortgageReadsBack)
{
    // Each keyword is followed by a blank and the value's own leading blank.
    expect_fixed_point({kReverse, " REVERSE_MORTGAGE( TYPE \"HECM\" MIP_RATE  0.50000000 SERVICING_FEE  35.00 SCHED_PMT_TERM 120"
                                  " SCHED_PMT  500.00 MAX_CLAIM_AMOUNT  200000.00 PRINCIPAL_LIMIT  0.00 AVAILABLE_LOC  50000.00"
                                  " GROWTH_RATE  0.25000000 )"});
}

TEST(WcduPoolKw, ReverseMortgageScaledAndInitialValues)
{
    ReadLine d(kReverse);
    CMO_PISERV_INFO *sp = d.pool()->pi_servp;
    ASSERT_NE(sp, nullptr);
    ASSERT_NE(sp->cmpiserv_rmlp, nullptr);
    PI_RML *r = sp->cmpiserv_rmlp;
    // At a survival scale of 2 the amounts double, trailing zeros gone;
    // an unset principal limit is not written.
    sp->cmpiserv_init_surv_scale = 2.0;
    r->rml_principal_limit = -1.0;
    std::string text = d.keywords();
    EXPECT_NE(text.find(" SCHED_PMT  1000 MAX_CLAIM_AMOUNT  400000 AVAILABLE_LOC  100000 GROWTH_RATE"), std::string::npos) << text;
    EXPECT_EQ(text.find("PRINCIPAL_LIMIT"), std::string::npos) << text;
    sp->cmpiserv_init_surv_scale = 0.0;
    // The initial period's length and values go to readers from 3.3E.
    PI_RML init = *r;
    init.rml_initp = nullptr;
    init.rml_sched_pmt = 250.0;
    init.rml_avail_loc = -999.0;
    r->rml_init_per_len = 12;
    r->rml_initp = &init;
    text = d.keywords();
    r->rml_initp = nullptr;
    EXPECT_NE(text.find(" GROWTH_RATE  0.25000000 {#VERCOMP}{3.3E}{INIT_PER_LEN 12}{} {#VERCOMP}{3.3E}{SCHED_PMT INIT  250.00}{} )"),
              std::string::npos)
        << text;
}

TEST(WcduPoolKw, PaymentFormulasAndTheSurvivalScale)
{
    ReadLine d("CURPMT (100); ADDL_PMT (5); AMORT FORMULA (7);");
    CMO_PISERV_INFO *sp = d.pool()->pi_servp;
    ASSERT_NE(sp, nullptr);
    // The reader keeps a constant current payment as the number. Without a
    // scale the formulas as they are; a scale of 1 is none.
    EXPECT_EQ(d.keywords(), " CURPMT 100.00 ADDL_PMT (5); AMORT FORMULA (7);");
    sp->cmpiserv_init_surv_scale = 1.0;
    EXPECT_EQ(d.keywords(), " CURPMT 100.00 ADDL_PMT (5); AMORT FORMULA (7);");
    // A scale of 2 multiplies each, the payment trimmed (the survival
    // factor, 1 times 2, is written too).
    sp->cmpiserv_init_surv_scale = 2.0;
    EXPECT_EQ(d.keywords(), " INIT_SURV_FACTOR 2 CURPMT 200 ADDL_PMT ((5) * 2); AMORT FORMULA ((7) * 2);");
    sp->cmpiserv_init_surv_scale = 0.0;
    // A revenue loan: older readers get lockouts and interest only.
    ReadLine r("");
    r.pool()->pi_category = 14;
    EXPECT_EQ(r.keywords(), " {#VERCOMP}{3.3B}{CATEGORY REVENUE}{DEFAULT_LOCKOUT_WHEN (1); PREPAY_LOCKOUT_WHEN (1); IO}");
    r.pool()->pi_category = 0;
}

TEST(WcduPoolKw, DrawingToMaturityWritesTheMaturityDate)
{
    ReadLine d("DRAW_TERM 24 MAX_DRAW 500000");
    auto hook = [](const char *key, void *item, void *) {
        if (strcmp(key, "DRAWTERM_TO_MATURITY:") == 0) *static_cast<int *>(item) = 1;
    };
    // Seen from the update month June 2020, which counts as the first of
    // the 355 months left, the loan matures in December 2049 (June 2020 +
    // 354 months = 29 years 6 months).
    CMO *c = d.deal.cmop;
    const int64_t latest0 = c->cmo_latest_cdu_date;
    c->cmo_closing_sched_case_12 = 1;
    d.handle.qelm_cdu_yymm = 2006;
    const std::string text = d.keywords(hook);
    c->cmo_closing_sched_case_12 = 0;
    EXPECT_EQ(c->cmo_latest_cdu_date, latest0);
    ASSERT_EQ(text.rfind(" DRAW_TERM ", 0), 0u) << text;
    ASSERT_GE(text.size(), 21u) << text;
    EXPECT_EQ(text.substr(11, 2), "12") << text;
    EXPECT_EQ(text.substr(16, 5), "/2049") << text;
    EXPECT_EQ(text.substr(21), " MAX_DRAW 500000.00") << text;
}

// ---- Student loans ----

TEST(WcduPoolKw, StudentLoanGroupsStatusesByValue)
{
    ReadLine d("STUDENT_LOAN( STATUS \"REPAY\" RESET_PERIOD 3 MARGIN ( S 0.02 G 0.02 D 0.03 F 0.02 R 0.03 )"
               " NMON_SINCE_REPAY 12 GUAR_PCT 98:97 )");
    const std::string text = d.keywords();
    // Margins 0.02, 0.02, 0.03, 0.02, 0.03: the groups SGF and DR.
    EXPECT_EQ(text.rfind(" STUDENT_LOAN( STATUS \"REPAY\" NMON_SINCE_REPAY 12", 0), 0u) << text;
    // The reader's default rate cap is 999; its deferral flags are YES
    // before repayment.
    EXPECT_NE(text.find(" RESET_PERIOD 3 MARGIN( SGF 0.02 DR 0.03 ) RATECAP( SGDFR 999 ) ISP NO SAP NO"), std::string::npos)
        << text;
    // Both percentages, each "%8g".
    EXPECT_NE(text.find(" GUAR_PCT       98:      97"), std::string::npos) << text;
    // The principal-deferral flags stay guarded in either form.
    EXPECT_NE(text.find(" INT_DEFER_FLAG( SGDF YES R NO ) {#VERCOMP}{3.4c}{ PRN_DEFER_FLAG( SGDF YES R NO )}{}"), std::string::npos)
        << text;
    // Read again as a reader from 3.4c takes it (the guard's first text):
    // the same margins, status and months since repayment.
    std::string current = text;
    const std::string open = " {#VERCOMP}{3.4c}{", close = "}{}";
    const size_t at = current.find(open);
    ASSERT_NE(at, std::string::npos);
    current.erase(current.find(close, at), close.size());
    current.replace(at, open.size(), "");
    ReadLine again(current);
    const CMO_PISERV_INFO *sp = again.pool()->pi_servp;
    ASSERT_NE(sp, nullptr) << text;
    const auto *t = static_cast<const PI_STL *>(sp->cmpiserv_stlp);
    ASSERT_NE(t, nullptr) << text;
    const double margins[5] = {0.02, 0.02, 0.03, 0.02, 0.03};
    for (int i = 0; i < 5; i++) EXPECT_EQ(t->pistl_margin[i], margins[i]) << i;
    EXPECT_EQ(t->pistl_status, STL_REPAY);
    EXPECT_EQ(t->pistl_nmon_to_repay, -12);
    EXPECT_EQ(t->pistl_guar_pct2, 97.0);
    EXPECT_EQ(again.keywords(), text);
    EXPECT_EQ(text.find("NMON_TO_REPAY"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), " )") << text;
}

// The index terms of a student loan by index name, grouped by status as
// the other per-status values are; a SAP loan's index is the reader's
// default (CMT_3MO) for every status.
TEST(WcduPoolKw, StudentLoanIndexNames)
{
    ReadLine d("STUDENT_LOAN( STATUS \"REPAY\" RESET_PERIOD 3 INDEXTYPE ( SGF \"LIBOR_1MO\" DR \"LIBOR_3MO\" )"
               " MARGIN 0.02 SAP YES SAP_MARGIN 0.015 )");
    const std::string text = d.keywords();
    EXPECT_NE(text.find(" RESET_PERIOD 3 INDEXTYPE( SGF \"LIBOR_1MO\" DR \"LIBOR_3MO\" ) MARGIN( SGDFR 0.02 )"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" SAP YES"), std::string::npos) << text;
    EXPECT_NE(text.find(" SAP_INDEXTYPE( SGDFR \"CMT_3MO\" )"), std::string::npos) << text;
    // The index terms ride in the group: the ARM record the reader made of
    // them is not written a second time as an ARM clause.
    EXPECT_EQ(text.find(" ARM "), std::string::npos) << text;
    // Read again (as a reader from 3.4c takes the guarded flags): the same
    // index numbers for every status.
    std::string current = text;
    const std::string open = " {#VERCOMP}{3.4c}{", close = "}{}";
    const size_t at = current.find(open);
    ASSERT_NE(at, std::string::npos);
    current.erase(current.find(close, at), close.size());
    current.replace(at, open.size(), "");
    ReadLine again(current);
    const auto *a = static_cast<const PI_STL *>(d.pool()->pi_servp->cmpiserv_stlp);
    ASSERT_NE(again.pool()->pi_servp, nullptr) << text;
    const auto *b = static_cast<const PI_STL *>(again.pool()->pi_servp->cmpiserv_stlp);
    ASSERT_NE(b, nullptr) << text;
    for (int s = 0; s < 5; s++) {
        SCOPED_TRACE(s);
        EXPECT_EQ(b->pistl_indextype[s], a->pistl_indextype[s]);
        EXPECT_EQ(b->pistl_sap_indextype[s], a->pistl_sap_indextype[s]);
    }
    EXPECT_EQ(again.keywords(), text);
}

TEST(WcduPoolKw, StudentLoanWithoutResetPeriodIsIncomplete)
{
    ReadLine d("STUDENT_LOAN( STATUS \"REPAY\" MARGIN 0.02 )");
    d.deal.cmop->cmo_closing_sched_case_12 = 1;
    bool raised = false;
    d.keywords(nullptr, &raised);
    d.deal.cmop->cmo_closing_sched_case_12 = 0;
    EXPECT_TRUE(raised);
    EXPECT_NE(d.msg.find("QELM_WRITE_1POOL_STL: Incomplete STL arm info on loan L. Check dataconn for \"SL_RESET_PERIOD\" "
                         "\"SL_INDEXTYPE\" and \"SL_MARGIN\""),
              std::string::npos)
        << d.msg;
}

TEST(WcduPoolKw, BusinessIncomeLeasesAndExpenses)
{
    ReadLine d("");
    POOL_INFO *p = d.pool();
    CMO_PISERV_INFO *const serv0 = p->pi_servp;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_pmts_per_year = 12;
    PI_WB_LEASE second{};
    second.lease_origterm = PI_NOT_SET_INT;
    second.lease_remterm = 30; // a later lease: no REMTERM
    second.lease_offterm = 2;
    second.lease_curpmt = 1250.5;
    PI_WB_LEASE first{};
    first.lease_next = &second;
    first.lease_remterm = 24;
    first.lease_origterm = 60;
    first.lease_curpmt = 1000.0;
    first.lease_pmtcalc_period = 12;
    char rent[] = "RENT", parking[] = "PARKING", tax[] = "TAX";
    PI_WB_INCOME none{};
    none.inc_name = parking;
    none.inc_kind = 2; // leases, but none given: the name only
    PI_WB_INCOME leases{};
    leases.inc_next = &none;
    leases.inc_name = rent;
    leases.inc_kind = 2;
    leases.inc_leases = &first;
    PI_WB_EXPENSE expense{};
    expense.exp_name = tax;
    expense.exp_flags = 1;
    PI_WB wb{};
    wb.wb_incomes = &leases;
    wb.wb_expenses = &expense;
    serv.cmpiserv_wbp = &wb;
    p->pi_servp = &serv;
    std::string out;
    auto e = d.deal.trapped([&] { qelm_write_cdu_1pool(&d.handle, nullptr, &out, p, nullptr, nullptr, 0, 1, nullptr); });
    p->pi_servp = serv0;
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(after_terms(out), " INCOME \"RENT\" LEASE ( REMTERM 24 ORIGTERM 60 OFFTERM 0 CURPMT 1000 PMTCALC_PERIOD 12 ) "
                                "NEXT_LEASE ( OFFTERM 2 CURPMT 1250.5 )  INCOME \"PARKING\"  EXPENSE \"TAX\" PAY_BY_DEAL ");
}

} // namespace

namespace {

// ---- Forms the reader takes that a line writes back ----

// A bond day count: BOND goes before the method; a bond rule without a
// method of its own writes none.
TEST(WcduPoolKw, BondDayCountsReadBack)
{
    const KwRow rows[] = {
        {"DAYCOUNT BOND ACTUAL360 NONE", " DAYCOUNT BOND ACTUAL360 NONE"},
        {"DAYCOUNT BOND 30360 NONE", " DAYCOUNT BOND 30360 NONE"},
        {"DAYCOUNT BOND NONE", " DAYCOUNT BOND NONE"},
    };
    for (const KwRow &r : rows) expect_fixed_point(r);
    ReadLine d("DAYCOUNT BOND ACTUAL365 NONE");
    ReadLine again(d.keywords());
    ASSERT_NE(again.pool()->pi_servp, nullptr);
    const DAYCOUNT *b = again.pool()->pi_servp->cmpiserv_daycountp;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->daycount_bond, 1);
    EXPECT_EQ(b->daycount_method, DAYCOUNT_ACTUAL365);
}

// A per-period day count is written as runs of its periods closed by ";",
// then the business-day rule; a run that a change closes carries "for" and
// its length when it is two periods or more, and the first run always
// does (the reader takes a list only with FOR after its first method).
// Each reads back to the same methods by period.
TEST(WcduPoolKw, PerPeriodDayCountsReadBack)
{
    struct Row {
        const char *keywords, *written;
        std::vector<int> methods; // periods 1 ..
    };
    const int A360 = DAYCOUNT_ACTUAL360, A365 = DAYCOUNT_ACTUAL365, T360 = DAYCOUNT_30360;
    const Row rows[] = {
        {"DAYCOUNT ACTUAL360 FOR 5 30360 ; NONE", " DAYCOUNT ACTUAL360 for 5 30360 ; NONE", {A360, A360, A360, A360, A360, T360}},
        {"DAYCOUNT ACTUAL360 FOR 1 30360", " DAYCOUNT ACTUAL360 for 1 30360 ; NONE", {A360, T360}},
        {"DAYCOUNT 30360 FOR 2 ACTUAL365 ACTUAL360 FOR 3 ACTUAL365 ; NONE",
         " DAYCOUNT 30360 for 2 ACTUAL365 ACTUAL360 for 3 ACTUAL365 ; NONE", {T360, T360, A365, A360, A360, A360, A365}},
        {"DAYCOUNT BOND ACTUAL365 FOR 3 ACTUAL360 ; NONE", " DAYCOUNT BOND ACTUAL365 for 3 ACTUAL360 ; NONE", {A365, A365, A365, A360}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.keywords);
        ReadLine d(r.keywords);
        const std::string first = d.keywords();
        EXPECT_EQ(first, r.written);
        ReadLine again(first);
        EXPECT_EQ(again.keywords(), first);
        ASSERT_NE(again.pool()->pi_servp, nullptr);
        const DAYCOUNT *dc = again.pool()->pi_servp->cmpiserv_daycountp;
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(dc->daycount_method, DAYCOUNT_VECTOR);
        ASSERT_EQ(dc->daycount_nvect, (int)r.methods.size());
        EXPECT_EQ(std::vector<int>(dc->daycount_vmethods + 1, dc->daycount_vmethods + 1 + dc->daycount_nvect), r.methods);
    }
}

// A stage takes one day-count method: a per-period rule there is refused,
// as the reader refuses it after NEXTSTAGE.
TEST(WcduPoolKw, StageWithPerPeriodDayCountRaises)
{
    const int64_t june2020 = 20200601;
    ReadLine d("ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 NEXTSTAGE 13 ARM LIBOR_3MO 2.25 1 12 1 12 5 1 1 125 45"
               " DAYCOUNT ACTUAL360 NONE",
               false, june2020);
    d.handle.qelm_cdu_yymm = 2006;
    PI_ARM *stage = d.pool()->pi_armp->arm_next;
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(stage->arm_servp, nullptr);
    DAYCOUNT *dc = stage->arm_servp->cmpiserv_daycountp;
    ASSERT_NE(dc, nullptr);
    EXPECT_NE(d.keywords().find(" NEXTSTAGE "), std::string::npos);
    int methods[3] = {DAYCOUNT_ACTUAL360, DAYCOUNT_ACTUAL360, DAYCOUNT_30360};
    const signed char m0 = dc->daycount_method;
    dc->daycount_method = DAYCOUNT_VECTOR;
    dc->daycount_nvect = 2;
    dc->daycount_vmethods = methods;
    bool raised = false;
    d.keywords(nullptr, &raised);
    dc->daycount_method = m0;
    dc->daycount_nvect = 0;
    dc->daycount_vmethods = nullptr;
    EXPECT_TRUE(raised);
    EXPECT_NE(d.msg.find("DAYCOUNT vector could not be combined with NEXTSTAGE"), std::string::npos) << d.msg;
}

// A step-up record without a schedule writes its own step: the rate, and
// the month of its payment reset in the pool's age scale (reset in 8
// months at age 5: month 8 + 5 - 1 = 12), which reads back as a
// one-step schedule.
TEST(WcduPoolKw, StepUpRecordWithoutStepsWritesItsStep)
{
    ReadLine d("");
    POOL_INFO *p = d.pool();
    ASSERT_EQ(p->pi_wala, 5);
    PI_ARM arm{};
    arm.arm_indexno = -1;
    arm.arm_gross_rate = 0.375;
    arm.arm_nmos_till_pmt_reset = 8;
    std::string out;
    auto e = d.deal.trapped([&] { qelm_write_cdu_1pool(&d.handle, nullptr, &out, p, &arm, nullptr, 0, 1, nullptr); });
    ASSERT_FALSE(e.raised) << e.msg;
    const std::string text = after_terms(out);
    EXPECT_EQ(text.rfind(" STEPUP 0.37500 12 ", 0), 0u) << text;
    ReadLine again(text);
    const PI_ARM *b = again.pool()->pi_armp;
    ASSERT_NE(b, nullptr) << text;
    const auto *up = static_cast<const STEPUP_INFO *>(b->arm_stepupp);
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(up->stepup_nsteps, 1);
    EXPECT_EQ(up->stepup_vmonths[0], 12);
    EXPECT_EQ(up->stepup_vincr[0], 0.375);
    EXPECT_EQ(b->arm_gross_rate, 0.375);
    EXPECT_EQ(b->arm_nmos_till_pmt_reset, 8);
}

// An address given after the state goes back there; with a street or a
// city the address is theirs and only they are written.
TEST(WcduPoolKw, AddressAfterTheStateReadsBack)
{
    const KwRow rows[] = {
        {"STATE \"12 MAIN ST, SPRINGFIELD\" NY 10017", " STATE \"12 MAIN ST, SPRINGFIELD\" NY 10017"},
        {"STATE \"12 MAIN ST\" NJ", " STATE \"12 MAIN ST\" NJ"},
        {"STATE NY ADDRESS \"12 MAIN ST\" CITY \"ALBANY\"", " STATE NY CITY \"ALBANY\" ADDRESS \"12 MAIN ST\""},
    };
    for (const KwRow &r : rows) expect_fixed_point(r);
    ReadLine d("STATE \"12 MAIN ST\" NJ");
    ReadLine again(d.keywords());
    ASSERT_NE(again.pool()->pi_loanattrp, nullptr);
    EXPECT_STREQ(again.pool()->pi_loanattrp->loanattr_address, "12 MAIN ST");
    EXPECT_STREQ(again.pool()->pi_state, "NJ");
}

} // namespace
