// Whole pool lines: golden lines of pools made in code (printf widths
// counted in the comments), lines read by the collateral reader, written and
// read again, the keywords of a plain loan, swap rates by formula, and
// promissory notes continuing their owner's line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "support/collat_fixture.h"
#include "sys/compdate.h"
#include "support/deal_record.h"

namespace {

// A plain loan: FNMA POOL1, net coupon 5.5, fees 0.5 and 0.5, factor 0.95 of
// 10,000,000, 355 months left at age 5 of 360, no recent speeds.
struct LineDeal {
    LineDeal() : deal("")
    {
        handle.qelm_cmop = deal.cmop;
        deal.cmop->cmo_closing_sched_case_12 = 1;
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "POOL1");
        snprintf(pool.pi_type, sizeof pool.pi_type, "00");
        pool.pi_agency = 1; // FNMA
        pool.pi_coupon = 5.5;
        pool.pi_servfee = 0.5;
        pool.pi_bv_servfee = 0.5;
        pool.pi_factors[0] = 0.95;
        pool.pi_origbal = 10000000.0;
        pool.pi_remterm = pool.pi_bv_remterm = 355;
        pool.pi_wala = pool.pi_wala_issue = 5;
        pool.pi_origterm = 360;
        pool.pi_pct_princ = pool.pi_pct_int = 100.0;
        for (int i = 0; i < 6; i++) pool.pi_prephist_cpr[i] = pool.pi_prephist_psa[i] = 99999.0f;
    }
    std::string write(POOL_INFO *pip, int no_check = 0, const char *extra = nullptr, int *jumpp = nullptr)
    {
        std::string out;
        const int jump = deal.trapped(
            [&] { qelm_write_cdu_1pool(&handle, nullptr, &out, pip, nullptr, extra, no_check, 0, nullptr); });
        if (jumpp) *jumpp = jump;
        else EXPECT_EQ(jump, 0) << deal.msg();
        return out;
    }
    std::string write(int no_check = 0, const char *extra = nullptr, int *jumpp = nullptr)
    {
        return write(&pool, no_check, extra, jumpp);
    }
    testsupport::OneRecordDeal deal;
    QELM handle{};
    POOL_INFO pool{};
};

// '%s%c %10s' % ('\n', 'M', 'POOL1') + ' %5s %2s' % ('FNMA', '00')
const char *const kHead = "\nM      POOL1  FNMA 00";
// ' %6.4f %15.12f %12.2f' % (5.5, 0.95, 1e7) + ' %6.4f %6.4f' % (0.5, 0.5)
const char *const kShortRates = " 5.5000  0.950000000000  10000000.00 0.5000 0.5000";
const char *const kTerms = " 355:5 355:5 360";

TEST(WcduPoolWrite, GoldenShortAndFullForms)
{
    LineDeal d;
    EXPECT_EQ(d.write(), std::string(kHead) + kShortRates + kTerms);
    // Agency WL (code 10, above 9) takes the full form:
    // ' WAC %15.12f' % 6.0 = ' WAC  6.000000000000', nine zeros off;
    // ' %14.12f %12.2f' % (0.95, 1e7); each fee '%14.12f' less eight zeros.
    d.pool.pi_agency = 10;
    EXPECT_EQ(d.write(), "\nM      POOL1    WL 00 WAC  6.000 0.950000000000  10000000.00 0.5000 0.5000" + std::string(kTerms));
    // So does a whole-loan deal category; a factor of exactly 1e-20 is
    // written as it is.
    d.pool.pi_agency = 1;
    d.handle.qelm_deal_category = 2;
    d.pool.pi_factors[0] = 1e-20;
    EXPECT_EQ(d.write(), std::string(kHead) + " WAC  6.000 1e-20  10000000.00 0.5000 0.5000" + kTerms);
}

