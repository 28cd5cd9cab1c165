// The deal's switches and declared records through the additional-
// information request: the SETTINGS switches, the forbearance treatment,
// the collateral-purchase marks, the master-trust tag and corresponding
// series tranches, benefit programs, deal-determined assumptions, dealer
// refinancings and related deals, on the thin deal and on the fixture of
// tests/data/addl_dates (MASTER_TRUST, DEALER_REFI without dates,
// DEAL_RELATED_TO).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/reftab/cmocurrency.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

/* A deal of a test data folder opened as the thin deal is. */
struct DealOpen {
    // The handle is opened from misc, so misc has to outlive it. Both members stay null when their
    // step of the opening fails, which is why each test asserts on h before it uses any other
    // member.
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    // For "thin" the directory string becomes TEST_DATA_DIR/thin/cdi, a space, then
    // TEST_DATA_DIR/thin/cdu. The deal name is fixed, so each folder given here must hold a deal
    // called TEST1.
    explicit DealOpen(const char *folder)
    {
        const std::string dir = std::string(TEST_DATA_DIR) + "/" + folder;
        const std::string dirs = dir + "/cdi " + dir + "/cdu";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        if (misc) h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        // The tests compare a result of 1 and its message, so a refused request has to come back
        // to the caller.
        if (h) h->qelm_return_if_error = 1;
    }
    // Releases in the reverse order of the opening: handle, misc block, library. The null checks
    // cover an opening that stopped halfway. Locals that a test declares after its DealOpen are
    // gone by the time this runs, so a test that hooks such records into the deal must unhook them
    // first.
    ~DealOpen()
    {
        if (h) qelm_free(&h);
        // The free call takes the address of a void pointer, hence the copy into a variable of
        // that type.
        void *blockp = misc;
        if (blockp) qelm_free_struct(nullptr, 0, &blockp);
        qelm_finalize();
    }
    // A copy would free the same handle and misc block a second time.
    DealOpen(const DealOpen &) = delete;
    DealOpen &operator=(const DealOpen &) = delete;
    CMO *cmop() const { return h->qelm_cmop; }
    // Dereferences h without a check, so it may be used only after the test has asserted that the
    // opening worked.
    QELM_ADDL_INFO &b() const { return *h->qelm_addl_infop; }
    std::string err() const { return b().retval_errmsg ? b().retval_errmsg : "(none)"; }
    // Resets the inputs only; the answers of the last request stay readable. Requests refuse
    // inputs they do not use, so a value left over from an earlier request could turn the next one
    // into a refusal.
    void clear() const
    {
        b().inpval_pip = nullptr;
        b().inpval_date = 0;
        b().inpval_int = 0;
        b().inpval_dbl = 0;
        b().inpval_str = nullptr;
        b().inpval_ptr = nullptr;
    }
    // Clears every input first, so a double, text or pointer set beforehand is lost. Tests that
    // need one of those call clear(), set the field and then call qelm_addl_info directly.
    int ask(int code, int addl_info_no, int inpval_int = 0) const
    {
        clear();
        b().inpval_int = inpval_int;
        return qelm_addl_info(h, code, addl_info_no);
    }
};

} // namespace

