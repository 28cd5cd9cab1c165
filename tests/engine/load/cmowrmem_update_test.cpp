// The update text written from a host's update records (INSTRUCT update
// callback) for the thin deal TEST1: distribution rows, block rows and the
// closing lines. The expected text was formatted with Python's % operator
// from the same values (tranche A: distributions 10.5, 20.25, 30.125, 40,
// 50, factor 0.9 after 0.95; tranche B: factor 1.0 after 1.0; update month
// 2020-06; the next payment date is 1 July on the deal's payment day, which
// the thin deal does not know: kept on the first).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/thin_open.h"
#include "tests/support/deal_trap.h"

namespace {

struct Host {
    int yymm = -1;
    bool extra_block = false;  // tranche A gets two block entries
    bool skip_first = false;   // tranche A's first entry is skipped, a second one used
    bool misc = false;         // the first record has miscellaneous values: misc_total and "#V" 2.5
    double misc_total = 0.0;
    int b_type = 0;            // tranche B's itru_pseudo_type
    bool b_values = false;     // tranche B's distributions 1 .. 9 and credit values
} host;

INSTRUCT_BLKU_INFO *blku(double factor, double prev, double coupon)
{
    auto *b = (INSTRUCT_BLKU_INFO *)calloc(1, sizeof(INSTRUCT_BLKU_INFO));
    b->ibu_factor = factor;
    b->ibu_value2 = prev;
    b->ibu_coupon = coupon;
    return b;
}

int update_fcn(QELM *, INSTRUCT_TRBLKU_INFO **outpp, int yymm)
{
    host.yymm = yymm;
    auto *a = (INSTRUCT_TRBLKU_INFO *)calloc(1, sizeof(INSTRUCT_TRBLKU_INFO));
    auto *b = (INSTRUCT_TRBLKU_INFO *)calloc(1, sizeof(INSTRUCT_TRBLKU_INFO));
    strcpy(a->itru_name, "A");
    strcpy(b->itru_name, "B");
    const double dist[9] = {10.5, 20.25, 30.125, 40, 50, 60, 70, 80, 90};
    memcpy(a->itru_dist, dist, sizeof dist);
    a->itru_blkup = blku(0.9, 0.95, 5.5);
    if (host.extra_block) a->itru_blkup->ibu_nextp = blku(0.5, 0.5, 0);
    if (host.skip_first) {
        a->itru_blkup->ibu_skip = 1;
        a->itru_blkup->ibu_nextp = blku(0.9, 0.95, 5.5);
    }
    b->itru_blkup = blku(1.0, 1.0, 0);
    b->itru_pseudo_type = host.b_type;
    if (host.b_values) {
        for (int i = 0; i < 9; i++) b->itru_dist[i] = i + 1;
        b->itru_credit[0] = 250000.0;
        b->itru_credit[1] = 1250.5;
    }
    if (host.misc) {
        INSTRUCT_MISC_INFO *m = (INSTRUCT_MISC_INFO *)calloc(1, sizeof(INSTRUCT_MISC_INFO));
        m->imisc_head[0] = host.misc_total;
        m->imisc_n_named = 1;
        m->imisc_names = (char(*)[21])calloc(1, sizeof *m->imisc_names);
        strcpy(m->imisc_names[0], "#V");
        m->imisc_values = (double *)calloc(1, sizeof(double));
        m->imisc_values[0] = 2.5;
        a->itru_miscp = m;
    }
    a->itru_nextp = b;
    *outpp = a;
    return 0;
}

struct UpdateDeal {
    testsupport::ThinDealOpen open;
    UpdateDeal()
    {
        host = Host();
        if (open.h) open.h->qelm_cmop->cmo_instruct_trblk_updt_fcn = (QELM_HOOK_FCN)(void *)update_fcn;
    }
    ~UpdateDeal()
    {
        if (open.h) {
            cm_free_instruct(open.h->qelm_cmop);
            open.h->qelm_cmop->cmo_instruct_trblk_updt_fcn = nullptr;
        }
    }
    CMO *cmop() const { return open.h->qelm_cmop; }
    std::string reader_text() const { return cmop()->cmo_pars_status.cmo_pars_qbuffp->qbuff_text; }
};

const char kExpected[] =
    "!  TEST1.CDU   Version 8   Factors update file  CREATED BY INSTRUCT FEATURE.\nas of 20200601\n!\n!\n! FLASH "
    "Agency Tranche Factors\n!\n\n!\n! Tranche_Distributions:   version 3\n  A                          10.50       "
    "     20.25            30.12            40.00            50.00             0.00             0.00\n  B         "
    "                  0.00             0.00             0.00             0.00             0.00             0.00     "
    "        0.00\n\n!\n! Block 1 \"A\"\n  0.900000000000  PREV 0.950000000000\n  20200725\n! Block 2 \"B\"\n  "
    "1.000000000000  PREV 1.000000000000\n  20200725\n\n!\n!  Collateral factor date:   20200601\n\n!";

TEST(InstructUpdate, RowsOfTheHostsRecords)
{
    UpdateDeal d;
    ASSERT_NE(d.open.h, nullptr);
    CMO *cmop = d.cmop();
    const int cat = d.open.h->qelm_deal_category; // the short row form
    ASSERT_TRUE(cat != 2 && cat != 8 && cat != 9 && cat != 10) << cat;
    ASSERT_EQ(cmop->cmo_latest_cdu_date, 20200601);
    ASSERT_EQ(run_trapped(cmop, [&] { cm_wrmem_cdu_body(cmop); }), 0) << d.open.msg();
    EXPECT_EQ(host.yymm, 2006);
    EXPECT_EQ(d.reader_text(), kExpected);
    EXPECT_EQ(cmop->cmo_instruct_stage, 0);
    EXPECT_EQ(cmop->cmo_instruct_listp, nullptr); // the list is released
}

// Tranche B made a collateral pseudo tranche, or given a credit
// enhancement, for one test; put back after it.
struct TrancheBAs {
    TRANCHE *b;
    signed char kind;
    CREDIT_ENHANCEMENT *credit;
    explicit TrancheBAs(CMO *cmop) : b(cmo_trancheno_p(cmop, 2)), kind(b->t_kind), credit(b->t_credit) {}
    ~TrancheBAs()
    {
        b->t_kind = kind;
        b->t_credit = credit;
    }
};

TEST(InstructUpdate, CollateralTableAndCreditLine)
{
    {
        UpdateDeal d;
        ASSERT_NE(d.open.h, nullptr);
        TrancheBAs as(d.cmop());
        as.b->t_kind = 4;
        host.b_type = 4;
        host.b_values = true;
        CMO *cmop = d.cmop();
        ASSERT_EQ(run_trapped(cmop, [&] { cm_wrmem_cdu_body(cmop); }), 0) << d.open.msg();
        // B's collateral row (its first three values, then its sixth to ninth
        // as the original, previous and current balances and the liquidated
        // principal), no block row for it.
        EXPECT_EQ(d.reader_text(),
                  "!  TEST1.CDU   Version 8   Factors update file  CREATED BY INSTRUCT FEATURE.\nas of 20200601\n!\n!\n! "
                  "FLASH Agency Tranche Factors\n!\n\n!\n! Tranche_Distributions:   version 3\n  A                    "
                  "      10.50            20.25            30.12            40.00            50.00             0.00      "
                  "       0.00\n\n!\n! Collateral_Distributions:   version 3\n  B                           1.00        "
                  "     2.00               NA               NA             7.00             8.00             9.00        "
                  "     0.00             0.00             0.00\n\n!\n! Block 1 \"A\"\n  0.900000000000  PREV "
                  "0.950000000000\n  20200725\n\n!\n!  Collateral factor date:   20200601\n\n!");
    }
    {
        UpdateDeal d;
        ASSERT_NE(d.open.h, nullptr);
        TrancheBAs as(d.cmop());
        CREDIT_ENHANCEMENT *dummy = (CREDIT_ENHANCEMENT *)&as; // only tested for being there
        as.b->t_credit = dummy;
        host.b_type = 6;
        host.b_values = true;
        CMO *cmop = d.cmop();
        ASSERT_EQ(run_trapped(cmop, [&] { cm_wrmem_cdu_body(cmop); }), 0) << d.open.msg();
        EXPECT_EQ(d.reader_text(),
                  "!  TEST1.CDU   Version 8   Factors update file  CREATED BY INSTRUCT FEATURE.\nas of 20200601\n!\n!\n! "
                  "FLASH Agency Tranche Factors\n!\n\n!\n! Tranche_Distributions:   version 3\n  A                    "
                  "      10.50            20.25            30.12            40.00            50.00             0.00      "
                  "       0.00\n  B                           1.00             2.00             3.00             4.00    "
                  "         5.00             0.00             0.00             0.00             0.00             0.00\n\n!"
                  "\n! Block 1 \"A\"\n  0.900000000000  PREV 0.950000000000\n  20200725\n! Block 2 \"B\"\n  "
                  "1.000000000000  PREV 1.000000000000\n  20200725\n\n!\n  LETTER_OF_CREDIT B STARTING_BALANCE "
                  "250000.00 TOTAL_PAYOUT_ACCUM 1250.50\n\n!\n!  Collateral factor date:   20200601\n\n!");
    }
}

TEST(InstructUpdate, RefusedRecords)
{
    struct Case {
        const char *what;
        int b_kind;          // tranche B's kind in the deal
        bool b_credit;       // tranche B has a credit enhancement
        bool extra_block;
        const char *msg;
    };
    const Case cases[] = {
        {"an ordinary tranche with more entries than blocks", 0, false, true,
         "Parsing record in memory for deal TEST1. Incorrect number of blocks in INSTRUCT_TRBLKU_INFO for tranche A."},
        {"a collateral tranche's record of another kind", 4, false, false,
         "Parsing record in memory for deal TEST1 tranche B.  INSTRUCT COLLAT tranche has incorrect itru_pseudo_type."},
        {"a credit tranche's record of another kind", 0, true, false,
         "Parsing record in memory for deal TEST1 tranche B.  INSTRUCT CREDIT tranche has incorrect itru_pseudo_type. "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpdateDeal d;
        ASSERT_NE(d.open.h, nullptr);
        TrancheBAs as(d.cmop());
        as.b->t_kind = (signed char)c.b_kind;
        if (c.b_credit) as.b->t_credit = (CREDIT_ENHANCEMENT *)&as;
        host.extra_block = c.extra_block;
        CMO *cmop = d.cmop();
        EXPECT_NE(run_trapped(cmop, [&] { cm_wrmem_cdu_body(cmop); }), 0);
        EXPECT_EQ(d.open.msg().rfind(c.msg, 0), 0u) << d.open.msg();
        EXPECT_EQ(cmop->cmo_instruct_stage, 0);
    }
}

TEST(InstructUpdate, SkippedEntriesArePassedOverAndThePaymentDayIsTheDeals)
{
    UpdateDeal d;
    ASSERT_NE(d.open.h, nullptr);
    host.skip_first = true;
    CMO *cmop = d.cmop();
    ASSERT_EQ(run_trapped(cmop, [&] { cm_wrmem_cdu_body(cmop); }), 0) << d.open.msg();
    EXPECT_EQ(d.reader_text(), kExpected);
}

TEST(InstructUpdate, ConversionsBothWays)
{
    INSTRUCT_TRBLKU_INFO u{};
    strcpy(u.itru_name, "COLL");
    u.itru_pseudo_type = 4;
    for (int i = 0; i < 9; i++) u.itru_dist[i] = i + 1;
    WCDUDST d{};
    cm_itrup_to_wcdudstp(nullptr, 0, &u, &d, 0);
    // Collateral: the first three, then the sixth to ninth into slots 3 to 6.
    const double want_collat[7] = {1, 2, 3, 6, 7, 8, 9};
    for (int i = 0; i < 7; i++) EXPECT_EQ(d.wcdudst_value[i], want_collat[i]) << i;
    EXPECT_STREQ(d.wcdudst_name, "COLL");
    INSTRUCT_TRBLKU_INFO back{};
    cm_itrup_to_wcdudstp(nullptr, 0, &back, &d, 1);
    EXPECT_STREQ(back.itru_name, "COLL");
    EXPECT_EQ(back.itru_dist[5], 6);
    EXPECT_EQ(back.itru_dist[3], 0); // not a collateral column

    u.itru_pseudo_type = 0;
    WCDUDST o{};
    cm_itrup_to_wcdudstp(nullptr, 0, &u, &o, 0);
    const double want_other[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 5; i++) EXPECT_EQ(o.wcdudst_value[i], want_other[i]) << i;
    EXPECT_EQ(o.wcdudst_value[5], 0);

    const int kinds[][2] = {{5, 0}, {6, 1}, {7, 2}};
    for (const auto &k : kinds) {
        u.itru_pseudo_type = k[0];
        u.itru_credit[0] = 100.5;
        u.itru_credit[1] = 7.25;
        WCDUCRED c{};
        cm_itrup_to_wcducredp(nullptr, 0, &u, &c, 0);
        EXPECT_EQ(c.wcducred_kind, k[1]);
        EXPECT_EQ(c.wcducred_start_bal, 100.5);
        EXPECT_EQ(c.wcducred_total_payout, 7.25);
    }
}

// The first record's miscellaneous values become MISCVARS rows: its first
// number the TOTAL account, then its define variables. The deal's category
// is not an amount category, so the short line and the variable are
// comments.
TEST(InstructUpdate, MiscellaneousValuesBecomeMiscvarsRows)
{
    UpdateDeal d;
    ASSERT_NE(d.open.h, nullptr);
    host.misc = true;
    host.misc_total = 100.0;
    CMO *cmop = d.cmop();
    ASSERT_EQ(run_trapped(cmop, [&] { cm_wrmem_cdu_body(cmop); }), 0) << d.open.msg();
    std::string expected = kExpected;
    const std::string at = "\n\n!\n!  Collateral factor date:";
    expected.replace(expected.find(at), at.size(),
                     "\n\n!\n! MISCVARS 100.00 0.00 0.00 0.00 0.00\n MISCVARS ACCOUNT TOTAL 100.00\n! MISCVARS #V 2.5\n" +
                         at.substr(1));
    EXPECT_EQ(d.reader_text(), expected);
    EXPECT_EQ(cmop->cmo_instruct_stage, 0);
}

// An update month read from the host's records in place of an update
// file: tranche A's block takes the host's factor 0.9 (its update
// file says 0.916666666666667), B keeps 1.0. A deal that gives its update
// this way must give its collateral the same way.
int some_collat_fcn(QELM *, INSTRUCT_POOL_INFO **, int, int, int) { return 0; }

TEST(InstructUpdate, ReadAsTheMonthsUpdate)
{
    for (const bool with_collat : {true, false}) {
        SCOPED_TRACE(with_collat);
        UpdateDeal d;
        ASSERT_NE(d.open.h, nullptr);
        CMO *cmop = d.cmop();
        void *const collat_before = (void *)cmop->cmo_instruct_collat_fcn;
        cmop->cmo_instruct_collat_fcn = with_collat ? (QELM_HOOK_FCN)(void *)some_collat_fcn : nullptr;
        cmop->cmo_pars_cdu_date = cmop->cmo_latest_cdu_date;
        // An earlier month of the walk: the collateral loaded with the
        // latest month is not read again.
        cmop->cmo_skip_cdu_collat = 1;
        const int jump = run_trapped(cmop, [&] { cm_pars_cdu(cmop, 0); });
        cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)collat_before;
        if (!with_collat) {
            EXPECT_NE(jump, 0);
            EXPECT_NE(d.open.msg().find("If using INSTRUCT_TRBLKU_FCN  you are required to provide INSTRUCT_COLLAT_FCN "),
                      std::string::npos)
                << d.open.msg();
            continue;
        }
        ASSERT_EQ(jump, 0) << d.open.msg();
        EXPECT_EQ(host.yymm, 2006);
        const BLOCK *a = cmo_trancheno_p(cmop, 1)->t_block_list->trblk_blkp;
        const BLOCK *b = cmo_trancheno_p(cmop, 2)->t_block_list->trblk_blkp;
        EXPECT_DOUBLE_EQ(a->pb_factor, 0.9);
        EXPECT_DOUBLE_EQ(b->pb_factor, 1.0);
        EXPECT_EQ(cmop->cmo_instruct_listp, nullptr); // the host's records are released
    }
}

} // namespace