TEST(WcduPoolWrite, WLineAndPrepaymentComment)
{
    LineDeal d;
    d.pool.pi_cftype = 49;
    // ' %15.12f %12.2f %d:%d %d ' % (0.95, 1e7, 355, 5, 360); no agency.
    EXPECT_EQ(d.write(), "\nW      POOL1  0.950000000000  10000000.00 355:5 360 ");
    d.pool.pi_cftype = 0;
    d.pool.pi_prephist_cpr[0] = 6.0f;
    d.pool.pi_prephist_psa[5] = 150.0f;
    EXPECT_EQ(d.write(), std::string(kHead) + kShortRates + kTerms + "\n! CPR 6.00 NA NA NA NA NA PSA NA NA NA NA NA 150");
}

TEST(WcduPoolWrite, KeywordsOfAPlainLoan)
{
    LineDeal d;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_pmts_per_year = 4;
    serv.cmpiserv_accrual_lag = 2;
    serv.cmpiserv_nonperf_type = 1;
    d.pool.pi_servp = &serv;
    snprintf(d.pool.pi_state, sizeof d.pool.pi_state, "NY");
    snprintf(d.pool.pi_zip, sizeof d.pool.pi_zip, "1001"); // four characters: no ZIP
    d.pool.pi_pct_princ = 50.0;
    d.pool.pi_curpmt = 0.004; // '%.2f' is 0.00: a token payment
    d.pool.pi_init_bv = 0.5;
    d.pool.pi_ltv = 80.5f;
    std::string expected = std::string(kHead) + kShortRates + kTerms +
                           " STATE NY PCT 50 100 CURPMT 1e-10 INIT_BV 0.500000000 FREQ Q ACCRUAL_LAG 2 NON_PERFORMING"
                           " LTV  80.5 NO_CHECK X=1 ";
    EXPECT_EQ(d.write(1, "X=1"), expected);
    // A five-character ZIP follows the state; a participation of 100 with a
    // companion within 1e-7 of 100 writes no PCT.
    snprintf(d.pool.pi_zip, sizeof d.pool.pi_zip, "10017");
    d.pool.pi_pct_princ = 100.0;
    d.pool.pi_pct_int = 100.00000005;
    const std::string out = d.write();
    EXPECT_NE(out.find(" STATE NY 10017 CURPMT"), std::string::npos) << out;
}

TEST(WcduPoolWrite, PromissoryNoteContinuesItsOwnersLine)
{
    LineDeal d;
    POOL_INFO note = d.pool;
    snprintf(note.pi_pnum, sizeof note.pi_pnum, "NOTE1");
    note.pi_origbal = 2000000.0;
    char tag[] = "N1";
    CMO_PNOTE own{}, back{};
    own.pnote_tag = tag;
    own.pnote_pip = &note;
    back.pnote_tag = tag;
    back.pnote_pip = &note;
    back.pnote_is_backref = 1;
    LOANATTR owner_la{}, note_la{};
    owner_la.loanattr_actfactor = note_la.loanattr_actfactor = 8888888.0;
    owner_la.loanattr_pnotes = &own;
    note_la.loanattr_pnotes = &back;
    d.pool.pi_loanattrp = &owner_la;
    note.pi_loanattrp = &note_la;
    // The note's loan: ' %10s' % 'NOTE1' with no letter, no comment after it.
    EXPECT_EQ(d.write(),
              std::string(kHead) + kShortRates + kTerms + "\nPNOTE \"N1\"       NOTE1  FNMA 00" +
                  " 5.5000  0.950000000000   2000000.00 0.5000 0.5000" + kTerms);
}