TEST(AddlInfoSwitches, SettingsSwitchesAndTheirChecks)
{
    DealOpen d("thin");
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.cmop();
    // The switches are set straight on the deal record, so the rows below check what the request
    // answers and not how a deal file is read.
    cmop->cmo_allow_bankruptcy_forecasting = 1;
    cmop->cmo_exclude_nonperf_from_support_basis = 1;
    cmop->cmo_collat_trade_kinds = 3; // RECOLLAT and BUY_COLLAT both used
    struct Row {
        int code, addl_info_no, inpval_int, result, retval_int;
        const char *message;
    };
    // A refused request is expected to leave -32761 in retval_int, the same value code 216 shows
    // further down when it does not set the field. The row with 2 and 7 has both inputs wrong and
    // gets the addl_info_no message, which pins the order of the two checks.
    const Row rows[] = {
        {QELMADDLINFO_ALLOW_BANKRUPTCY_FORECASTING, 0, 0, 0, 1, nullptr},
        {QELMADDLINFO_ALLOW_BANKRUPTCY_FORECASTING, 1, 0, 1, -32761, "addl_info_no must be 0"},
        {QELMADDLINFO_EXCLUDE_NONPERF_FROM_SUPPORT_BASIS, 0, 0, 0, 1, nullptr},
        {QELMADDLINFO_EXCLUDE_NONPERF_FROM_SUPPORT_BASIS, 0, 7, 1, -32761, "inpval_int must be 0"},
        {QELMADDLINFO_EXCLUDE_NONPERF_FROM_SUPPORT_BASIS, 2, 7, 1, -32761, "addl_info_no must be 0"},
        {QELMADDLINFO_RULES_BUY_COLLAT, 0, 0, 0, 3, nullptr},
        {QELMADDLINFO_RULES_BUY_COLLAT, 0, 1, 1, -32761, "inpval_int must be 0"},
        {QELMADDLINFO_IS_MASTER_TRUST, 0, 0, 0, 0, nullptr},
        // The third argument is tested even when every input is zero.
        {QELMADDLINFO_IS_MASTER_TRUST, 1, 0, 1, -32761, "Third argument to qelm_addl_info must be 0."},
        {QELMADDLINFO_IS_MASTER_TRUST, 0, 1, 1, -32761, "inpval_int must be 0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.code) + "/" + std::to_string(row.addl_info_no));
        EXPECT_EQ(d.ask(row.code, row.addl_info_no, row.inpval_int), row.result) << d.err();
        EXPECT_EQ(d.b().retval_int, row.retval_int);
        if (row.message) {
            EXPECT_EQ(d.err(), row.message);
        }
    }
    // Code 216 answers in its integer vector and leaves retval_int.
    cmop->cmo_losssev_gross_recov_intloss_after_princ = 1;
    // The 9 is accepted: this code does not test addl_info_no, though it does refuse a non-zero
    // inpval_int.
    ASSERT_EQ(d.ask(QELMADDLINFO_LOSSSEV_GROSS_RECOV_INTLOSS_AFTER_PRINC, 9), 0) << d.err();
    ASSERT_NE(d.b().retval_vint, nullptr);
    EXPECT_EQ(d.b().retval_vint[0], 1);
    EXPECT_EQ(d.b().retval_int, -32761);
    EXPECT_EQ(d.ask(QELMADDLINFO_LOSSSEV_GROSS_RECOV_INTLOSS_AFTER_PRINC, 0, 1), 1);
    EXPECT_EQ(d.err(), "inpval_int must be 0");
}

TEST(AddlInfoSwitches, ForbearanceTreatmentUnlessTheDealFixedIt)
{
    DealOpen d("thin");
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.cmop();
    struct Row {
        int inpval_int, retval_int;
    };
    // Not fixed: 0, 1 and 2 are taken; any other value changes nothing.
    for (const Row &row : {Row{2, 2}, Row{3, 2}, Row{-1, 2}, Row{1, 1}, Row{0, 0}}) {
        // The rows share one deal, so their order matters. The first stores 2, then 3 and -1 must
        // both still answer 2, and only then do 1 and 0 replace it. A value out of range is no
        // error: the result stays 0, and the caller can tell only from retval_int.
        SCOPED_TRACE(row.inpval_int);
        EXPECT_EQ(d.ask(QELMADDLINFO_SET_FORB_TREATMENT, 0, row.inpval_int), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, row.retval_int);
        EXPECT_EQ(cmop->cmo_forbearance_treatment, row.retval_int);
    }
    // TREAT_FORBEARANCE_AS_REALIZED_LOSS fixed the treatment at 1.
    cmop->cmo_forbearance_treatment = cmop->cmo_forbearance_rules_treatment = 1;
    // Asking for 2 against a fixed treatment succeeds as well, but answers and keeps the 1.
    EXPECT_EQ(d.ask(QELMADDLINFO_SET_FORB_TREATMENT, 0, 2), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 1);
    EXPECT_EQ(cmop->cmo_forbearance_treatment, 1);
    // The checks: addl_info_no, then text and double.
    EXPECT_EQ(d.ask(QELMADDLINFO_SET_FORB_TREATMENT, 1, 2), 1);
    EXPECT_EQ(d.err(), "addl_info_no must be 0");
    d.clear();
    d.b().inpval_dbl = 1.0;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_FORB_TREATMENT, 0), 1);
    EXPECT_EQ(d.err(), "inpval_dbl must be 0");
}