// Lines read by the collateral reader, written whole and read again.
TEST(WcduPoolWrite, WholeLinesReadBack)
{
    const char *lines[] = {
        "M L FNMA 00 5.5 0.95 10000000 0.5 0.25 355:5 355:5 360 PT SF OC O CITY \"BOSTON\"", // loan attributes
        "M L FNMA 00 5.5 0.95 10000000 0.5 0.25 355:5 355:5 360",              // agency, short form
        "M L WL 00 5.5 0.95 10000000 0.5 0.25 355:5 355:5 360",                // whole loan, full form
        "M L GNMA 00 6.125 0.8 5000000 0.375 0 300:60 300:60 360 BALLOON 84", // balloon
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        collattest::CollatDeal first;
        auto e = first.section(std::string(line) + "\n");
        ASSERT_FALSE(e.raised) << e.msg;
        QELM handle{};
        handle.qelm_cmop = first.cmop;
        POOL_INFO *a = first.pool(0);
        std::string out;
        e = first.trapped([&] { qelm_write_cdu_1pool(&handle, nullptr, &out, a, a->pi_armp, nullptr, 0, 1, nullptr); });
        ASSERT_FALSE(e.raised) << e.msg;
        collattest::CollatDeal second;
        e = second.section(out + "\n");
        ASSERT_FALSE(e.raised) << e.msg << "\n" << out;
        const POOL_INFO *b = second.pool(0);
        ASSERT_NE(b, nullptr) << out;
        EXPECT_STREQ(b->pi_pnum, a->pi_pnum);
        EXPECT_EQ(b->pi_agency, a->pi_agency);
        // The full form's WAC is the gross rate: the reader takes the
        // coupon kind WAC (1) as a gross coupon and nets the fee off it.
        const bool gross = std::string(line).find(" WL ") != std::string::npos;
        EXPECT_EQ(b->pi_coupon_type, gross ? 1 : 0);
        EXPECT_DOUBLE_EQ(b->pi_coupon, a->pi_coupon) << out;
        EXPECT_DOUBLE_EQ(b->pi_factors[0], a->pi_factors[0]);
        EXPECT_DOUBLE_EQ(b->pi_origbal, a->pi_origbal);
        EXPECT_DOUBLE_EQ(b->pi_servfee, a->pi_servfee);
        EXPECT_DOUBLE_EQ(b->pi_bv_servfee, a->pi_bv_servfee);
        EXPECT_EQ(b->pi_remterm, a->pi_remterm);
        EXPECT_EQ(b->pi_wala, a->pi_wala);
        EXPECT_EQ(b->pi_origterm, a->pi_origterm);
        EXPECT_EQ(b->pi_balloon, a->pi_balloon);
        EXPECT_DOUBLE_EQ(b->pi_curpmt, a->pi_curpmt);
        ASSERT_EQ(b->pi_loanattrp != nullptr, a->pi_loanattrp != nullptr) << out;
        if (a->pi_loanattrp) {
            for (int i = 0; i < 18; i++) EXPECT_STREQ(b->pi_loanattrp->loanattr_codes[i], a->pi_loanattrp->loanattr_codes[i]) << i;
            EXPECT_STREQ(b->pi_loanattrp->loanattr_city ? b->pi_loanattrp->loanattr_city : "",
                         a->pi_loanattrp->loanattr_city ? a->pi_loanattrp->loanattr_city : "");
        }
    }
}

long g_matur = 0;      // the date the hook gives for "MATUR_DATE:", 0 none
int g_nextpay_later = 0; // the hook moves "NEXT_PAYDATE:" one month on
long g_nextpay_seen = 0; // the date it was given
int g_has_nextpay = 0; // the answer to "LOAN_HAS_NEXT_PAYDATE:"
std::string g_labels;  // the labels asked, in order
void dates_hook(const char *key, void *item, void *)
{
    g_labels += key;
    if (strcmp(key, "MATUR_DATE:") == 0 && g_matur) *static_cast<long *>(item) = g_matur;
    if (strcmp(key, "NEXT_PAYDATE:") == 0 && g_nextpay_later) {
        g_nextpay_seen = *static_cast<long *>(item);
        *static_cast<long *>(item) = (long)addmo_yyyymmdd(g_nextpay_seen, 1);
    }
    if (strcmp(key, "LOAN_HAS_NEXT_PAYDATE:") == 0) *static_cast<int *>(item) = g_has_nextpay;
    if (strcmp(key, "EECOL_CDSINFO:") == 0) strcpy(static_cast<char *>(item), " COVERS HOST_TERMS");
}

std::string write_hooked(LineDeal &d, POOL_INFO *pip, int *jumpp = nullptr)
{
    std::string out;
    const int jump = d.deal.trapped(
        [&] { qelm_write_cdu_1pool(&d.handle, nullptr, &out, pip, nullptr, nullptr, 0, 0, dates_hook); });
    if (jumpp) *jumpp = jump;
    else EXPECT_EQ(jump, 0) << d.deal.msg();
    return out;
}

// A credit-default swap whose rate is a formula: readers from 3.1F take the
// formula in the rate's place, so a deal asking for an older version, or
// for none, is refused.
TEST(WcduPoolWrite, SwapRateFormulaNeedsVersion31F)
{
    struct Row {
        const char *version;
        bool raises;
    } rows[] = {{"", true}, {"3.1E", true}, {"3.1F", false}, {"3.4e", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.version);
        g_matur = 20350615;
        LineDeal d;
        snprintf(d.deal.cmop->cmo_required_version, sizeof d.deal.cmop->cmo_required_version, "%s", r.version);
        char formula[] = "#RATE + 0.5";
        CMO_PISERV_INFO serv{};
        serv.piserv_expr_grossrate = formula;
        d.pool.pi_category = PI_CATEGORY_SWAP;
        d.pool.pi_agency = 91;
        d.pool.pi_servp = &serv;
        int jump = 0;
        const std::string out = write_hooked(d, &d.pool, &jump);
        if (r.raises) {
            EXPECT_NE(jump, 0) << out;
            EXPECT_NE(d.deal.msg().find("QELM_WRITE_CDU: piserv_expr_grossrate on CDS Assets requires CDI version 3.1F "
                                        "or higher"),
                      std::string::npos)
                << d.deal.msg();
        } else {
            ASSERT_EQ(jump, 0) << d.deal.msg();
            // ' (%.2f' % (0.95 * 1e7) + ' (%s);' % formula + ' 06/15/2035:SEASONED' + ')'.
            EXPECT_EQ(out.rfind("\nD      POOL1   CDS    (9500000.00 (#RATE + 0.5); 06/15/2035:SEASONED)", 0), 0u) << out;
        }
        g_matur = 0;
    }
}

// The caller picks the entry of the ARM-term chain a line carries: a line
// given none writes no rate terms, even when the pool has ARM terms.
TEST(WcduPoolWrite, LineWithoutArmEntryHasNoRateTerms)
{
    LineDeal d;
    PI_ARM arm{};
    arm.arm_indexno = 1;
    arm.arm_margin = 2.5;
    d.pool.pi_armp = &arm;
    const std::string with_arm = d.write(&d.pool);
    d.pool.pi_armp = nullptr;
    const std::string plain = d.write(&d.pool);
    d.pool.pi_armp = &arm;
    EXPECT_EQ(with_arm, plain);
    EXPECT_EQ(with_arm.find(" ARM"), std::string::npos) << with_arm;
}