TEST(AddlInfoSwitches, BenefitProgramsAndDealDeterminedAssumptions)
{
    DealOpen d("thin");
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.cmop();
    // None declared: a count of 0 and a vector of one NULL entry.
    ASSERT_EQ(d.ask(QELMADDLINFO_BENEFIT_PROGRAMS, 0), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 0);
    ASSERT_NE(d.b().retval_vptr, nullptr);
    EXPECT_EQ(d.b().retval_vptr[0], nullptr);
    CMOBP second{}, first{};
    // The vector must follow the links and not the order of declaration, so second is declared
    // before first.
    first.cmobp_next = &second;
    cmop->cmo_bp_list = &first;
    ASSERT_EQ(d.ask(QELMADDLINFO_BENEFIT_PROGRAMS, 0), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 2);
    EXPECT_EQ(d.b().retval_vptr[0], &first);
    EXPECT_EQ(d.b().retval_vptr[1], &second);
    // Two programs give a vector of three entries, the last one NULL, so a caller can stop at the
    // count or at the NULL.
    EXPECT_EQ(d.b().retval_vptr[2], nullptr);
    // The programs are locals of this test and must be off the list before the deal is freed.
    cmop->cmo_bp_list = nullptr;
    EXPECT_EQ(d.ask(QELMADDLINFO_BENEFIT_PROGRAMS, 1), 1);
    EXPECT_EQ(d.err(), "addl_info_no must be 0");

    ASSERT_EQ(d.ask(QELMADDLINFO_DEAL_DETERMINED_ASSUMPTIONS, 0), 0) << d.err();
    EXPECT_EQ(d.b().retval_ptr, nullptr);
    CMODDA dda{};
    cmop->cmo_deal_assumptions = &dda;
    ASSERT_EQ(d.ask(QELMADDLINFO_DEAL_DETERMINED_ASSUMPTIONS, 0), 0) << d.err();
    // The answer is the address of the deal's own record, not a copy.
    EXPECT_EQ(d.b().retval_ptr, &dda);
    EXPECT_EQ(d.ask(QELMADDLINFO_DEAL_DETERMINED_ASSUMPTIONS, 0, 4), 1);
    EXPECT_EQ(d.err(), "inpval_int must be 0");
    cmop->cmo_deal_assumptions = nullptr;
}

TEST(AddlInfoSwitches, MasterTrustDealerRefinancingsWithoutDatesAndRelatedDeals)
{
    {
        // The inner block closes this deal before the thin one is opened, so the two library
        // set-ups and shutdowns follow each other and do not nest.
        DealOpen d("addl_dates");
        ASSERT_NE(d.h, nullptr);
        CMO *cmop = d.cmop();
        ASSERT_EQ(d.ask(QELMADDLINFO_IS_MASTER_TRUST, 0), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 1);

        // DEALER_REFI without DEALER_REFI_DATE: the names, no dates.
        ASSERT_EQ(d.ask(QELMADDLINFO_DEALER_REFI, 5), 0) << d.err();
        ASSERT_EQ(d.b().retval_int, 2);
        ASSERT_NE(d.b().retval_vstr, nullptr);
        EXPECT_STREQ(d.b().retval_vstr[0], "FIRST DEALER");
        EXPECT_STREQ(d.b().retval_vstr[1], "SECOND DEALER");
        EXPECT_EQ(d.b().retval_vlong, nullptr);
        // With dates they come along.
        int64_t dates[2] = {20200101, 20200201};
        // The array is a local with one date for each of the two dealers. It is taken off the deal
        // again below, before the deal is freed.
        cmop->cmo_dealer_refi_dates = dates;
        cmop->cmo_n_dealer_refi_dates = 2;
        ASSERT_EQ(d.ask(QELMADDLINFO_DEALER_REFI, 0), 0) << d.err();
        ASSERT_NE(d.b().retval_vlong, nullptr);
        EXPECT_EQ(d.b().retval_vlong[0], 20200101);
        EXPECT_EQ(d.b().retval_vlong[1], 20200201);
        cmop->cmo_dealer_refi_dates = nullptr;
        cmop->cmo_n_dealer_refi_dates = 0;
        EXPECT_EQ(d.ask(QELMADDLINFO_DEALER_REFI, 0, 1), 1);
        EXPECT_EQ(d.err(), "inpval_int must be 0");

        // Like the dealer request with 5 above, this one accepts a non-zero addl_info_no.
        ASSERT_EQ(d.ask(QELMADDLINFO_DEAL_RELATED, 3), 0) << d.err();
        ASSERT_EQ(d.b().retval_int, 1);
        ASSERT_NE(d.b().retval_vptr, nullptr);
        const auto *rd = static_cast<const CMO_RELATED_DEAL *>(d.b().retval_vptr[0]);
        EXPECT_STREQ(rd->rd_dealname, "DEALX");
        EXPECT_EQ(rd->rd_relation, 0); // RELATED_TO
    }

    // The thin deal declares none of them.
    DealOpen t("thin");
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(t.ask(QELMADDLINFO_DEALER_REFI, 0), 0) << t.err();
    EXPECT_EQ(t.b().retval_int, 0);
    ASSERT_EQ(t.ask(QELMADDLINFO_DEAL_RELATED, 0), 0) << t.err();
    EXPECT_EQ(t.b().retval_int, 0);
    // With nothing declared there is no vector at all, unlike the benefit programs, which answer a
    // vector holding one NULL.
    EXPECT_EQ(t.b().retval_vptr, nullptr);
}

TEST(AddlInfoSwitches, CorrespondingSeriesIssuanceTranches)
{
    DealOpen d("thin");
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.cmop();
    // The input check comes before the master-trust test.
    EXPECT_EQ(d.ask(QELMADDLINFO_CORRESPONDING_SERIES_TRANCHE, 0, 1), 1);
    EXPECT_EQ(d.err(), "inpval_int must be 0");
    EXPECT_EQ(d.ask(QELMADDLINFO_CORRESPONDING_SERIES_TRANCHE, 0), 1);
    EXPECT_EQ(d.err(), "Deal is not a master trust");

    cmop->cmo_master_trust = 1;
    TRANCHE *b = cmo_trancheno_p(cmop, 2);
    ASSERT_NE(b, nullptr);
    char deal[] = "OTHERDEAL";
    b->t_csi_deal = deal;
    std::snprintf(b->t_csi_trname, sizeof b->t_csi_trname, "%s", "A1");
    // With 0 the request lists the numbers of the tranches that have a corresponding series
    // tranche; with a positive number it describes that one tranche. Only tranche 2 is marked, so
    // 0 gives a count of 1 and the number 2, 2 gives the deal and tranche names, and 1 succeeds
    // with a count of 0 and no name.
    ASSERT_EQ(d.ask(QELMADDLINFO_CORRESPONDING_SERIES_TRANCHE, 0), 0) << d.err();
    ASSERT_EQ(d.b().retval_int, 1);
    EXPECT_EQ(d.b().retval_vint[0], 2);

    ASSERT_EQ(d.ask(QELMADDLINFO_CORRESPONDING_SERIES_TRANCHE, 2), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 1);
    EXPECT_STREQ(d.b().retval_str, "OTHERDEAL");
    ASSERT_NE(d.b().retval_vstr, nullptr);
    EXPECT_STREQ(d.b().retval_vstr[0], "A1");

    ASSERT_EQ(d.ask(QELMADDLINFO_CORRESPONDING_SERIES_TRANCHE, 1), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 0);
    EXPECT_EQ(d.b().retval_str, nullptr);

    // One past the last tranche is the smallest number that must be refused.
    EXPECT_EQ(d.ask(QELMADDLINFO_CORRESPONDING_SERIES_TRANCHE, cmop->cmo_ntranches + 1), 1);
    EXPECT_EQ(d.err(), "Invalid trnum passed - " + std::to_string(cmop->cmo_ntranches + 1));
    b->t_csi_deal = nullptr; // not the deal's to free
    b->t_csi_trname[0] = 0;
}