// Swap assets: a CDS writes its notional, rate, maturity (MM/DD/YYYY, here
// the hook's date) and its protection terms in parentheses; a CPS its rate
// and maturity, HEDGE when its loan data says so, and loses its
// participation.
TEST(WcduPoolWrite, SwapAssetLines)
{
    g_matur = 20350615;
    LineDeal d;
    d.pool.pi_category = PI_CATEGORY_SWAP;
    d.pool.pi_agency = 91;
    CMO_PISERV_INFO serv{};
    PI_CDS cds{};
    char funding[] = "LIBOR + 1";
    cds.cds_at_liquidation = 1;
    cds.cds_intshort = 2;
    cds.cds_loss_kind = 2;
    cds.cds_by_rules = 1;
    d.pool.pi_servp = &serv;
    // Without a terms record: ' (%.2f' % (0.95 * 1e7) + ' %.9f' % 5.5 + ' 06/15/2035:SEASONED' + ')'.
    std::string out = write_hooked(d, &d.pool);
    const std::string head = "\nD      POOL1   CDS   ";
    EXPECT_EQ(out.rfind(head + " (9500000.00 5.500000000 06/15/2035:SEASONED)", 0), 0u) << out;
    serv.cmpiserv_cdsp = &cds;
    out = write_hooked(d, &d.pool);
    EXPECT_EQ(out.rfind(head + " (9500000.00 5.500000000 06/15/2035:SEASONED COVERS LOSS AT_LIQUIDATION COVERS INTSHORT"
                               " FIXED_CAP COVERS LOSS IMPLIED_WRITEDOWN COVERS LOSS BY_RULES)",
                        0),
              0u)
        << out;
    cds = PI_CDS{};
    cds.cds_funded = 1;
    cds.cds_funding_expr = funding;
    out = write_hooked(d, &d.pool);
    EXPECT_EQ(out.rfind(head + " (9500000.00 5.500000000 06/15/2035:SEASONED FUNDED AT LIBOR + 1)", 0), 0u) << out;
    serv.cmpiserv_cdsp = nullptr;
    // The collateral-trading update of a CDO deal takes the terms from the
    // hook, at the end of the line.
    d.deal.cmop->cmo_deal_type = 20;
    d.deal.cmop->cmo_cdo_flag = 2;
    d.handle.qelm_cduqa_type = 6;
    out = write_hooked(d, &d.pool);
    EXPECT_EQ(out.rfind(head + " (9500000.00 5.500000000 06/15/2035:SEASONED COVERS HOST_TERMS)", 0), 0u) << out;
    d.deal.cmop->cmo_deal_type = 0;
    d.deal.cmop->cmo_cdo_flag = 0;
    d.handle.qelm_cduqa_type = 0;

    // CPS: ' (%.9f' % 5.5 + ' %s%s%s)' % ('06/15/2035', ':SEASONED', ' HEDGE').
    d.pool.pi_agency = 92;
    d.pool.pi_pct_princ = 50.0;
    out = write_hooked(d, &d.pool);
    EXPECT_EQ(out.rfind("\nD      POOL1   CPS    (5.500000000 06/15/2035:SEASONED)", 0), 0u) << out;
    EXPECT_EQ(d.pool.pi_pct_princ, 0.0);
    EXPECT_EQ(out.find(" PCT "), std::string::npos) << out;
    LOANATTR la{};
    la.loanattr_actfactor = 8888888.0;
    alignas(LOANDATA) unsigned char store[sizeof(LOANDATA) + 8] = {};
    auto *ldp = reinterpret_cast<LOANDATA *>(store);
    memcpy(ldp->ld_name, "HEDGE", 6);
    ldp->ld_text = "Y";
    la.loanattr_loandata = ldp;
    d.pool.pi_loanattrp = &la;
    out = write_hooked(d, &d.pool);
    EXPECT_EQ(out.rfind("\nD      POOL1   CPS    (5.500000000 06/15/2035:SEASONED HEDGE)", 0), 0u) << out;
    EXPECT_EQ(d.pool.pi_gtpm_type, 6);
    d.pool.pi_loanattrp = nullptr;
    g_matur = 0;
}

// A component loan's rate is its components': ' WAC %s %15.12f %12.2f %7.5f
// %7.5f' % ('COMPONENT', 0.95, 1e7, 0.5, 0.5), then its terms.
TEST(WcduPoolWrite, ComponentLoan)
{
    LineDeal d;
    d.pool.pi_component = 1;
    EXPECT_EQ(d.write(), std::string(kHead) + " WAC COMPONENT  0.950000000000  10000000.00 0.50000 0.50000" + kTerms);
}