TEST(AddlInfoSwitches, ExchangeRatesInCurrencyListOrder)
{
    DealOpen d("thin");
    ASSERT_NE(d.h, nullptr);
    // The currency list and rate table belong to the environment and not to the deal record, so
    // the test saves them and puts them back.
    CMOENV *envp = cm_cmoenvp(d.cmop());
    ASSERT_NE(envp, nullptr);
    EXPECT_EQ(d.ask(QELMADDLINFO_CURR_EXCHANGE_RATES, 2), 1);
    EXPECT_EQ(d.err(), "addl_info_no must be 0 - (2)");
    EXPECT_EQ(d.ask(QELMADDLINFO_CURR_EXCHANGE_RATES, 0, 1), 1);
    EXPECT_EQ(d.err(), "inpval_int must be 0");

    // Three currencies, listed C, A, B (ordinals 2, 0, 1); rates set for
    // (A, B) and (B, A), an undated record for (C, A).
    CURRENCY a{}, b{}, c{};
    // The ordinal picks the row and column in the table, while the links give the order of the
    // answer. The two differ here on purpose, so that an answer in ordinal order could be told
    // from one in list order for C.
    c.currency_no = 2;
    c.currency_next = &a;
    a.currency_no = 0;
    a.currency_next = &b;
    b.currency_no = 1;
    FOREX_DATA ab{}, ba{}, ca{};
    ab.forex_known_rate = 1.25;
    ab.forex_known_date = 20200601;
    ba.forex_known_rate = 0.8;
    ba.forex_known_date = 20200615;
    void *row0[3] = {nullptr, &ab, nullptr};
    void *row1[3] = {&ba, nullptr, nullptr};
    void *row2[3] = {&ca, nullptr, nullptr};
    // table[i][j] is the record for the pair of ordinals i and j, and null means no record. The
    // rate for (A, B) is therefore at table[0][1].
    void **table[3] = {row0, row1, row2};
    void *const saved_first = envp->cmoenv_first_currency;
    void ***const saved_table = envp->cmoenv_forex_table;
    const int saved_n = envp->cmoenv_n_forex;
    envp->cmoenv_first_currency = &c;
    envp->cmoenv_forex_table = table;
    envp->cmoenv_n_forex = 3;
    // The result is kept and asserted only after the environment is restored. A failing ASSERT
    // leaves the test at once, and the environment would then still point at these locals.
    const int r = d.ask(QELMADDLINFO_CURR_EXCHANGE_RATES, 0);
    envp->cmoenv_first_currency = saved_first;
    envp->cmoenv_forex_table = saved_table;
    envp->cmoenv_n_forex = saved_n;
    ASSERT_EQ(r, 0) << d.err();
    // The walk meets (C, A) first, but that record has neither date nor rate and is left out, so
    // two of the three records are answered.
    ASSERT_EQ(d.b().retval_int, 2);
    // A comes before B in the list, so (A, B) first.
    EXPECT_EQ(d.b().retval_vptr[0], &ab);
    EXPECT_EQ(d.b().retval_vdbl[0], 1.25);
    EXPECT_EQ(d.b().retval_vlong[0], 20200601);
    EXPECT_EQ(d.b().retval_vptr[1], &ba);
    EXPECT_EQ(d.b().retval_vdbl[1], 0.8);
    EXPECT_EQ(d.b().retval_vlong[1], 20200615);
    // Vectors of 3 x 3 entries, the last 7 zero.
    for (int i = 2; i < 9; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.b().retval_vptr[i], nullptr);
        EXPECT_EQ(d.b().retval_vdbl[i], 0.0);
        EXPECT_EQ(d.b().retval_vlong[i], 0);
    }
}

TEST(AddlInfoSwitches, AbsSummaryListsAndTheUpdatesAdvancedLists)
{
    DealOpen d("thin");
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.cmop();
    ASSERT_EQ(d.ask(QELMADDLINFO_ABS_SUMMARY_INFO_LISTS, 0), 0) << d.err();
    EXPECT_EQ(d.b().retval_ptr, cmop->cmo_abs_summary_info);
    EXPECT_EQ(d.b().retval_int, 0);
    EXPECT_EQ(d.b().retval_vptr, nullptr);
    EXPECT_EQ(d.ask(QELMADDLINFO_ABS_SUMMARY_INFO_LISTS, 0, 1), 1);
    EXPECT_EQ(d.err(), "inpval_int must be 0");
    // ADVANCED 1 and 3 used: three heads, the second none.
    ABS_SUMMARY_INFO one{}, three{};
    // Slots count from 0, so ADVANCED 1 is slot 0 and ADVANCED 3 is slot 2. The count answered is
    // the highest number used, 3, and not the two lists that exist.
    cmop->cmo_absi_advanced[0] = &one;
    cmop->cmo_absi_advanced[2] = &three;
    cmop->cmo_absi_max_advanced = 3;
    const int r = d.ask(QELMADDLINFO_ABS_SUMMARY_INFO_LISTS, 5);
    const int n = d.b().retval_int;
    void *heads[3] = {};
    // The heads are copied out before the slots are reset, so the comparison holds even if the
    // vector should be the deal's own array. The loop condition keeps a failed or short answer
    // from being read.
    for (int i = 0; r == 0 && n == 3 && i < 3; i++) heads[i] = d.b().retval_vptr[i];
    cmop->cmo_absi_advanced[0] = cmop->cmo_absi_advanced[2] = nullptr;
    cmop->cmo_absi_max_advanced = 0;
    ASSERT_EQ(r, 0) << d.err();
    ASSERT_EQ(n, 3);
    EXPECT_EQ(heads[0], &one);
    EXPECT_EQ(heads[1], nullptr);
    EXPECT_EQ(heads[2], &three);
}

// Code 150 answers the environment's reset-month speed before the request
// and stores a new one of 0 or more; a negative or NaN speed leaves it.
// Code 212 stores the repayment default-rate basis after its checks.
TEST(AddlInfoSwitches, ResetMonthSpeedAndRepaymentDefaultBasis)
{
    DealOpen d("thin");
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.cmop();
    CMOENV *envp = cm_cmoenvp(cmop);
    ASSERT_NE(envp, nullptr);
    // Each row starts from the speed the row before it left, beginning with the 100 found in the
    // environment. So -1 answers 100 and keeps it, 0 answers 100 and stores 0, NaN answers 0 and
    // keeps it, and 35.5 answers 0 and is stored.
    const struct Row {
        double input, before, after;
    } rows[] = {{-1.0, 100.0, 100.0}, {0.0, 100.0, 0.0}, {std::nan(""), 0.0, 0.0}, {35.5, 0.0, 35.5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.input);
        d.clear();
        d.b().inpval_dbl = r.input;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_CMBS_RESET_PREPAY_SPEED, 0), 0) << d.err();
        EXPECT_EQ(d.b().retval_dbl, r.before);
        EXPECT_EQ(envp->cmoenv_cpb_reset_cpr, r.after);
    }
    EXPECT_EQ(d.ask(QELMADDLINFO_CMBS_RESET_PREPAY_SPEED, 2), 1);
    EXPECT_EQ(d.err(), "addl_info_no must be 0 - (2)");
    // Puts back the speed that the first row found.
    envp->cmoenv_cpb_reset_cpr = 100.0;

    EXPECT_EQ(d.ask(QELMADDLINFO_SET_REPAYMDR_BASIS, 0, QELM_REPAYMDR_BASIS_STARTBAL), 0) << d.err();
    // The basis now differs from the 0 that ORIGBAL stores at the end, and it must still be 1
    // after each refusal below.
    EXPECT_EQ(cmop->cmo_repaymdr_basis, 1);
    const struct Bad {
        int addl_info_no, inpval_int;
        bool pip;
        const char *message;
    } bad[] = {
        {1, 0, false, "addl_info_no must be 0"},
        {0, 2, true, "inpval_pip must be 0"},
        {0, 2, false, "inpval_int must be QELM_REPAYMDR_BASIS_ORIGBAL or QELM_REPAYMDR_BASIS_STARTBAL"},
    };
    // Only a non-null pointer matters here; the request has to refuse it whichever pool it is.
    // That row also has a bad inpval_int, which shows that the pool is checked first.
    POOL_INFO *any_pool = cmop->cmo_mpip;
    for (const Bad &r : bad) {
        SCOPED_TRACE(r.message);
        d.clear();
        d.b().inpval_int = r.inpval_int;
        if (r.pip) d.b().inpval_pip = any_pool;
        EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_REPAYMDR_BASIS, r.addl_info_no), 1);
        EXPECT_EQ(d.err(), r.message);
        EXPECT_EQ(cmop->cmo_repaymdr_basis, 1);
    }
    d.clear();
    EXPECT_EQ(d.ask(QELMADDLINFO_SET_REPAYMDR_BASIS, 0, QELM_REPAYMDR_BASIS_ORIGBAL), 0) << d.err();
    EXPECT_EQ(cmop->cmo_repaymdr_basis, 0);
}