// The collateral-trading update of a CDO deal dates the terms: seasoned
// maturity twice, the maturity, and a balloon date with its extensions.
TEST(WcduPoolWrite, DatedTermsOfACollateralTradingUpdate)
{
    g_matur = 20350615;
    LineDeal d;
    d.deal.cmop->cmo_deal_type = 19;
    d.deal.cmop->cmo_cdo_flag = 2;
    d.handle.qelm_cduqa_type = 6;
    std::string out = write_hooked(d, &d.pool);
    const std::string rates = " 5.5000  0.950000000000  10000000.00 0.5000 0.5000";
    EXPECT_NE(out.find(rates + " 06/15/2035:SEASONED 06/15/2035:SEASONED 06/15/2035"), std::string::npos) << out;
    EXPECT_EQ(out.find(" BALLOON"), std::string::npos) << out;
    // A balloon with two extensions: ORIG_BALLOON, BALLOON and the
    // extensions ('%.6f' less trailing zeros: 0.5, 0.25; code 99 DEFAULT).
    d.pool.pi_balloon = 84;
    BALLOONEXT ext[2] = {};
    ext[0].balloonext_nmonths = 12;
    ext[0].balloonext_coupon_stepup = 0.5;
    ext[0].balloonext_amort_type = 99;
    ext[1].balloonext_nmonths = 6;
    ext[1].balloonext_coupon_stepup = 0.25;
    ext[1].balloonext_amort_type = 6; // LEVEL_PRINC
    LOANATTR la{};
    la.loanattr_actfactor = 8888888.0;
    la.loanattr_balloon_ext = ext;
    la.loanattr_n_balloon_ext = 2;
    d.pool.pi_loanattrp = &la;
    out = write_hooked(d, &d.pool);
    const size_t at = out.find(" ORIG_BALLOON ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string bal = out.substr(at + 14, 10);
    EXPECT_NE(out.find(" ORIG_BALLOON " + bal + " BALLOON  " + bal + " EXTEND 12 0.5 DEFAULT NEXT_EXTEND 6 0.25 LEVEL_PRINC"),
              std::string::npos)
        << out;
    // A performing loan that accrues from its first days: ':0' twice.
    la.loanattr_accrual_mode = 1;
    out = write_hooked(d, &d.pool);
    EXPECT_NE(out.find(rates + " 06/15/2035:0 06/15/2035:0 06/15/2035"), std::string::npos) << out;
    d.pool.pi_loanattrp = nullptr;
    g_matur = 0;
}

// The next payment as a date. Asked of the host for a loan paying less
// often than monthly, a date whose month count from the update month gives
// no more than the months themselves leaves the months on the line. A deal
// that dates its collateral terms writes the date (here moved one month on
// by the hook, which raises the months before it, m, from 0 to 1) with the
// first accrual days by period u = 1 - m .. n = 2: u = 0 splits the first
// 31 days as 1 and 30 (31 > 30 and n below the 3 months of a quarterly
// period), then u jumps to 2: 30 days.
TEST(WcduPoolWrite, NextPaymentDates)
{
    LineDeal d;
    d.deal.cmop->cmo_closing_sched_case_12 = 0;
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_pmts_per_year = 4;
    serv.cmpiserv_nextpay_mos = 2;
    d.pool.pi_servp = &serv;
    g_has_nextpay = 1;
    g_labels.clear();
    std::string out = write_hooked(d, &d.pool);
    EXPECT_NE(g_labels.find("LOAN_HAS_NEXT_PAYDATE:"), std::string::npos);
    EXPECT_NE(out.find(" FREQ Q NEXT_PAYDATE 2"), std::string::npos) << out;
    g_has_nextpay = 0;

    d.deal.cmop->cmo_closing_sched_case_12 = 1;
    LOANATTR la{};
    la.loanattr_actfactor = 8888888.0;
    la.loanattr_accrual_mode = 1;
    la.loanattr_accrual_days[1] = 31;
    la.loanattr_accrual_days[2] = 30;
    la.loanattr_accrual_days[3] = 31;
    d.pool.pi_loanattrp = &la;
    g_nextpay_later = 1;
    out = write_hooked(d, &d.pool);
    g_nextpay_later = 0;
    ASSERT_NE(g_nextpay_seen, 0);
    const long moved = (long)addmo_yyyymmdd(g_nextpay_seen, 1);
    char date[64];
    snprintf(date, sizeof date, "%02ld/%02ld/%04ld", moved / 100 % 100, moved % 100, moved / 10000);
    EXPECT_NE(out.find(std::string(" FREQ Q NEXT_PAYDATE ") + date + " FIRSTN_ACCRUAL_DAYS 1 30 30 ;"),
              std::string::npos)
        << out;
    d.pool.pi_loanattrp = nullptr;
}

} // namespace
